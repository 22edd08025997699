/*
 * Runs a channel's three asynchronous queries (information, playbill and status) and moves their
 * answers into the wrapper. A Start method puts a running query into its slot; Poll then looks at
 * each slot, and once a query has ended it stores the result, tells the sink and frees the slot.
 * Information can also come from the station, which is asked when there is no channel entity or
 * the query failed. An answer may replace a placeholder id with the real one, which re-registers
 * the wrapper or hands its role to another.
 */
#include "zeptractrl/session/channelwrapper.h"

#include <cwchar>

#include "shared/ientityobjects.h"
#include "shared/istravonfactory.h"
#include "zeptractrl/placeholderid.h"
#include "zeptractrl/session/stationwrapper.h"

namespace {

// A real id: not empty and not a placeholder. Only a real id can be looked
// up on a station.
bool IsRealId(const wchar_t* id) { return id != nullptr && id[0] != L'\0' && !IsPlaceholderId(id); }

// Takes the query out of its slot before stopping it; an empty slot is left alone.
template <class Q>
void EndQuery(CQKPtr<Q>& query) {
  if (CQKPtr<Q> q = std::move(query)) q->Stop();
}

}  // namespace

CQKPtr<CChannelWrapper> CChannelWrapper::Create() { return CreatePooled<CChannelWrapper>(); }

CChannelWrapper::CChannelWrapper() = default;

// The queries were made by the channel entity, so they are stopped before the entity is closed.
CChannelWrapper::~CChannelWrapper() {
  ReleaseQueries();
  CloseEntity();
}

HRESULT CChannelWrapper::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IQKUnknown>(this, iid, out);
}

CQKPtr<IInformationBase> CChannelWrapper::CreateInformation() {
  return MakeInformation(&IStravonFactory::CreateChannelInformation);
}

void CChannelWrapper::CreateEntity() { MakeEntity(&IGlobal::CreateChannel); }

void CChannelWrapper::ReleaseQueries() {
  EndQuery(m_infoQuery);
  EndQuery(m_playbillQuery);
  EndQuery(m_nowStatusQuery);
}

// Callers test the result for null: StartInfoQuery then turns to the station, while the playbill
// and status queries cannot start.
CQKPtr<IChannel> CChannelWrapper::GetChannel() {
  CQKPtr<IQKUnknown> entity(GetEntity());
  return entity.Query<IChannel>();
}

void CChannelWrapper::SetStation(CStationWrapper* station) { m_station = CQKPtr<CStationWrapper>(station); }

CStationWrapper* CChannelWrapper::GetStation() const { return m_station.Get(); }

namespace {

// Makes a query with `create`, starts it and keeps it in `slot`.
template <class Q, class Create>
bool StartQuery(CQKPtr<Q>& slot, Create create) {
  // The query stays in a local pointer until it has started, so the slot never receives one that
  // failed to start.
  CQKPtr<Q> query;
  if (FAILED(create(query.Put())) || !query) return false;
  if (FAILED(query->Start())) {
    query->Stop();
    return false;
  }
  slot = std::move(query);
  return true;
}

}  // namespace

// True means that an answer is under way, from the channel or from the station. With an entity
// present, a query that fails to start gives false at once; the station is not tried here.
bool CChannelWrapper::StartInfoQuery() {
  EndQuery(m_infoQuery);
  if (CQKPtr<IChannel> channel = GetChannel()) {
    return StartQuery(m_infoQuery, [&](IGetChannelInfo** out) { return channel->CreateGetChannelInfo(out); });
  }
  if (IsRealId(GetId()) && m_station) return m_station->LookUpChannel(this);
  return false;
}

bool CChannelWrapper::StartPlaybillQuery() {
  EndQuery(m_playbillQuery);
  CQKPtr<IChannel> channel = GetChannel();
  if (!channel) return false;
  return StartQuery(m_playbillQuery, [&](IGetPlaybill** out) { return channel->CreateGetPlaybill(out); });
}

bool CChannelWrapper::StartNowStatusQuery() {
  EndQuery(m_nowStatusQuery);
  CQKPtr<IChannel> channel = GetChannel();
  if (!channel) return false;
  return StartQuery(m_nowStatusQuery,
                    [&](IGetChannelNowStatus** out) { return channel->CreateGetChannelNowStatus(out); });
}

