/*
 * Fills the two records that report a node's addresses and its entry end points, and names service
 * types. The variant that takes a connection only looks up the target and hands it to the one that
 * takes a destination. Whatever can fail is asked before the record is touched, so an error return
 * leaves the record as it was. Both fills end by detaching the record.
 */
#include "stravon/core/heartbeat/heartbeatfill.h"

#include "stravon/core/heartbeat/localaddresses.h"

const char* ServiceTypeName(uint32_t serviceType) {
  switch (serviceType) {
    case SERVICE_TYPE_BEOUT:
      return "BeOut";
    case SERVICE_TYPE_CHARGING:
      return "Charging";
    case SERVICE_TYPE_SERVING:
      return "Serving";
    case SERVICE_TYPE_OVERLOADING:
      return "Overloading";
    default:
      return "_unk";
  }
}

HRESULT RefreshHeartbeatAddressesFor(CHeartbeatAddressesRecord* record, uint32_t destination) {
  if (record == nullptr) return E_UNEXPECTED;
  uint32_t addresses[kMaxLocalAddresses];
  const uint32_t count = GetLocalAddresses(addresses, kMaxLocalAddresses);
  record->ChosenAddress.Set(ChooseLocalAddress(destination));
  record->LocalAddresses.Value().Assign(addresses, count);
  record->DetachAll();
  return S_OK;
}

HRESULT RefreshHeartbeatAddresses(CHeartbeatAddressesRecord* record, IComm* comm) {
  if (record == nullptr || comm == nullptr) return E_UNEXPECTED;
  // A local copy receives the target, so the record is not involved until the lookup has
  // succeeded.
  IpEndPoint target = kNullIpEndPoint;
  const HRESULT hr = comm->GetTargetEndPoint(&target);
  if (FAILED(hr)) return hr;
  return RefreshHeartbeatAddressesFor(record, target.address);
}

HRESULT FillHeartbeatEndPoints(CHeartbeatEntriesRecord* record, uint32_t serviceType, IServerEntryManager* entries) {
  if (record == nullptr) return E_UNEXPECTED;
  uint32_t count = 0;
  if (entries != nullptr) {
    const HRESULT hr = entries->GetEntryCount(&count);
    if (FAILED(hr)) return hr;
    // Caps the datagram's size: with 300 entries, the first 256 are reported and the rest left
    // out.
    if (count > kMaxReportedEntries) count = kMaxReportedEntries;
  }
  record->ServiceType.Set(serviceType);
  CMsgEndPointArrayValue& points = record->EndPoints.Value();
  points.Clear();
  for (uint32_t i = 0; i < count; ++i) {
    ModeEndPoint point = kNullModeEndPoint;
    int32_t type = -1;
    IpEndPoint bound = kNullIpEndPoint;
    // An entry that does not answer still yields the null end point, so element i always belongs
    // to entry i. The -1 in type is never stored in that case.
    if (SUCCEEDED(entries->GetEntry(i, &type, nullptr, &bound))) {
      point.mode = static_cast<uint32_t>(type);
      point.address = bound.address;
      point.port = bound.port;
    }
    points.Push(point);
  }
  record->DetachAll();
  return S_OK;
}
