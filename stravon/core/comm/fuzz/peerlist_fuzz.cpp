// Peer-list records and tuning values from outside: a flags byte, twelve
// tuning values, the buffer's window, held count and comparison, the
// manager's counts, then 15-byte peer records (mode, address, port, kind,
// mark) as a code-47 answer carries them. Every record goes through the
// access rules, every rule is asked; then the same records go to a real
// communication manager, whose tick connects them (to a recording center),
// and the connections open, close and move between its lists by the flags.
// Nothing may crash, run unbounded or grow past its caps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "stravon/core/comm/accessrules.h"
#include "platform/win32/tick.h"
#include "stravon/core/comm/communicationmanager.h"
#include "stravon/core/comm/communicationmanagercallback.h"
#include "stravon/core/comm/communicationtraits.h"
#include "stravon/core/comm/tests/commfakes.h"
#include "stravon/core/comm/tuningrules.h"
#include "stravon/core/testing/kernparameters_testing.h"

using namespace commtest;

namespace {

// Reads values off the front of the input. m_at never passes m_size, so m_size - m_at cannot wrap
// and Left() is exact.
class CReader {
 public:
  CReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  template <class T>
  T Take() {
    T v{};
    if (m_size - m_at >= sizeof v) {
      // A copy rather than a cast, because the input has no alignment guarantee for T.
      std::memcpy(&v, m_data + m_at, sizeof v);
      m_at += sizeof v;
    } else {
      // A short read uses up the rest: with 3 bytes left, a 4-byte Take returns 0 and so does
      // every later Take. Short inputs thus run the whole harness on zeros.
      m_at = m_size;
    }
    return v;
  }
  size_t Left() const { return m_size - m_at; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

// The order is part of the input format: each key takes the next 4 bytes after the flags byte, 48
// in all. Reordering or inserting keys changes what saved inputs mean.
const char* const kKeys[] = {
    "MaxPeerCapability_Usable",         "MinPeerCapability_Usable",
    "ExtraPeerCapability_Usable",       "TotalPeerCapability",
    "EntryServerLimit_PackagePercent_High", "EntryServerLimit_PackagePercent_Low",
    "PackagePercent_GetSeedFromServer", "PackagePercent_Miss",
    "PackagePercent_ServerAbsent",      "ExpectSegCount",
    "ExpectSegCount_LeastSeed",         "debug_params.FilterIpCount",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The tuning values are global, so they are reset first; otherwise one input would run with
  // values left by the previous one.
  ResetKernParametersForTest();
  CReader in(data, size);
  const uint8_t flags = in.Take<uint8_t>();
  for (const char* key : kKeys) SetKernParameterForTest(key, in.Take<int32_t>());
  SetKernParameterForTest("debug_params.MediaServerDenyAfterNAT", (flags >> 2) & 1);
  SetKernParameterForTest("debug_params.DenyOrOnlyFilterIp", (flags >> 6) & 1);

  CQKPtr<CFakeOwner> owner = CreatePooled<CFakeOwner>();
  CQKPtr<CFakeSampleManager> samples = CreatePooled<CFakeSampleManager>();
  CQKPtr<CFakeCommManager> manager = CreatePooled<CFakeCommManager>();
  owner->sampleManager = samples;
  owner->communicationManager = CQKPtr<ICommunicationManager>(manager.Get());
  owner->entryManager = CreatePooled<CFakeEntryManager>();
  owner->behindNat = (flags >> 1) & 1;
  samples->hasHeader = (flags >> 3) & 1;
  samples->window = in.Take<uint32_t>();
  samples->held = in.Take<uint32_t>();
  samples->compareHere = in.Take<int32_t>();
  samples->compareThere = in.Take<int32_t>();
  // One byte each, so the fake manager reports counts from 0 to 255. With these three the fixed
  // part ends at 1 + 48 + 16 + 3 = 68 bytes, and records start there.
  manager->unused = in.Take<uint8_t>();
  manager->inUse = in.Take<uint8_t>();
  manager->free = in.Take<uint8_t>();

  std::vector<PeerListRecord> records;
  // 15 is the sum of the five reads below, 4 + 4 + 2 + 4 + 1. Fields are read one by one, so
  // struct padding does not matter; a tail of up to 14 bytes is ignored.
  while (in.Left() >= 15) {
    PeerListRecord r{};
    r.endPoint.mode = in.Take<uint32_t>();
    r.endPoint.address = in.Take<uint32_t>();
    r.endPoint.port = in.Take<uint16_t>();
    r.kind = in.Take<uint32_t>();
    r.mark = in.Take<uint8_t>();
    records.push_back(r);
  }
  CQKPtr<CFakeComm> comm = CreatePooled<CFakeComm>();
  // Bit 5 decides whether the connection carries traits, so the rules meet both a set and an
  // absent context.
  if ((flags >> 5) & 1) comm->SetContext(CreateCommunicationTraits(16, nullptr).Get());
  // The answer only points into records, and the rounds below use it again, so the vector must not
  // change from here on.
  PeerListAnswer answer{(flags >> 4) & 1u, records.data(), records.size()};
  AddPeersFromResponse(&answer, owner.Get(), comm.Get(), flags & 1);
  // A trap is how a broken bound becomes a crash the fuzzer reports.
  if (manager->calls.size() > kMaxPeerRecordsPerAnswer) __builtin_trap();
  for (const PeerListRecord& r : records) {
    IsCommunicationAllowed(static_cast<int32_t>(r.kind & 1), r.endPoint.address);
  }

  // These rules are asked while the owner still hands out the fake manager, so the counts they see
  // come straight from the input.
  UsablePeerCapability(owner.Get(), true);
  SparePeerCapability(owner.Get());
  const int32_t type = ComputeServiceType(owner.Get());
  if (type < 0 || type > 3) __builtin_trap();
  bool ask = false;
  ShouldGetSeedFromServer(owner.Get(), &ask);
  ClassifyMissingPackage(owner.Get(), nullptr, (flags >> 7) & 1);
  ExpectedSegmentCount(owner.Get(), false, false);

  // The real manager over the same owner.
  CQKPtr<CFakeThreadBody> body = CreatePooled<CFakeThreadBody>();
  CQKPtr<CFakeCenter> center = CreatePooled<CFakeCenter>();
  owner->threadBody = CQKPtr<IThreadBody>(body.Get());
  owner->center = CQKPtr<ICommunicationCenter>(center.Get());
  CQKPtr<CCommunicationManagerCallback> callback = CreateCommunicationManagerCallback(owner.Get());
  CQKPtr<CCommunicationManager> real;
  if (FAILED(CreateCommunicationManager(owner.Get(), callback.Get(), CreatePooled<CFakeBlacklist>().Get(), &real))) {
    __builtin_trap();
  }
  // From here the owner hands out the real manager, so AddPeersFromResponse in the loop fills its
  // pending list instead of the fake's call record.
  owner->communicationManager = CQKPtr<ICommunicationManager>(real.Get());
  for (int round = 0; round < 3; ++round) {
    AddPeersFromResponse(&answer, owner.Get(), comm.Get(), true);
    uint32_t hint = 0;
    body->piece_->OnTimePiece(&hint);
    // Walked by index with the size read anew on each pass, so the loop stays valid if a call
    // below makes the center's list grow.
    for (size_t i = 0; i < center->comms.size(); ++i) {
      IComm* c = center->comms[i].Get();
      // Each connection moves one case on per round, so no case repeats for it in three rounds.
      // With flags 5, round 1 and i 2 the sum is 8, which picks case 0; in round 2 it picks case
      // 1.
      switch ((i + static_cast<size_t>(round) + flags) % 4) {
        case 0: real->OnAttached(c); break;
        case 1: real->OnDetached(c, 0); break;
        // Results are ignored on purpose: a connection in the wrong list must be refused with
        // E_UNEXPECTED and left where it is, and such calls are part of the test.
        case 2: real->UseCommunication(c); real->FreeCommunication(c); break;
        default: real->ReactivateCommunication(c, static_cast<uint32_t>(i)); break;
      }
    }
    bool needMore = false;
    real->Replenish(&needMore);
    uint32_t pending = 0;
    real->GetPendingPeerCount(&pending);
    if (pending > kMaxPendingPeers) __builtin_trap();
  }
  real->Stop();
  // Drops the owner's reference after Stop, so owner and manager cannot keep each other alive
  // beyond this input.
  owner->communicationManager = nullptr;
  return 0;
}
