// Access rules: which connections this node may make or accept, and which
// records of a received peer list may become pending peers of the
// communication manager.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/endpoint.h"
#include "shared/icomm.h"
#include "stravon/core/comm/icommunicationmanager.h"
#include "stravon/core/comm/icommunicationowner.h"
#include "stravon/core/comm/iserverentrymanager.h"

// Connection directions of IComm::GetDirection.
constexpr int32_t COMM_DIRECTION_OUTGOING = 0;
constexpr int32_t COMM_DIRECTION_INCOMING = 1;

// One record of a peer-list answer (code 47), as read from the wire.
struct PeerListRecord {
  ModeEndPoint endPoint;  // where the listed node is reached
  uint32_t kind;          // 0 a media server, anything else an ordinary peer
  uint8_t mark;           // PeerMark, passed on unchanged
};

// A peer-list answer: its Result and its records.
struct PeerListAnswer {
  uint32_t result;
  const PeerListRecord* records;
  size_t count;
};

// The most records one answer may offer; the rest are ignored (the pending
// list of the manager would otherwise grow with whatever a peer sends).
constexpr size_t kMaxPeerRecordsPerAnswer = 256;

// The debug switches and the FilterIp list for a connection in `direction`
// (0 outgoing, 1 incoming) with `remoteAddress` (the target of an outgoing,
// the peer of an incoming connection). Any other direction is refused.
bool IsCommunicationAllowed(int32_t direction, uint32_t remoteAddress);
// The same for a connection: its direction and remote are read from it; a
// connection that cannot tell them is refused.
bool IsCommunicationAllowed(IComm* comm);

// Offers every record of a code-47 answer to the owner's communication
// manager. E_UNEXPECTED: no answer, no manager or no entry manager; E_FAIL:
// the answer's Result is not 0; the traits error when a list from a peer
// came over a connection without traits. Refused records are skipped.
HRESULT AddPeersFromResponse(const PeerListAnswer* answer, ICommunicationOwner* owner, IComm* comm,
                             bool fromServer);

// One record: E_ACCESSDENIED (nothing added) for a media server listed by a
// peer, a media server while behind NAT with MediaServerDenyAfterNAT, an
// ordinary peer at a local address (`owner->IsLocalAddress`), a marked
// record from a peer unless `allowMarked`, and an end point that names no
// reachable node (address 0 or 0xFFFFFFFF, port 0). Otherwise the
// manager's AddPendingPeer result (media servers go to the front).
HRESULT AddPeerToCommunicationManager(const PeerListRecord& record, ICommunicationOwner* owner,
                                      ICommunicationManager* manager, IServerEntryManager* entryManager,
                                      bool behindNat, bool fromServer, bool allowMarked);
