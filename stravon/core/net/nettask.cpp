/*
 * Runs one exchange from attach to end. Attach stores the cores and the connection, marks the task
 * running and calls OnBegin, from which a derived task can send through SendMessage or Send. A
 * sent request waits in m_pending under its sequence number until an answer, a failure or the end
 * of the run removes it. Answers pass through OnResponse and ProcessResponse, failures through
 * EndRequest; by default both lead to Complete, which calls OnComplete and settles the state. The
 * hooks and the connection are called with m_lock free, so they can call back into the task.
 */
#include "stravon/core/net/nettask.h"

#include <utility>

#include "stravon/core/net/netlinks.h"

HRESULT CNetTask::QueryInterface(const QKIID& iid, void** out) {
  // The sink is handed to connections directly, never asked for.
  return QkQueryInterface<INetTask>(this, iid, out);
}

HRESULT CNetTask::GetCommunication(IComm** out) {
  if (out == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *out = CQKPtr<IComm>(m_comm).Detach();
  return S_OK;
}

HRESULT CNetTask::GetState(int32_t* state) {
  if (state == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *state = m_state;
  return S_OK;
}

HRESULT CNetTask::GetFinalState(int32_t* state) { return GetState(state); }

// Without an override Attach fails with this code and the task ends as NETTASK_IDLE.
HRESULT CNetTask::OnBegin() { return E_UNEXPECTED; }

HRESULT CNetTask::OnComplete(bool) { return S_FALSE; }

HRESULT CNetTask::WantsMoreResponses(IMessage*, bool* more) {
  if (more == nullptr) return E_POINTER;
  *more = false;
  return S_OK;
}

// When more answers are wanted the task keeps running and S_FALSE goes back; otherwise this answer
// ends the run with success.
HRESULT CNetTask::ProcessResponse(IMessage* reply) {
  bool more = false;
  const HRESULT hr = WantsMoreResponses(reply, &more);
  if (FAILED(hr)) {
    Complete(false);
    return hr;
  }
  if (more) return S_FALSE;
  return Complete(true);
}

// By default one failed request ends the whole run; an override that returns S_OK without calling
// Complete lets the other requests go on.
HRESULT CNetTask::OnRequestFailed(uint32_t, uint16_t) {
  Complete(false);
  return S_OK;
}

HRESULT CNetTask::Complete(bool success) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!RunningLocked()) return E_UNEXPECTED;
    // GetState keeps reporting NETTASK_RUNNING until OnComplete has returned, so an owner that
    // sees NETTASK_DONE knows the hook's work is finished. Meanwhile this flag makes Attach refuse
    // a new run.
    m_ending = true;
  }
  const HRESULT hr = OnComplete(success);
  PendingMap leftovers;
  CQKPtr<IComm> comm;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The hook can spoil a success: with success true, E_FAIL from OnComplete gives NETTASK_IDLE,
    // while the default S_FALSE still gives NETTASK_DONE.
    m_state = (success && SUCCEEDED(hr)) ? NETTASK_DONE : NETTASK_IDLE;
    m_ending = false;
    // The run is over: answers to its other requests would be ignored, so
    // the connection is told to forget them (it holds this task until then).
    leftovers.swap(m_pending);
    comm = m_comm;
  }
  if (comm)
    for (const auto& entry : leftovers) comm->CancelRequest(entry.first);
  return FAILED(hr) ? hr : S_OK;
}

// Unlike Complete, this cancels the requests before it calls OnComplete. The state stays
// NETTASK_ABORTING through the hook, which keeps Attach out until the last step sets NETTASK_IDLE.
HRESULT CNetTask::Abort() {
  PendingMap pending;
  CQKPtr<IComm> comm;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!RunningLocked()) return E_UNEXPECTED;
    // From here on answers, refusals and time-outs are ignored.
    m_state = NETTASK_ABORTING;
    pending.swap(m_pending);
    comm = m_comm;
  }
  if (comm)
    for (const auto& entry : pending) comm->CancelRequest(entry.first);
  const HRESULT hr = OnComplete(false);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_state = NETTASK_IDLE;
  }
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CNetTask::AttachStation(CStationCore* station, IComm* comm) {
  if (station == nullptr) return E_UNEXPECTED;
  CQKPtr<CGlobalCore> context;
  station->GetContext(context.Put());
  return Attach(context.Get(), station, nullptr, nullptr, comm);
}

HRESULT CNetTask::AttachChannel(CChannelCore* channel, IComm* comm) {
  if (channel == nullptr) return E_UNEXPECTED;
  CQKPtr<CGlobalCore> context;
  channel->GetContext(context.Put());
  return Attach(context.Get(), nullptr, channel, nullptr, comm);
}