// The three results are ignored on purpose of independence: a query that cannot start does not
// hold back the others.
void CChannelWrapper::StartAllQueries() {
  StartInfoQuery();
  StartPlaybillQuery();
  StartNowStatusQuery();
}

namespace {

// What a poll makes of a query's state: ready (3), failed (0) or running.
enum class QueryOutcome { kRunning, kReady, kFailed };

QueryOutcome OutcomeOf(IAsyncProcBase* query) {
  uint32_t state = ASYNCPROC_RUNNING;
  // A state that cannot be read counts as still running, so the query stays in its slot and is
  // asked again at the next poll.
  if (FAILED(query->GetState(&state))) return QueryOutcome::kRunning;
  if (state == ASYNCPROC_ANSWERED) return QueryOutcome::kReady;
  // Only started queries reach a slot, so an idle one has ended without an answer.
  if (state == ASYNCPROC_IDLE) return QueryOutcome::kFailed;
  return QueryOutcome::kRunning;
}

// Ends a polled query: it is stopped, and released from its slot unless a
// handler put another query there meanwhile.
template <class Q>
void FinishQuery(CQKPtr<Q>& slot, const CQKPtr<Q>& query) {
  query->Stop();
  if (slot.Get() == query.Get()) slot.Reset();
}

}  // namespace

void CChannelWrapper::Poll() {
  const CQKPtr<CChannelWrapper> self(this);  // a handler may drop the session's reference
  PollInfoQuery();
  PollPlaybillQuery();
  PollNowStatusQuery();
}

void CChannelWrapper::PollInfoQuery() {
  // This second reference keeps the query alive if the handler empties or refills the slot, and
  // lets FinishQuery tell whether the slot still holds the same query.
  const CQKPtr<IGetChannelInfo> query = m_infoQuery;
  if (!query) return;
  const QueryOutcome outcome = OutcomeOf(query.Get());
  if (outcome == QueryOutcome::kRunning) return;
  // The handler runs while the query is still held, so it can read the result.
  OnInfoResult(outcome == QueryOutcome::kReady ? 0 : -1);
  FinishQuery(m_infoQuery, query);
}

void CChannelWrapper::PollPlaybillQuery() {
  const CQKPtr<IGetPlaybill> query = m_playbillQuery;
  if (!query) return;
  const QueryOutcome outcome = OutcomeOf(query.Get());
  if (outcome == QueryOutcome::kRunning) return;
  OnPlaybillResult(query.Get(), outcome == QueryOutcome::kReady ? 0 : -1);
  FinishQuery(m_playbillQuery, query);
}

void CChannelWrapper::PollNowStatusQuery() {
  const CQKPtr<IGetChannelNowStatus> query = m_nowStatusQuery;
  if (!query) return;
  const QueryOutcome outcome = OutcomeOf(query.Get());
  if (outcome == QueryOutcome::kRunning) return;
  // Failure is assumed until the count has been read. An answered query whose result cannot be
  // fetched is reported as -1, and the earlier client count stays.
  int32_t result = -1;
  if (outcome == QueryOutcome::kReady) {
    uint32_t count = 0;
    if (SUCCEEDED(query->GetResult(&count))) {
      m_clientCount = count;
      result = 0;
    }
  }
  if (m_sink) m_sink->OnNowStatus(this, result);
  FinishQuery(m_nowStatusQuery, query);
}

void CChannelWrapper::OnPlaybillResult(IGetPlaybill* query, int32_t result) {
  if (result == 0) {
    CQKPtr<IObjectList> list;
    int32_t count = 0;
    if (SUCCEEDED(query->GetResult(list.Put())) && list && SUCCEEDED(list->GetCount(&count))) {
      // The old programs are dropped only after the new list and its count are in hand, so a
      // failed playbill keeps the previous ones.
      m_programs.clear();
      for (int32_t i = 0; i < count; ++i) {
        CQKPtr<IProgramItem> item;
        // An item that cannot be fetched is left out, so positions in m_programs can differ from
        // those in the list.
        if (FAILED(list->GetAt(i, IProgramItem::Iid(), item.PutVoid())) || !item) continue;
        const wchar_t* title = nullptr;
        uint32_t start = 0;
        if (FAILED(item->GetTitle(&title))) title = nullptr;
        if (FAILED(item->GetStart(&start))) start = 0;
        // Starts are converted as they are stored; GetCurrentProgram compares them with
        // LocalProgramNow and does not convert them again.
        m_programs.push_back(ProgramEntry{title ? title : L"", LocalProgramStart(start)});
      }
    } else {
      result = -1;
    }
  }
  if (m_sink) m_sink->OnPlaybill(this, result);
}

