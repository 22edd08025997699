// CPhasePart_ObtainSample2: extra sessions while few parties are known, and
// the second connection to a peer that carries them.
#include <algorithm>

#include "platform/win32/tick.h"
#include "stravon/core/comm/communicationtraits.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/session/fetch/phasepart_obtainsample.h"

namespace {

uint32_t Count(const KernInt& value) { return value.Get() < 0 ? 0u : static_cast<uint32_t>(value.Get()); }

// The back-off after `failures` second connections failed in a row: the
// error delay, doubled for each failure after the first, at most 16 times
// over; 0xFFFFFFFF (never again) stays.
constexpr uint32_t kMostBackOffDoublings = 4;

uint32_t SecondBackOff(uint32_t failures) {
  const uint32_t base = static_cast<uint32_t>(g_kernParameters.DelayCommunicateToPeer_OnError.Get());
  if (base == 0xFFFFFFFFu || failures == 0) return base;
  const uint32_t doublings = std::min(failures - 1, kMostBackOffDoublings);
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{base} << doublings, 0xFFFFFFFEu));
}

}  // namespace

void CPhasePart_ObtainSample2::NoteSecondFailure(Entry& entry, bool openFailed) {
  if (entry.secondFailures < 0xFFFFFFFFu) ++entry.secondFailures;
  // A tick of 0xFFFFFFFF would read as unset and never let the back-off end.
  const uint32_t now = GetTickCount();
  entry.secondFailTick = now == 0xFFFFFFFFu ? now - 1 : now;
  entry.secondOpenFailed = openFailed;
}

bool CPhasePart_ObtainSample2::InSecondBackOff(const Entry& entry) {
  if (entry.secondFailures == 0) return false;
  return !IsTimeElapsed(entry.secondFailTick, SecondBackOff(entry.secondFailures));
}

bool CPhasePart_ObtainSample2::HandleExtraTasks(Entry& entry) {
  bool lied = false;
  for (size_t i = 0; i < entry.extras.size();) {
    SampleItem item = entry.extras[i];
    bool finished = false;
    uint32_t reason = kDropNoReason;
    const bool keep = HandleSampleTask(entry, item.get(), true, &finished, &reason);
    if (keep && !finished) {
      entry.secondTick = GetTickCount();
      ++i;
      continue;
    }
    if (!keep && Lied(item->session.Get())) lied = true;
    item->session->Abort();
    entry.extras.erase(entry.extras.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return !lied;
}

void CPhasePart_ObtainSample2::SecondCommTimeout(Entry& entry) {
  if (!entry.second || !entry.extras.empty()) return;
  // A main session running over the second connection keeps it active.
  if (entry.main && entry.main->session) {
    CQKPtr<IComm> used;
    entry.main->session->GetCommunication(used.Put());
    if (used.Get() == entry.second.Get()) {
      entry.secondTick = GetTickCount();
      return;
    }
  }
  const uint32_t timeout = static_cast<uint32_t>(g_kernParameters.MoreTask_SecondComm_ActiveTimeout.Get());
  if (!IsTimeElapsed(entry.secondTick, timeout)) return;
  entry.second->Close();
  entry.second = nullptr;
  entry.secondTick = 0;
}

uint32_t CPhasePart_ObtainSample2::MoreTasksWanted() {
  const uint64_t least = Count(g_kernParameters.MoreTask_Min_SeedCount);
  uint64_t c = m_entries.size();
  if (c >= least) return 0;
  CQKPtr<ICommunicationOwner> owner = CommOwner();
  CQKPtr<ICommunicationManager> manager;
  if (owner && FAILED(owner->GetCommunicationManager(manager.Put()))) manager = nullptr;
  uint32_t n = 0;
  if (manager && SUCCEEDED(manager->GetUnusedCount(&n))) c += n;
  if (c >= least) return 0;
  n = 0;
  if (manager && SUCCEEDED(manager->GetReActivatingCount(&n))) c += n;
  if (c >= least) return 0;
  for (const Entry& entry : m_entries)
    if (entry.main) c += entry.extras.size();
  const uint64_t tasks = Count(g_kernParameters.MoreTask_Min_TaskCount);
  return tasks > c ? static_cast<uint32_t>(tasks - c) : 0u;
}

void CPhasePart_ObtainSample2::AddMoreTasks() {
  uint32_t wanted = MoreTasksWanted();
  const KernParameterBlock& p = g_kernParameters;
  for (auto it = m_entries.begin(); it != m_entries.end() && wanted > 0; ++it) {
    Entry& entry = *it;
    if (!entry.lastStatus) continue;
    const uint32_t most = Count(entry.server ? p.MoreTask_Max_TaskCount_PerServer : p.MoreTask_Max_TaskCount_PerPeer);
    if (entry.extras.size() >= most) continue;
    int32_t direction = -1;
    if (FAILED(entry.comm->GetDirection(&direction))) continue;
    const bool allowed = (direction == 0 && p.MoreTask_Using_OutComm_Flag.Get()) ||
                         (direction == 1 && p.MoreTask_Using_InComm_Flag.Get());
    if (!allowed) continue;
    if (FAILED(OpenSecondCommunication(entry, direction))) continue;
    auto item = std::make_shared<TASKITEM_GETSAMPLE>();
    if (FAILED(CreateSampleTask(entry, item.get(), entry.lastStatus.Get(), true))) continue;
    entry.extras.push_back(std::move(item));
    entry.secondTick = GetTickCount();
    --wanted;
  }
}

HRESULT CPhasePart_ObtainSample2::OpenSecondCommunication(Entry& entry, int32_t direction) {
  if (entry.second) return S_OK;
  // An incoming connection cannot be repeated from this side: its extra
  // sessions share it.
  if (direction != 0 || !g_kernParameters.MoreTask_SecondComm_Count.Get()) return S_FALSE;
  // After a failure the peer is left alone for a while, and the extra
  // session goes as it would after that failure: none when the connection
  // could not be opened, else over the first connection when the flag
  // allows it, as while a second connection is not ready.
  if (InSecondBackOff(entry)) {
    if (entry.secondOpenFailed) return E_FAIL;
    return g_kernParameters.MoreTask_UseFirstComm_When_SecondNotReady_Flag.Get() ? S_FALSE : E_ACCESSDENIED;
  }
  int32_t type = 0;
  HRESULT hr = GetCommunicationTraitsInfo(entry.comm.Get(), &type, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  IpEndPoint target{};
  hr = entry.comm->GetTargetEndPoint(&target);
  if (FAILED(hr)) return hr;
  CQKPtr<ICommunicationOwner> owner = CommOwner();
  CQKPtr<ICommunicationCenter> center;
  if (owner && FAILED(owner->GetCommunicationCenter(center.Put()))) center = nullptr;
  if (!center) return E_UNEXPECTED;
  // The second connection carries a copy of the first one's traits.
  CQKPtr<ICommunicationTraits> traits;
  hr = GetCommunicationTraits(entry.comm.Get(), traits.Put());
  if (FAILED(hr)) return hr;
  CQKPtr<ICommunicationTraits> copy;
  hr = traits->Clone(copy.Put());
  if (FAILED(hr)) return hr;
  CQKPtr<IComm> second;
  hr = center->Connect(type, target, nullptr, copy.Get(), second.Put(), 1, 1);
  if (SUCCEEDED(hr) && !second) hr = E_UNEXPECTED;
  if (FAILED(hr)) {
    NoteSecondFailure(entry, true);
    return hr;
  }
  entry.second = second;
  entry.secondTick = GetTickCount();
  return S_OK;
}
