/*
 * Answers each creation call by forwarding to a free maker function and turning a failed
 * allocation into a result code. The factory keeps nothing between calls, so no product depends on
 * an earlier one.
 */
#include "stravon/module/stravonfactory.h"

#include <new>

#include "shared/iinformation.h"
#include "stravon/entity/global.h"
#include "stravon/info/channelinformation.h"
#include "stravon/info/permissiondata.h"
#include "stravon/info/stationinformation.h"
#include "stravon/session/media/mediaplayerserver.h"

namespace {

// Runs a maker; a pool that cannot grow is answered with E_OUTOFMEMORY
// rather than an exception leaving the module.
template <class F>
HRESULT Guarded(F make) {
  // Only std::bad_alloc is caught; another kind of exception would pass through.
  try {
    return make();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

HRESULT CStravonFactory::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IStravonFactory>(this, iid, out);
}

HRESULT CStravonFactory::CreateGlobal(IGlobal** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // The out pointer is already null here, so a maker that fails without writing it leaves no stale
  // pointer.
  return Guarded([out] { return CreateGlobalObject(out); });
}

HRESULT CStravonFactory::CreateMediaPlayerServer(IPlayChannel* playChannel, IMediaPlayerServer** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // The leading :: picks the free maker; the bare name would find this member.
  return Guarded([playChannel, out] { return ::CreateMediaPlayerServer(playChannel, out); });
}

HRESULT CStravonFactory::CreateStationInformation(IStationInformation** out) {
  // A null out goes through to the maker, which answers E_POINTER itself.
  return Guarded([out] { return ::CreateStationInformation(out); });
}

HRESULT CStravonFactory::CreateChannelInformation(IChannelInformation** out) {
  return Guarded([out] { return ::CreateChannelInformation(out); });
}

HRESULT CStravonFactory::CreatePermissionData(IPermissionData** out) {
  return Guarded([out] { return ::CreatePermissionData(out); });
}

HRESULT CStravonFactory::Reserved() { return S_OK; }
