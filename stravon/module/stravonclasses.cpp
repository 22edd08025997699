#include "stravon/module/stravonclasses.h"

#include <new>

#include "shared/pooled.h"
#include "stravon/core/stravonparameters.h"
#include "stravon/module/stravonfactory.h"

namespace {

const QKCLSID kPlayChannelAdvClass{"CPlayChannelAdv!QKCLSID"};

}  // namespace

HRESULT CreateStravonInstance(const QKCLSID* clsid, const QKIID* iid, void** out) {
  if (clsid == nullptr || iid == nullptr || out == nullptr) return E_INVALIDARG;
  try {
    if (*clsid == CStravonFactory::Clsid()) return CreatePooledAndQuery<CStravonFactory>(*iid, out);
    if (*clsid == CStravonParameters::Clsid()) return CreatePooledAndQuery<CStravonParameters>(*iid, out);
    if (*clsid == kPlayChannelAdvClass) return E_NOTIMPL;  // the play channel is not built yet
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return E_NOINTERFACE;
}
