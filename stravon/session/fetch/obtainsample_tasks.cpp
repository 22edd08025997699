// CPhasePart_ObtainSample2: an entry's status request, its sample sessions
// and the delay between them.
#include <algorithm>

#include "platform/win32/tick.h"
#include "shared/pooled.h"
#include "stravon/core/comm/icommunicationserved.h"
#include "stravon/core/comm/tuningrules.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/core/net/headerfill.h"
#include "stravon/session/fetch/phasepart_obtainsample.h"
#include "stravon/session/samples/samplestatus.h"

namespace {

// The cast turns a setting of -1 into 0xFFFFFFFF, which the status period and the delays take as
// "without end". Count clamps negative values instead, since a miss limit has no such mark.
uint32_t Setting(const KernInt& value) { return static_cast<uint32_t>(value.Get()); }

// A count from the tuning values; a negative one counts as 0.
uint32_t Count(const KernInt& value) { return value.Get() < 0 ? 0u : static_cast<uint32_t>(value.Get()); }

}  // namespace

// True means the entry may stay, not that a request went out; false makes AddEntry or ServeEntry
// give the entry up. Without an earlier status the request is sent at once, otherwise only when
// the period has passed since the last answer.
bool CPhasePart_ObtainSample2::StatusRefresh(Entry& entry) {
  if (entry.status) return true;
  const uint32_t period =
      Setting(entry.server ? g_kernParameters.Period_ServerSampleStatus : g_kernParameters.Period_SampleStatus);
  // A period of 0xFFFFFFFF keeps the first status for good: it is never asked for again.
  if (entry.lastStatus &&
      (entry.lastStatusTick == 0xFFFFFFFFu || period == 0xFFFFFFFFu || !IsTimeElapsed(entry.lastStatusTick, period)))
    return true;
  const CQKPtr<CPlayChannelCore>& play = PlayChannelCore();
  if (!play) return false;
  CGetSampleStatusRequest request;
  if (FAILED(FillRequestHeaderFromEntity(&request, play.Get()))) return false;
  auto item = std::make_shared<TASKITEM_GETSTATUS>();
  item->startTick = GetTickCount();
  item->task = CreatePooled<CGetSampleStatusTask>();
  if (FAILED(item->task->AttachPlayChannel(play.Get(), entry.comm.Get()))) return false;
  if (FAILED(item->task->SendMessage(request, CGetSampleStatusTask::kCode,
                                     Setting(g_kernParameters.RequestTimeout_LongTime)))) {
    item->task->Abort();
    return false;
  }
  // Stored only once the request is on its way, so a set entry.status means there is a task to
  // poll, and a failure above leaves the entry as it was.
  entry.status = std::move(item);
  return true;
}

// Polls the request on each tick without waiting. A task still running or aborting leaves the
// entry alone; any other end than NETTASK_DONE, or an answer that fails a check, returns false and
// so drops the entry.
bool CPhasePart_ObtainSample2::HandleStatusTask(Entry& entry, uint32_t* reason) {
  if (!entry.status) return true;
  int32_t state = NETTASK_IDLE;
  if (FAILED(entry.status->task->GetState(&state))) return false;
  if (state == NETTASK_RUNNING || state == NETTASK_ABORTING) return true;
  if (state != NETTASK_DONE) return false;

  const CGetSampleStatusResponse& answer = entry.status->task->Answer();
  const HRESULT valid = ValidateResponseHeader(&answer, PlayChannelCore().Get(), ChannelCore().Get(), true);
  if (valid == E_ABORT) {
    if (entry.server) m_owner->SetRejectionMark(0xFFFFFFFFu);
    *reason = kDropForeign;
    // DropEntry hands a connection back only for kDropEnough, so this reason closes it just as
    // kDropNoReason does.
    return false;
  }
  if (FAILED(valid)) return false;
  CQKPtr<ITessory> tessory = GetTessory();
  if (!tessory) return false;
  CQKPtr<ISampleExistence> status;
  if (FAILED(DecodeStatusResponse(tessory.Get(), answer.Status, status.Put())) || !status) return false;
  // The refresh period runs from the arrival of the answer, not from the sending of the request.
  entry.lastStatusTick = GetTickCount();
  entry.lastStatus = status;
  NoteListedHeaders(entry, status.Get());
  NoteStartReach();
  // The first status starts the first session here. A later one leaves a running session alone,
  // and during a delay it only replaces lastStatus, from which DelayCheck then starts the next
  // session.
  if (!entry.delay && !entry.main && FAILED(StartMainTask(entry, status.Get()))) return false;
  entry.status->task->Abort();
  // Until this is cleared, StatusRefresh sends no further request for the entry.
  entry.status.reset();
  return true;
}

