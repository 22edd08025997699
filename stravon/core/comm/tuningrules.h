// Tuning rules: how many peers to use, when the buffer is full enough to
// stop asking servers, which service state to report, how many segments to
// ask for per task. They turn the tuning values into numbers with
// percentages of the sample manager's window W and the count H of held
// packages from the start id.
//
// Every rule survives any tuning values a parameter file may hold: negative
// values count as 0 where a count or a percentage is read, and MulDiv never
// divides by zero.
#pragma once

#include <cstdint>

#include "shared/icomm.h"
#include "shared/isampleexistence.h"
#include "stravon/core/comm/icommunicationowner.h"
#include "stravon/core/servicetype.h"

// a * b / c with a 64-bit product, rounded to the nearest (halves away from
// zero); -1 when c is 0 or the result does not fit in 32 bits.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

// Connections used for fetching: MaxPeerCapability_Usable falling to
// MinPeerCapability_Usable while H rises from EntryServerLimit_PackagePercent_High
// % of W to W; plus ExtraPeerCapability_Usable with `withExtra`. 0 without a
// sample manager.
uint32_t UsablePeerCapability(ICommunicationOwner* owner, bool withExtra);
// TotalPeerCapability - UsablePeerCapability(with extra), at least 0.
uint32_t SparePeerCapability(ICommunicationOwner* owner);
// ServiceType: BeOut without sample manager or communication manager,
// Charging without header or below EntryServerLimit_PackagePercent_Low % of
// W, else Serving or Overloading by the manager's free capacity.
int32_t ComputeServiceType(ICommunicationOwner* owner);
// *ask: whether the server should be asked for seeds. E_UNEXPECTED without
// sample manager; S_FALSE (ask false) above PackagePercent_GetSeedFromServer
// % of W.
HRESULT ShouldGetSeedFromServer(ICommunicationOwner* owner, bool* ask);
// Judges a peer's announced samples: 0 the peer holds packages this node
// lacks (or the buffer is not full and this node holds few it lacks), 1 this
// node's buffer is full, 2 the peer is of no use.
int32_t ClassifyMissingPackage(ICommunicationOwner* owner, ISampleExistence* peer, bool peerIsServer);
// Segments one sample task asks for; E_UNEXPECTED (as the value) without a
// communication manager when that count is needed.
int32_t ExpectedSegmentCount(ICommunicationOwner* owner, bool isServer, bool moreTaskMode);
// *ok: the connection is outgoing and, with `checkValue`, carries traits
// whose value is 0. Always S_OK.
HRESULT CanUseOutgoingCommunication(IComm* comm, bool checkValue, bool* ok);
// Replenish of the owner's communication manager; E_UNEXPECTED without one.
HRESULT ForwardToCommunicationManager(ICommunicationOwner* owner, bool* needMore);