HRESULT CNetTask::AttachPlayChannel(CPlayChannelCore* playChannel, IComm* comm) {
  if (playChannel == nullptr) return E_UNEXPECTED;
  CQKPtr<CChannelCore> channel;
  playChannel->GetChannelCore(channel.Put());
  // The context is reached through the channel core, so a play channel without one cannot be
  // attached.
  if (!channel) return E_UNEXPECTED;
  CQKPtr<CGlobalCore> context;
  channel->GetContext(context.Put());
  return Attach(context.Get(), nullptr, channel.Get(), playChannel, comm);
}

HRESULT CNetTask::Attach(CGlobalCore* context, CStationCore* station, CChannelCore* channel,
                         CPlayChannelCore* playChannel, IComm* comm) {
  // References are taken before the lock, and the previous objects, swapped into these locals, are
  // released after it. A refused attach just drops the new references again.
  CQKPtr<CGlobalCore> newContext(context);
  CQKPtr<CStationCore> newStation(station);
  CQKPtr<CChannelCore> newChannel(channel);
  CQKPtr<CPlayChannelCore> newPlayChannel(playChannel);
  CQKPtr<IComm> newComm(comm);
  PendingMap leftovers;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // A running task keeps its run: re-attaching it would orphan its
    // pending requests and let its end be reported twice.
    if (m_state == NETTASK_RUNNING || m_state == NETTASK_ABORTING || m_ending) return E_UNEXPECTED;
    m_context.Swap(newContext);
    m_station.Swap(newStation);
    m_channel.Swap(newChannel);
    m_playChannel.Swap(newPlayChannel);
    m_comm.Swap(newComm);
    // Requests of the previous run still in flight belong to it: forgotten
    // here so their late answers cannot reach the new run.
    leftovers.swap(m_pending);
    // Set before OnBegin, because an answer may arrive while OnBegin is still sending, and
    // OnResponse drops answers to a task that is not running.
    m_state = NETTASK_RUNNING;
  }
  // newComm now holds the previous connection.
  if (newComm)
    for (const auto& entry : leftovers) newComm->CancelRequest(entry.first);

  const HRESULT hr = OnBegin();
  if (FAILED(hr)) {
    // This also cancels what OnBegin had sent before it failed; if the run has already ended it
    // changes nothing.
    Complete(false);
    return hr;
  }
  return S_OK;
}

// Nothing is recorded as pending before Send, so a failure while the message is being built needs
// no clean-up.
HRESULT CNetTask::SendMessage(const CMsgRecord& record, uint16_t code, uint32_t timeoutMs) {
  CQKPtr<IMessage> msg;
  HRESULT hr = NetCreateMessage(msg.Put());
  if (FAILED(hr)) return hr;
  if (!msg) return E_UNEXPECTED;
  hr = msg->SetCode(code);
  if (FAILED(hr)) return hr;
  CQKPtr<IBufferBuilder> body;
  hr = msg->GetBufferBuilder(body.Put());
  if (FAILED(hr)) return hr;
  if (!body || !record.WriteTo(body.Get())) return E_FAIL;
  hr = msg->Finalize();
  if (FAILED(hr)) return hr;
  return Send(msg.Get(), timeoutMs);
}

HRESULT CNetTask::Send(IMessage* request, uint32_t timeoutMs) {
  if (request == nullptr) return E_POINTER;
  uint32_t sequence = 0;
  uint16_t code = 0;
  HRESULT hr = request->GetSequence(&sequence);
  if (FAILED(hr)) return hr;
  hr = request->GetCode(&code);
  if (FAILED(hr)) return hr;

  CQKPtr<IComm> comm;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // A number that is already waiting is refused, since m_pending keeps one code per number and
    // two answers under it could not be told apart.
    if (m_pending.count(sequence) != 0) return E_UNEXPECTED;
    if (!m_comm) return E_UNEXPECTED;
    // Recorded before the connection has it, so an immediate answer finds it.
    m_pending.emplace(sequence, code);
    comm = m_comm;
  }
  hr = comm->SendRequest(request, static_cast<IResponseSink2*>(this), timeoutMs);
  if (FAILED(hr)) {
    // The request was not taken, so its entry must go, or the number would stay in m_pending
    // waiting for an answer that is not due.
    ErasePending(sequence);
    return hr;
  }
  // A missing entry alone does not show an abort, since an immediate answer also removes it while
  // the task runs on. Only when the run is over as well is the request cancelled here, and the
  // call still returns S_OK.
  bool cancelled = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // An abort that ran while the request was being handed over could not
    // cancel it yet.
    cancelled = m_pending.count(sequence) == 0 && m_state != NETTASK_RUNNING;
  }
  if (cancelled) comm->CancelRequest(sequence);
  return S_OK;
}