// The result is borrowed from the entry, which keeps the reference. Null comes back only for an
// extra session, when the second connection is still connecting and the setting does not allow the
// first one in its place.
IComm* CPhasePart_ObtainSample2::ChooseCommunication(Entry& entry, bool extra) {
  if (!entry.second) return entry.comm.Get();
  int32_t state = COMM_STATE_OTHER;
  // A state that cannot be read is handled like a lost connection: the second one is closed below.
  if (FAILED(entry.second->GetState(&state))) state = COMM_STATE_OTHER;
  if (state == COMM_STATE_CONNECTED) return entry.second.Get();
  // The flag governs only the extra sessions: the main session has the
  // entry's own connection, and waiting for a second one would drop a
  // healthy party.
  if (state == COMM_STATE_CONNECTING)
    return !extra || g_kernParameters.MoreTask_UseFirstComm_When_SecondNotReady_Flag.Get() ? entry.comm.Get()
                                                                                         : nullptr;
  // The second connection is gone; the entry's own one still serves.
  entry.second->Close();
  entry.second = nullptr;
  entry.secondTick = 0;
  NoteSecondFailure(entry, false);
  return entry.comm.Get();
}

// Only a successful start puts a session into the item, so callers store the item in the entry
// after S_OK alone. ChooseCommunication may close a dead second connection on the way.
HRESULT CPhasePart_ObtainSample2::CreateSampleTask(Entry& entry, TASKITEM_GETSAMPLE* item, ISampleExistence* status,
                                                   bool extra) {
  IComm* comm = ChooseCommunication(entry, extra);
  if (comm == nullptr) return E_ACCESSDENIED;
  item->startTick = GetTickCount();
  CQKPtr<ICommunicationOwner> owner = CommOwner();
  if (!owner) return E_UNEXPECTED;
  // A count the rules cannot give (no communication manager) asks for
  // nothing rather than for everything.
  const int32_t segments = ExpectedSegmentCount(owner.Get(), entry.server, extra);
  if (segments <= 0) return E_UNEXPECTED;
  CQKPtr<CObtainSampleSession> session = CreatePooled<CObtainSampleSession>();
  // Set before Start, so that header answers reach the judge under this party's key from the first
  // one on.
  session->SetHeaderJudge(m_judge, entry.party);
  const std::vector<uint32_t> passedOver = PassOverRefusedHeaders(entry, status);
  const HRESULT hr = session->Start(PlayChannelCore().Get(), comm, static_cast<uint32_t>(segments), status);
  // The session occupies in Start; the status stays the party's own.
  for (uint32_t id : passedOver) status->SetHeader(id, true);
  // Tested only after the headers are back: the status is the object entry.lastStatus holds, and a
  // failed start must not leave it short of them.
  if (FAILED(hr)) return hr;
  item->session = session;
  return S_OK;
}

// An older main session is aborted before the new one is made, so two never run for one entry. On
// failure entry.main stays empty and the callers drop the entry.
HRESULT CPhasePart_ObtainSample2::StartMainTask(Entry& entry, ISampleExistence* status) {
  if (entry.main && entry.main->session) entry.main->session->Abort();
  entry.main.reset();
  auto item = std::make_shared<TASKITEM_GETSAMPLE>();
  const HRESULT hr = CreateSampleTask(entry, item.get(), status, false);
  if (FAILED(hr)) return hr;
  entry.main = std::move(item);
  return S_OK;
}

SessionEndView CPhasePart_ObtainSample2::EndOf(CObtainSampleSession* session, bool extra) {
  SessionEndView end;
  end.extra = extra;
  // The chain stops at the first count that cannot be read. The later ones then stay 0, but
  // countsRead is false and ChooseDropAfterSession answers kLied on that alone.
  end.countsRead = SUCCEEDED(session->GetStrayCount(&end.strays)) && SUCCEEDED(session->GetMisfitCount(&end.misfits)) &&
                   SUCCEEDED(session->GetTimeLieCount(&end.timeLies)) &&
                   SUCCEEDED(session->GetReceivedCount(&end.received));
  return end;
}

bool CPhasePart_ObtainSample2::Lied(CObtainSampleSession* session) {
  // With extra set, the rule returns before it looks at misses or serving, so the zeros passed
  // here have no effect and only the session's counts decide.
  return ChooseDropAfterSession(EndOf(session, true), 0, 0, true) == PartyDrop::kLied;
}

