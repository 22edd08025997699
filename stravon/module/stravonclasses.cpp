/*
 * Compares the class id with three known ids in turn and passes a match to the pooled creator,
 * which makes the object and asks it for the interface.
 */
#include "stravon/module/stravonclasses.h"

#include <new>

#include "shared/pooled.h"
#include "stravon/core/stravonparameters.h"
#include "stravon/module/stravonfactory.h"
#include "stravon/player/playchanneladv.h"

HRESULT CreateStravonInstance(const QKCLSID* clsid, const QKIID* iid, void** out) {
  // Checked first because both ids are dereferenced below.
  if (clsid == nullptr || iid == nullptr || out == nullptr) return E_INVALIDARG;
  try {
    if (*clsid == CStravonFactory::Clsid()) return CreatePooledAndQuery<CStravonFactory>(*iid, out);
    if (*clsid == CStravonParameters::Clsid()) return CreatePooledAndQuery<CStravonParameters>(*iid, out);
    if (*clsid == CPlayChannelAdv::Clsid()) return CreatePooledAndQuery<CPlayChannelAdv>(*iid, out);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return E_NOINTERFACE;
}