void CNetTask::ErasePending(uint32_t sequence) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_pending.erase(sequence);
}

HRESULT CNetTask::OnResponse(IComm*, IMessage* reply, bool* keepPending) {
  if (reply == nullptr) return E_POINTER;
  uint32_t sequence = 0;
  // An answer without a readable number, after the end of the run or for a request that is not
  // waiting is dropped with S_FALSE, and *keepPending is left untouched.
  if (FAILED(reply->GetSequence(&sequence))) return S_FALSE;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!RunningLocked() || m_pending.count(sequence) == 0) return S_FALSE;
  }
  // The entry stays in m_pending during processing, because ReadAnswer looks the number up there
  // to compare the codes.
  HRESULT hr = ProcessResponse(reply);
  if (FAILED(hr)) {
    ErasePending(sequence);
    Complete(false);
    return hr;
  }
  bool keep = false;
  // With the default ProcessResponse this is the second call for the same reply, so an override
  // that counts answers would count this one twice.
  hr = WantsMoreResponses(reply, &keep);
  if (FAILED(hr)) {
    ErasePending(sequence);
    Complete(false);
    return hr;
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // A task that has ended waits for nothing more.
    if (!RunningLocked()) keep = false;
    // If Complete has already emptied m_pending, the erase finds nothing and changes nothing.
    if (!keep) m_pending.erase(sequence);
  }
  if (keepPending != nullptr) *keepPending = keep;
  return S_OK;
}

// The common path for refusals, time-outs and aborted requests. The entry is removed before the
// hook runs, so a second report for the same number returns S_FALSE and Complete does not cancel a
// request that has already ended.
HRESULT CNetTask::EndRequest(uint32_t sequence) {
  uint16_t code = 0;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!RunningLocked()) return S_FALSE;
    auto it = m_pending.find(sequence);
    if (it == m_pending.end()) return S_FALSE;
    code = it->second;
    m_pending.erase(it);
  }
  const HRESULT hr = OnRequestFailed(sequence, code);
  if (SUCCEEDED(hr)) return S_OK;
  Complete(false);
  return hr;
}

HRESULT CNetTask::OnRejected(IComm*, uint32_t sequence, int32_t) { return EndRequest(sequence); }

HRESULT CNetTask::OnTimeout(IComm*, uint32_t sequence) { return EndRequest(sequence); }

HRESULT CNetTask::OnAborted(IComm*, uint32_t sequence, int32_t) { return EndRequest(sequence); }

HRESULT CNetTask::ReadAnswer(IMessage* reply, CMsgRecord* response) {
  if (reply == nullptr || response == nullptr) return E_POINTER;
  if (!reply->IsReply()) return E_UNEXPECTED;
  uint32_t sequence = 0;
  uint16_t code = 0;
  if (FAILED(reply->GetSequence(&sequence)) || FAILED(reply->GetCode(&code))) return E_UNEXPECTED;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_pending.find(sequence);
    // The number alone is not enough: if request 7 was sent with code 20, a reply numbered 7 with
    // code 21 is refused.
    if (it == m_pending.end() || it->second != code) return E_UNEXPECTED;
  }
  CQKPtr<IBufferBuilder> body;
  if (FAILED(reply->GetBufferBuilder(body.Put())) || !body) return E_FAIL;
  const uint8_t* data = body->GetData();
  const uint32_t size = body->GetSize();
  // A null pointer passes only with size 0, as an empty body.
  if (data == nullptr && size != 0) return E_FAIL;
  if (!response->ReadFrom(data, data + size)) return E_FAIL;
  // Done while body still holds the bytes that were just read.
  response->DetachAll();
  return S_OK;
}

// This getter and the three after it return a reference of their own, so the core stays alive for
// the caller even if a later Attach replaces the member.
CQKPtr<CGlobalCore> CNetTask::GetContextCore() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_context;
}

CQKPtr<CStationCore> CNetTask::GetStationCore() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_station;
}

CQKPtr<CChannelCore> CNetTask::GetChannelCore() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_channel;
}

CQKPtr<CPlayChannelCore> CNetTask::GetPlayChannelCore() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_playChannel;
}

// A snapshot: with other threads at work the count can change as soon as the lock is left.
size_t CNetTask::PendingCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_pending.size();
}