// Finding a party also marks it as used, which makes the table drop the one unused for longest.
// The reference holds until that party is erased.
CPhasePart_ObtainSample2::PartyMemory& CPhasePart_ObtainSample2::Memory(uint64_t party) {
  const uint32_t now = GetTickCount();
  auto known = m_parties.find(party);
  if (known == m_parties.end()) {
    // Room is made before the insertion, so the table never exceeds kMostRememberedParties. Ages
    // are unsigned differences and survive the tick count's wrap: a use at 0xFFFFFFF0 seen at 0x10
    // is 32 ms old.
    if (m_parties.size() >= kMostRememberedParties) {
      auto oldest = m_parties.begin();
      for (auto it = m_parties.begin(); it != m_parties.end(); ++it)
        if (static_cast<uint32_t>(now - it->second.usedTick) > static_cast<uint32_t>(now - oldest->second.usedTick))
          oldest = it;
      m_parties.erase(oldest);
    }
    known = m_parties.emplace(party, PartyMemory{}).first;
  }
  known->second.usedTick = now;
  return known->second;
}

void CPhasePart_ObtainSample2::NoteRefusedHeaders(uint64_t party, CObtainSampleSession* session) {
  std::vector<uint32_t> unanswered;
  if (FAILED(session->GetUnansweredHeaders(&unanswered)) || unanswered.empty()) return;
  std::vector<uint32_t>& refused = Memory(party).refusedHeaders;
  for (uint32_t id : unanswered) {
    // Removing the id first keeps the list free of duplicates and moves a repeated miss to the
    // end: 7, 8, 9 with a new miss of 7 becomes 8, 9, 7. A 17th id pushes out the first.
    refused.erase(std::remove(refused.begin(), refused.end(), id), refused.end());
    refused.push_back(id);
    if (refused.size() > kMostRefusedHeaders) refused.erase(refused.begin());
  }
}

// A status whose headers cannot be read leaves the earlier listing in place; one that lists none
// replaces it with an empty list.
void CPhasePart_ObtainSample2::NoteListedHeaders(const Entry& entry, ISampleExistence* status) {
  int32_t count = 0;
  if (status == nullptr || FAILED(status->GetHeaderCount(&count)) || count < 0) return;
  std::vector<uint32_t> ids(static_cast<size_t>(count));
  int32_t got = 0;
  if (count > 0 && FAILED(status->GetHeaders(count, ids.data(), &got))) return;
  // Trusts neither number alone: a count of 100 with 80 delivered keeps 64, and a negative
  // delivered number keeps none.
  ids.resize(std::min({static_cast<size_t>(std::max(got, 0)), ids.size(), kMostListedHeaders}));
  PartyMemory& memory = Memory(entry.party);
  memory.listedHeaders = std::move(ids);
  memory.listedTick = GetTickCount();
}

// Clears headers in the caller's status and returns their ids. Each round asks HasHeader first, so
// only headers the status listed are cleared, and putting them back adds nothing the party did not
// list.
std::vector<uint32_t> CPhasePart_ObtainSample2::PassOverRefusedHeaders(const Entry& entry,
                                                                      ISampleExistence* status) {
  std::vector<uint32_t> passedOver;
  if (status == nullptr) return passedOver;
  // A header this party is being asked for beside a slow one is not asked
  // of it twice.
  for (const auto& [id, hedge] : m_hedges) {
    for (const HeaderHedge::Asking& asking : hedge.running) {
      bool listed = false;
      if (asking.party != entry.party || FAILED(status->HasHeader(id, &listed)) || !listed) continue;
      if (SUCCEEDED(status->SetHeader(id, false))) passedOver.push_back(id);
    }
  }
  // Nor is a header it answered already while that answer is judged: the
  // header is asked of the others.
  for (uint32_t id : m_judge->Pending()) {
    bool listed = false;
    if (!m_judge->Offered(entry.party, id) || FAILED(status->HasHeader(id, &listed)) || !listed) continue;
    if (SUCCEEDED(status->SetHeader(id, false))) passedOver.push_back(id);
  }
  const auto mine = m_parties.find(entry.party);
  if (mine == m_parties.end()) return passedOver;
  const uint32_t now = GetTickCount();
  for (uint32_t id : mine->second.refusedHeaders) {
    bool listed = false;
    if (FAILED(status->HasHeader(id, &listed)) || !listed) continue;
    for (const auto& [party, memory] : m_parties) {
      // A refused header is left out only if someone else can be asked. A listing 60000 ms old
      // still counts, one of 60001 ms does not; with no such listing this party is asked again.
      if (party == entry.party || static_cast<uint32_t>(now - memory.listedTick) > kListingKeptMs) continue;
      if (std::find(memory.listedHeaders.begin(), memory.listedHeaders.end(), id) == memory.listedHeaders.end())
        continue;
      if (SUCCEEDED(status->SetHeader(id, false))) passedOver.push_back(id);
      // One other party is enough; going on could enter the same id again.
      break;
    }
  }
  return passedOver;
}

