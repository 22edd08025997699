/*
 * Decides which connections may exist and which listed nodes may be tried. The connection checks
 * combine a switch for each direction with an address list, and refuse whatever they cannot
 * determine. A received peer list is checked as a whole first, then each record passes the access
 * rules on its own and goes to the manager as a pending peer with traits that describe it.
 * Settings are read from g_kernParameters at each call, so a change applies to the next decision.
 */
#include "stravon/core/comm/accessrules.h"

#include <algorithm>

#include "stravon/core/comm/communicationtraits.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/core/peerentryaddress.h"

bool IsCommunicationAllowed(int32_t direction, uint32_t remoteAddress) {
  const KernDebugParams& d = g_kernParameters.debug_params;
  if (direction == COMM_DIRECTION_OUTGOING) {
    if (!d.CreateCommunication) return false;
  } else if (direction == COMM_DIRECTION_INCOMING) {
    if (!d.AcceptCommunication) return false;
  } else {
    return false;
  }
  // With an empty list, deny mode (DenyOrOnlyFilterIp true) allows every address and allow mode
  // refuses every address.
  bool listed = false;
  const size_t inUse = d.FilterIpInUse();
  for (size_t i = 0; i < inUse && !listed; ++i) listed = d.FilterIp[i].Get() == remoteAddress;
  // A deny list lets through what it does not name; an allow list only what
  // it names.
  return d.DenyOrOnlyFilterIp ? !listed : listed;
}

bool IsCommunicationAllowed(IComm* comm) {
  if (comm == nullptr) return false;
  int32_t direction = -1;
  if (FAILED(comm->GetDirection(&direction))) return false;
  IpEndPoint remote = kNullIpEndPoint;
  // Stays a failure when the direction is neither of the two, so such a connection is refused
  // below.
  HRESULT hr = E_UNEXPECTED;
  if (direction == COMM_DIRECTION_OUTGOING) {
    hr = comm->GetTargetEndPoint(&remote);
  } else if (direction == COMM_DIRECTION_INCOMING) {
    hr = comm->GetPeerEndPoint(&remote);
  }
  if (FAILED(hr)) return false;
  return IsCommunicationAllowed(direction, remote.address);
}

HRESULT AddPeersFromResponse(const PeerListAnswer* answer, ICommunicationOwner* owner, IComm* comm,
                             bool fromServer) {
  if (answer == nullptr) return E_UNEXPECTED;
  if (answer->result != 0) return E_FAIL;
  // A list from a peer counts only if its connection has traits. Only the success of the read
  // matters; the values are not used.
  if (!fromServer) {
    PeerTraits peer{};
    const HRESULT hr = GetCommunicationTraitsInfo(comm, nullptr, &peer, nullptr);
    if (FAILED(hr)) return hr;
  }
  if (owner == nullptr) return E_UNEXPECTED;
  CQKPtr<ICommunicationManager> manager;
  CQKPtr<IServerEntryManager> entryManager;
  if (FAILED(owner->GetCommunicationManager(manager.Put())) || !manager) return E_UNEXPECTED;
  if (FAILED(owner->GetServerEntryManager(entryManager.Put())) || !entryManager) return E_UNEXPECTED;
  // Read once, so that all records of one answer are judged by the same NAT state.
  const bool behindNat = owner->IsBehindNat();
  // A null record pointer counts as an empty list whatever count says. Of 300 records the first
  // 256 are offered.
  const size_t count = answer->records == nullptr ? 0 : std::min(answer->count, kMaxPeerRecordsPerAnswer);
  for (size_t i = 0; i < count; ++i) {
    // A refused record is skipped; the others are still offered.
    AddPeerToCommunicationManager(answer->records[i], owner, manager.Get(), entryManager.Get(), behindNat,
                                  fromServer, false);
  }
  return S_OK;
}

HRESULT AddPeerToCommunicationManager(const PeerListRecord& record, ICommunicationOwner* owner,
                                      ICommunicationManager* manager, IServerEntryManager*, bool behindNat,
                                      bool fromServer, bool allowMarked) {
  if (manager == nullptr) return E_UNEXPECTED;
  const bool isServer = record.kind == 0;
  const uint32_t address = record.endPoint.address;
  if (isServer && !fromServer) return E_ACCESSDENIED;
  if (isServer && behindNat && g_kernParameters.debug_params.MediaServerDenyAfterNAT) return E_ACCESSDENIED;
  if (!isServer) {
    // The loopback test works without an owner; other local addresses can be recognized only
    // through one. Media servers are not held to this rule.
    const bool local = IsOwnLoopback(address) || (owner != nullptr && owner->IsLocalAddress(address));
    if (local) return E_ACCESSDENIED;
  }
  if (!fromServer && !allowMarked && record.mark != 0) return E_ACCESSDENIED;
  // 0.0.0.0 would reach this machine, and neither the broadcast address nor
  // port 0 names a node.
  if (address == 0 || address == 0xFFFFFFFFu || record.endPoint.port == 0) return E_ACCESSDENIED;

  const int32_t connectionType = static_cast<int32_t>(record.endPoint.mode);
  PeerTraits peer{};
  peer.IsServer = isServer ? 1 : 0;
  peer.PeerMark = record.mark;
  // The traits travel with the pending entry and are handed to Connect, so the mark and the server
  // flag reach the connection made from this record.
  CQKPtr<CCommunicationTraits> traits = CreateCommunicationTraits(connectionType, &peer);
  if (isServer) traits->SetServerFlag(1);
  const uint32_t delay = static_cast<uint32_t>(g_kernParameters.DelayCommunicateToPeer_OnNew.Get());
  return manager->AddPendingPeer(connectionType, IpEndPoint{address, record.endPoint.port}, delay, !isServer,
                                 traits.Get());
}
