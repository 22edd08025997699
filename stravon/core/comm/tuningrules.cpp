/*
 * Turns the global tuning values and the state of an owner's buffer and connections into small
 * decisions: how many peers to use, which state to report, whether to ask a server and for how
 * much. The buffer rules take one snapshot through ReadBuffer and return early when it has no
 * manager; the rules that need connections go through ManagerOf. Nothing is kept between calls, so
 * an answer follows the parameters and counts of that moment. Sums and products run in 64 bits and
 * are narrowed at the end.
 */
#include "stravon/core/comm/tuningrules.h"

#include <algorithm>
#include <limits>

#include "stravon/core/comm/communicationtraits.h"
#include "stravon/core/comm/muldiv.h"
#include "stravon/core/kernparameterblock.h"

namespace {

// The defaults double as the failure values: without a manager nothing else in here was read.
struct Buffer {
  CQKPtr<ISampleManager> manager;
  bool hasHeader = false;
  uint64_t window = 0;  // W
  uint64_t held = 0;    // H
};

// The owner's sample manager, whether it has a current header, and W and H.
Buffer ReadBuffer(ICommunicationOwner* owner) {
  Buffer b;
  if (owner == nullptr || FAILED(owner->GetSampleManager(b.manager.Put())) || !b.manager) {
    b.manager = nullptr;
    return b;
  }
  // Only the presence of a header matters, so a call that succeeds without delivering one counts
  // as no header.
  CQKPtr<IMediaHeader> header;
  b.hasHeader = SUCCEEDED(b.manager->GetCurrentHeader(header.Put())) && header;
  uint32_t window = 0, block = 0, held = 0;
  if (SUCCEEDED(b.manager->GetWindow(&window, &block))) b.window = window;
  if (SUCCEEDED(b.manager->GetPackageInfo(false, nullptr, nullptr, &held))) b.held = held;
  return b;
}

CQKPtr<ICommunicationManager> ManagerOf(ICommunicationOwner* owner) {
  CQKPtr<ICommunicationManager> manager;
  if (owner == nullptr || FAILED(owner->GetCommunicationManager(manager.Put()))) return nullptr;
  return manager;
}

// W * percent / 100, rounded.
uint64_t PercentOfRounded(uint64_t window, int32_t percent) {
  // The window comes from a uint32 and the percentage from an int32, so the product stays below
  // 2^63.
  return static_cast<uint64_t>(MulDivRounded(static_cast<int64_t>(window), NonNegative(percent), 100));
}
// W * percent / 100, truncated.
uint64_t PercentOfTruncated(uint64_t window, int32_t percent) {
  return window * static_cast<uint64_t>(NonNegative(percent)) / 100;
}

// Limits instead of wrapping: -2 becomes 0, not 4294967294.
uint32_t ToUInt32(int64_t v) {
  if (v <= 0) return 0;
  return v > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

int32_t ToInt32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Falls in a straight line between the two limits. With 10, 5, a start of 60 % and W = 1000, 800
// held gives 5 * 200 / 401 = 2.49, rounded to 2, so 8 remain.
uint32_t UsablePeerCapability(ICommunicationOwner* owner, bool withExtra) {
  const KernParameterBlock& p = g_kernParameters;
  const Buffer b = ReadBuffer(owner);
  if (!b.manager) return 0;
  const int64_t most = NonNegative(p.MaxPeerCapability_Usable);
  int64_t usable = most;
  if (b.hasHeader) {
    // Capping the least at the most keeps `range` from going negative; a minimum set above the
    // maximum leaves the answer at the maximum.
    const int64_t least = std::min(most, NonNegative(p.MinPeerCapability_Usable));
    const int64_t range = most - least;
    const uint64_t from = PercentOfRounded(b.window, p.EntryServerLimit_PackagePercent_High);
    int64_t reduction = 0;
    // A percentage above 100 puts `from` past the window. A held count above it is then past the
    // window too, so the division is not reached.
    if (b.held <= from) {
      reduction = 0;
    } else if (b.held >= b.window) {
      reduction = range;
    } else {
      // from < held < window here, so the divisor is at least 2.
      reduction = MulDivRounded(range, static_cast<int64_t>(b.held - from), static_cast<int64_t>(b.window - from + 1));
    }
    usable = most - std::clamp<int64_t>(reduction, 0, range);
  }
  if (withExtra) usable += NonNegative(p.ExtraPeerCapability_Usable);
  return ToUInt32(usable);
}

uint32_t SparePeerCapability(ICommunicationOwner* owner) {
  const int64_t spare =
      NonNegative(g_kernParameters.TotalPeerCapability) - static_cast<int64_t>(UsablePeerCapability(owner, true));
  return ToUInt32(spare);
}

int32_t ComputeServiceType(ICommunicationOwner* owner) {
  const Buffer b = ReadBuffer(owner);
  if (!b.manager) return SERVICE_TYPE_BEOUT;
  if (!b.hasHeader) return SERVICE_TYPE_CHARGING;
  // A count equal to the limit is no longer charging. This returns before the communication
  // manager is looked up, so a charging owner needs none.
  if (b.held < PercentOfTruncated(b.window, g_kernParameters.EntryServerLimit_PackagePercent_Low)) {
    return SERVICE_TYPE_CHARGING;
  }
  CQKPtr<ICommunicationManager> manager = ManagerOf(owner);
  if (!manager) return SERVICE_TYPE_BEOUT;
  bool free = false;
  if (FAILED(manager->HasFreeCapacity(&free))) free = false;
  return free ? SERVICE_TYPE_SERVING : SERVICE_TYPE_OVERLOADING;
}

// S_FALSE passes SUCCEEDED, so callers have to read `*ask` and not just the result.
HRESULT ShouldGetSeedFromServer(ICommunicationOwner* owner, bool* ask) {
  if (ask == nullptr) return E_INVALIDARG;
  *ask = false;
  const Buffer b = ReadBuffer(owner);
  if (!b.manager) return E_UNEXPECTED;
  if (!b.hasHeader) {
    *ask = true;
    return S_OK;
  }
  if (b.held > PercentOfTruncated(b.window, g_kernParameters.PackagePercent_GetSeedFromServer)) return S_FALSE;
  *ask = true;
  return S_OK;
}

int32_t ClassifyMissingPackage(ICommunicationOwner* owner, ISampleExistence* peer, bool peerIsServer) {
  const KernParameterBlock& p = g_kernParameters;
  const Buffer b = ReadBuffer(owner);
  if (!b.manager) return 2;
  int32_t onlyHere = 0, onlyThere = 0;
  if (FAILED(b.manager->CompareExistence(peer, &onlyHere, &onlyThere))) return 2;
  // Comes before the fullness test, so a peer with something new gives 0 even when this buffer is
  // full.
  if (onlyThere > 0) return 0;
  const uint64_t miss = PercentOfRounded(b.window, peerIsServer ? p.PackagePercent_ServerMiss : p.PackagePercent_Miss);
  const uint64_t absent =
      PercentOfRounded(b.window, peerIsServer ? p.PackagePercent_ServerAbsent : p.PackagePercent_Absent);
  const bool full = absent + b.held > b.window;
  // The sign is tested first because a negative count cast to uint64 would be huge and exceed
  // `miss`.
  if (onlyHere <= 0 || static_cast<uint64_t>(onlyHere) <= miss || full) return full ? 1 : 0;
  return 2;
}

int32_t ExpectedSegmentCount(ICommunicationOwner* owner, bool isServer, bool moreTaskMode) {
  const KernParameterBlock& p = g_kernParameters;
  if (moreTaskMode) return isServer ? p.MoreTask_Expect_SegCount_OnServer : p.MoreTask_Expect_SegCount_OnPeer;
  if (isServer) return p.ExpectSegCount_ForMediaServer;
  CQKPtr<ICommunicationManager> manager = ManagerOf(owner);
  if (!manager) return static_cast<int32_t>(E_UNEXPECTED);
  uint32_t unused = 0, inUse = 0, free = 0;
  manager->GetUnusedCount(&unused);
  manager->GetUsingCount(&inUse);
  manager->GetFreeCount(&free);
  const int64_t n = static_cast<int64_t>(unused) + inUse + free;
  const int64_t least = p.ExpectSegCount_LeastSeed;
  const int64_t normal = p.ExpectSegCount;
  const int64_t minCapability = p.MinPeerCapability_Usable;
  int64_t reduction = 0;
  // With least 16, normal 5 and a minimum of 5, three seeds give 11 * 2 / 5 = 4.4, rounded to 4,
  // so 12 segments. A minimum of 0 or below takes the second branch for two seeds or more and
  // never becomes the divisor.
  if (n <= 1) {
    reduction = 0;
  } else if (n >= minCapability) {
    reduction = least - normal;
  } else {
    // 1 < n < minCapability here, so the divisor is at least 3.
    reduction = MulDivRounded(least - normal, n - 1, minCapability);
  }
  const int64_t count = least - reduction;
  return count == 0 ? ToInt32(normal) : ToInt32(count);
}

HRESULT CanUseOutgoingCommunication(IComm* comm, bool checkValue, bool* ok) {
  if (ok == nullptr) return S_OK;
  *ok = false;
  if (comm == nullptr) return S_OK;
  int32_t direction = -1;
  if (FAILED(comm->GetDirection(&direction)) || direction != 0) return S_OK;
  if (checkValue) {
    uint32_t value = 1;
    // A connection whose value cannot be read is refused like one with a nonzero value.
    if (FAILED(GetCommunicationTraitsValue(comm, &value)) || value != 0) return S_OK;
  }
  *ok = true;
  return S_OK;
}

HRESULT ForwardToCommunicationManager(ICommunicationOwner* owner, bool* needMore) {
  if (needMore == nullptr) return E_INVALIDARG;
  *needMore = false;
  CQKPtr<ICommunicationManager> manager = ManagerOf(owner);
  if (!manager) return E_UNEXPECTED;
  return manager->Replenish(needMore);
}