// A missing owner, manager or interface ends this quietly, and the session's result stands either
// way.
void CPhasePart_ObtainSample2::NoteServed(IComm* comm) {
  // The communication manager keeps the places of peers that serve.
  CQKPtr<ICommunicationOwner> owner = CommOwner();
  CQKPtr<ICommunicationManager> manager;
  if (!owner || FAILED(owner->GetCommunicationManager(manager.Put())) || !manager) return;
  CQKPtr<ICommunicationServed> served = manager.Query<ICommunicationServed>();
  if (served) served->NoteServed(comm);
}

// False drops the entry. With true, finished tells the caller whether to release the item: it
// stays false while the session runs.
bool CPhasePart_ObtainSample2::HandleSampleTask(Entry& entry, TASKITEM_GETSAMPLE* item, bool extra, bool* finished,
                                                uint32_t* reason) {
  *finished = false;
  int32_t state = FETCH_FAILED;
  if (FAILED(item->session->GetState(&state))) return false;
  if (state == FETCH_RUNNING) return true;
  if (state != FETCH_DONE) return false;
  // Noted before the drop rules run, because the party's memory outlives the entry and serves when
  // the party is taken again.
  NoteRefusedHeaders(entry.party, item->session.Get());
  const SessionEndView end = EndOf(item->session.Get(), extra);
  // A party that answered with samples it was not asked for, or with
  // packages no header of theirs fits, is not asked again.
  if (ChooseDropAfterSession(end, 0, 0, true) == PartyDrop::kLied) return false;
  if (end.received > 0) {
    entry.misses = 0;
    entry.servedTick = GetTickCount();
    // 0xFFFFFFFF means "never served", so a tick that lands on it is moved back by one.
    if (entry.servedTick == 0xFFFFFFFFu) --entry.servedTick;
    // The entry's own connection is named even when the session ran over the second one.
    NoteServed(entry.comm.Get());
    // A second connection that delivered is one the peer accepts.
    if (entry.second) {
      CQKPtr<IComm> used;
      if (SUCCEEDED(item->session->GetCommunication(used.Put())) && used.Get() == entry.second.Get())
        entry.secondFailures = 0;
    }
    // ServeEntry releases this session and then calls DelayCheck, which a delay of 0 lets start
    // the next one.
    if (!extra) SetDelay(entry, 0);
    *finished = true;
    return true;
  }
  if (extra) {
    *finished = true;
    return true;
  }
  // With a limit of 3, three empty main sessions in a row are allowed and the fourth gives
  // kEnough, unless the party served lately.
  ++entry.misses;
  uint32_t limit = Count(g_kernParameters.MissSampleTimes);
  if (entry.lastStatus) {
    CQKPtr<ICommunicationOwner> owner = CommOwner();
    if (owner && ClassifyMissingPackage(owner.Get(), entry.lastStatus.Get(), false) == 1)
      limit = Count(g_kernParameters.StrongMissSampleTimes);
  }
  // A party that delivered lately is kept: the samples it missed went to
  // another party first.
  const bool serving = !IsTimeElapsed(entry.servedTick, kServingKeptMs) && entry.servedTick != 0xFFFFFFFFu;
  if (ChooseDropAfterSession(end, entry.misses, limit, serving) == PartyDrop::kEnough) {
    *reason = kDropEnough;
    return false;
  }
  SetDelay(entry, Setting(entry.server ? g_kernParameters.Delay_WhenServerMissSample
                                       : g_kernParameters.Delay_WhenMissSample));
  *finished = true;
  return true;
}

// Replaces a delay already set and counts from now.
void CPhasePart_ObtainSample2::SetDelay(Entry& entry, uint32_t ms) {
  auto item = std::make_shared<DELAYTASKITEM>();
  item->startTick = GetTickCount();
  item->delay = ms;
  entry.delay = std::move(item);
}

bool CPhasePart_ObtainSample2::DelayCheck(Entry& entry) {
  if (!entry.delay || entry.main) return true;
  if (!IsTimeElapsed(entry.delay->startTick, entry.delay->delay)) return true;
  // A session needs a status to start from, so the delay stays in place until one is there.
  if (!entry.lastStatus) return true;
  // Uses the newest status, which may have been renewed while the delay ran.
  if (FAILED(StartMainTask(entry, entry.lastStatus.Get()))) return false;
  entry.delay.reset();
  return true;
}