void CChannelWrapper::OnInfoResult(int32_t result) { ReportInfo(result, true); }

// Passing false here keeps a failed lookup from starting another one, which could otherwise repeat
// without end.
void CChannelWrapper::OnLookupResult(int32_t result) { ReportInfo(result, false); }

// Common end of an information query and a station lookup. The sink is told in both cases, so
// after a failed query it hears -1 even though a lookup may just have been started.
void CChannelWrapper::ReportInfo(int32_t result, bool secondChance) {
  const CQKPtr<CChannelWrapper> self(this);
  if (result != 0) {
    m_infoReady = false;
    if (secondChance && IsRealId(GetId()) && m_station) m_station->LookUpChannel(this);
  } else {
    // The slot can be empty here, as when another wrapper's answer is passed on to this one;
    // success then only updates the state and tells the sink.
    if (m_infoQuery) {
      CQKPtr<IChannelInformation> info;
      if (SUCCEEDED(m_infoQuery->GetResult(info.Put())) && info) AdoptInformation(info.Get());
    }
    if (m_playMark) {
      // Cleared before PlayChannel, so a call that leads back here does not start playing twice.
      // The information has been adopted by now, so the session sees the new id.
      m_playMark = false;
      if (CKernelSession* session = Session()) session->PlayChannel(this);
    }
    m_infoReady = true;
  }
  if (m_sink) m_sink->OnChannelInfo(this, result);
}

// Stores the record and, if it brings the real id, moves the wrapper to that id in the session.
// For example, a wrapper registered as "TempID000001" is removed under that name, renamed and
// registered again.
void CChannelWrapper::AdoptInformation(IChannelInformation* info) {
  if (info == nullptr) return;
  const CQKPtr<CChannelWrapper> self(this);
  // Both references keep the wrapper and the record alive through the session and sink calls
  // below, which may drop others.
  const CQKPtr<IChannelInformation> hold(info);
  std::wstring oldId;
  std::wstring newId;
  CKernelSession* session = Session();
  if (session != nullptr && BringsRealId(info, GetId(), &oldId, &newId)) {
    // Removal uses the old id and registration follows the renaming, so the order of these three
    // steps matters.
    session->RemoveChannel(oldId);
    SetId(newId.c_str());
    CChannelWrapper* q = session->RegisterChannel(this);
    if (q != nullptr && q != this) {
      // Another wrapper had the real id already: it takes the record and
      // stands for the channel from now on.
      const CQKPtr<CChannelWrapper> holdQ(q);
      q->SetInformation(info);
      session->ReplaceCurrentChannel(this, q);
      if (m_sink) m_sink->OnSuperseded(this, 0);
      // Sends the other wrapper through its own success path, so that its sink is told and a
      // pending play mark on it is honoured.
      q->OnInfoResult(0);
    }
  }
  // Reached in every case, so a superseded wrapper also keeps the record.
  SetInformation(info);
}

// A negative result means that no program is current, and *entry is then left untouched. A null
// entry asks for the index alone.
int32_t CChannelWrapper::GetCurrentProgram(ProgramEntry* entry) const {
  const int32_t index = CurrentProgramIndex(m_programs, LocalProgramNow());
  if (entry != nullptr && index >= 0) *entry = m_programs[static_cast<size_t>(index)];
  return index;
}

uint32_t CChannelWrapper::GetClientCount() {
  // 0 also stands for a count not yet known, so while a status query is held its result is tried
  // directly, without waiting for the next poll.
  if (m_clientCount == 0 && m_nowStatusQuery) {
    uint32_t count = 0;
    if (SUCCEEDED(m_nowStatusQuery->GetResult(&count))) m_clientCount = count;
  }
  return m_clientCount;
}
