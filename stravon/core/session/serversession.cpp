/*
 * Keeps a station's or channel's handshake and dirty-ID answers fresh by polling from the thread
 * body's tick. Attach registers the tick, a held use makes requests due, OnTick sends what is due
 * and collects what has finished, and Close undoes it all. A set task pointer means a request in
 * flight; a stored answer means an attempt has ended, with a non-zero Result marking failure. The
 * core's session values follow the handshake answer: set from a good one and cleared whenever it
 * is reset or forgotten.
 */
#include "stravon/core/session/serversession.h"

#include <type_traits>

#include "platform/win32/tick.h"
#include "shared/pooled.h"
#include "stravon/core/heartbeat/heartbeatfill.h"
#include "stravon/core/heartbeat/localaddresses.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/core/net/headerfill.h"

namespace {

// Read anew for each request, so a changed parameter applies from the next one on.
uint32_t RelaxTimeout() { return static_cast<uint32_t>(g_kernParameters.RequestTimeout_WithRelaxComm.Get()); }

// A tick to store as "answered at": 0 stands for "never" and 0xFFFFFFFF
// for "unset", so a tick that happens to be either is stored one step off.
uint32_t StoredNow() {
  uint32_t now = GetTickCount();
  if (now == 0) now = 1;
  if (now == 0xFFFFFFFFu) now = 0xFFFFFFFEu;
  return now;
}

// The thread body of the core's global core.
CQKPtr<IThreadBody> ThreadBodyOf(CEntityCore* core) {
  // Null when any step fails, which Attach turns into E_UNEXPECTED.
  CQKPtr<CGlobalCore> global;
  CQKPtr<IThreadBody> body;
  if (core != nullptr && SUCCEEDED(core->GetContext(global.Put())) && global) global->GetContext(body.Put());
  return body;
}

// The request header, and the addresses record where the request has one
// (the handshakes).
template <class Request>
HRESULT BuildRequest(Request* request, CEntityCore* core, IComm* comm) {
  // The core stands in both roles here, and the Collect methods must validate with the same pair
  // for the echo to match.
  const HRESULT hr = FillRequestHeader(request, core, core);
  if (FAILED(hr)) return hr;
  // Decided at compile time, so the dirty-ID requests need no LocalAddresses member.
  if constexpr (std::is_base_of_v<CServerHandshakeRequest, Request>)
    return RefreshHeartbeatAddresses(&request->LocalAddresses, comm);
  return S_OK;
}

// Gets the core's connection, builds `Request`, makes a task of class
// `Task`, attaches and sends. The running task on success.
template <class Kind, class Task, class Request>
HRESULT BeginTask(typename Kind::Core* core, CQKPtr<Task>* out) {
  CQKPtr<IComm> comm;
  HRESULT hr = core->GetCommunication(comm.Put());
  if (FAILED(hr)) return hr;
  if (!comm) return E_UNEXPECTED;
  Request request;
  hr = BuildRequest(&request, core, comm.Get());
  if (FAILED(hr)) return hr;
  CQKPtr<Task> task = CreatePooled<Task>();
  hr = Kind::AttachTask(task.Get(), core, comm.Get());
  if (FAILED(hr)) return hr;
  hr = task->SendMessage(request, Task::kCode, RelaxTimeout());
  if (FAILED(hr)) {
    // The task is already attached when sending fails, so it is ended explicitly and not just
    // dropped; *out stays unset.
    task->Abort();
    return hr;
  }
  *out = task;
  return S_OK;
}

}  // namespace

template <class Kind>
CServerSession<Kind>::~CServerSession() {
  if (m_handshakeTask) m_handshakeTask->Abort();
  if (m_dirtyIdTask) m_dirtyIdTask->Abort();
}

template <class Kind>
HRESULT CServerSession<Kind>::QueryInterface(const QKIID& iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (!IsEqualQKIID(iid, IQKUnknown::Iid())) return E_NOINTERFACE;
  *out = static_cast<IQKUnknown*>(this);
  AddRef();
  return S_OK;
}

template <class Kind>
HRESULT CServerSession<Kind>::AddHandshakeUse() {
  ++m_handshakeUses;
  return S_OK;
}

template <class Kind>
HRESULT CServerSession<Kind>::ReleaseHandshakeUse() {
  if (m_handshakeUses == 0) return E_UNEXPECTED;
  // With two holders the first release only counts 2 down to 1; the task and the answer last until
  // the second.
  if (--m_handshakeUses == 0) ForgetHandshake();
  return S_OK;
}

template <class Kind>
HRESULT CServerSession<Kind>::AddDirtyIdUse() {
  ++m_dirtyIdUses;
  return S_OK;
}

template <class Kind>
HRESULT CServerSession<Kind>::ReleaseDirtyIdUse() {
  if (m_dirtyIdUses == 0) return E_UNEXPECTED;
  if (--m_dirtyIdUses == 0) ForgetDirtyIds();
  return S_OK;
}

template <class Kind>
void CServerSession<Kind>::ForgetHandshake() {
  CQKPtr<HandshakeTask> task;
  // The member is emptied before Abort runs, so the session already counts as having no handshake
  // in flight.
  task.Swap(m_handshakeTask);
  if (task) task->Abort();
  const bool hadAnswer = static_cast<bool>(m_handshakeAnswer);
  m_handshakeAnswer.reset();
  // Session values are set only together with a stored answer, so without one this session has put
  // nothing into the core.
  if (hadAnswer && m_core) m_core->ClearSessionValues();
}

template <class Kind>
void CServerSession<Kind>::ForgetDirtyIds() {
  CQKPtr<DirtyIdTask> task;
  task.Swap(m_dirtyIdTask);
  if (task) task->Abort();
  m_dirtyIdAnswer.reset();
}

template <class Kind>
HRESULT CServerSession<Kind>::IsReady(bool* ready) {
  if (ready == nullptr) return E_POINTER;
  *ready = false;
  if (m_handshakeUses == 0) return E_UNEXPECTED;
  if (!m_handshakeAnswer) return S_FALSE;
  *ready = true;
  // An attempt that failed locally leaves the default Result 0xFFFFFFFF, so it reads as ready with
  // E_FAIL just like a refusal.
  return m_handshakeAnswer->Result.Get() != 0 ? E_FAIL : S_OK;
}

template <class Kind>
HRESULT CServerSession<Kind>::CopyHandshake(HandshakeResponse* record) {
  if (record == nullptr) return E_POINTER;
  if (!m_handshakeAnswer) return E_UNEXPECTED;
  if (!CopyMessageRecord(*m_handshakeAnswer, record)) return E_FAIL;
  return m_handshakeAnswer->Result.Get() != 0 ? E_FAIL : S_OK;
}

template <class Kind>
HRESULT CServerSession<Kind>::Attach(Core* core) {
  if (core == nullptr) return E_UNEXPECTED;
  if (m_core.Get() == core) return S_FALSE;
  // Moving to another core drops the uses as well as the answers, so users must take theirs again
  // afterwards. Attaching the same core returned above and keeps everything.
  Close();
  if (m_core) return E_UNEXPECTED;
  CQKPtr<IThreadBody> body = ThreadBodyOf(core);
  if (!body) return E_UNEXPECTED;
  const HRESULT hr = body->AddTimePiece(this, TIMEPIECE_SLOW);
  if (FAILED(hr)) return hr;
  // Stored only after the registration succeeded, so a failure leaves the session unbound with
  // nothing to undo.
  m_threadBody = body;
  m_core = CQKPtr<Core>(core);
  return S_OK;
}

template <class Kind>
HRESULT CServerSession<Kind>::Close() {
  if (!m_core) return S_FALSE;
  m_handshakeUses = 0;
  // Must run while m_core is still set, because it clears the core's session values; letting the
  // core go first would leave them behind.
  ForgetHandshake();
  m_handshakeTick = 0;
  m_dirtyIdUses = 0;
  ForgetDirtyIds();
  m_dirtyIdTick = 0;
  CQKPtr<IThreadBody> body;
  body.Swap(m_threadBody);
  if (body) body->RemoveTimePiece(this);
  CQKPtr<Core> core;
  core.Swap(m_core);
  return S_OK;
}

template <class Kind>
int32_t CServerSession<Kind>::OnTimePiece(uint32_t*) {
  OnTick();
  return 0;
}

template <class Kind>
bool CServerSession<Kind>::HandshakeDue() const {
  if (m_handshakeUses == 0 || m_handshakeTask) return false;
  if (!m_handshakeAnswer) return true;
  // The tick moves only on a good answer. After a failed repeat the old time still counts as
  // elapsed, so the next tick tries again without waiting a whole interval.
  return IsTimeElapsed(m_handshakeTick,
                       static_cast<uint32_t>(g_kernParameters.ProtocolInterval_Handshake.Get()));
}

template <class Kind>
bool CServerSession<Kind>::DirtyIdDue() const {
  if (m_dirtyIdUses == 0 || m_dirtyIdTask) return false;
  if (!m_dirtyIdAnswer) return true;
  return IsTimeElapsed(m_dirtyIdTick, static_cast<uint32_t>(g_kernParameters.ProtocolInterval_QueryDirtyIDs.Get()));
}

template <class Kind>
void CServerSession<Kind>::ResetHandshakeAnswer() {
  if (m_handshakeAnswer)
    m_handshakeAnswer->ResetAll();
  else
    m_handshakeAnswer = std::make_unique<HandshakeResponse>();
  // Later requests take their session from the core and must not go on carrying one whose
  // handshake has been dropped.
  if (m_core) m_core->ClearSessionValues();
}

template <class Kind>
void CServerSession<Kind>::ResetDirtyIdAnswer() {
  if (m_dirtyIdAnswer)
    m_dirtyIdAnswer->ResetAll();
  else
    m_dirtyIdAnswer = std::make_unique<DirtyIdResponse>();
}

template <class Kind>
void CServerSession<Kind>::SendHandshake() {
  CQKPtr<HandshakeTask> task;
  // The extra parentheses keep the FAILED macro from splitting the template arguments at their
  // commas. A request that could not be started is recorded as a failed answer, so users waiting
  // on IsReady see E_FAIL instead of waiting on.
  if (FAILED((BeginTask<Kind, HandshakeTask, typename Kind::HandshakeRequest>(m_core.Get(), &task)))) {
    ResetHandshakeAnswer();
    return;
  }
  m_handshakeTask = task;
}

template <class Kind>
void CServerSession<Kind>::SendDirtyIdQuery() {
  CQKPtr<DirtyIdTask> task;
  if (FAILED((BeginTask<Kind, DirtyIdTask, typename Kind::DirtyIdRequest>(m_core.Get(), &task)))) {
    ResetDirtyIdAnswer();
    return;
  }
  m_dirtyIdTask = task;
}

template <class Kind>
void CServerSession<Kind>::CollectHandshake() {
  int32_t state = NETTASK_RUNNING;
  // Neither state is final, so the task is kept and looked at again on the next tick; an
  // unreadable state is treated the same way.
  if (FAILED(m_handshakeTask->GetState(&state)) || state == NETTASK_RUNNING || state == NETTASK_ABORTING) return;
  CQKPtr<HandshakeTask> task;
  task.Swap(m_handshakeTask);
  // Done before the outcome is looked at, so every early return below leaves a failed answer and
  // no session values, even if the previous handshake was good.
  ResetHandshakeAnswer();
  if (state != NETTASK_DONE) return;
  const HandshakeResponse& answer = task->Answer();
  // The session is not checked, since this answer is what brings it and the core's values were
  // just cleared. A server result such as 7 also returns here, so the stored Result stays
  // 0xFFFFFFFF and not 7.
  if (ValidateResponseHeader(&answer, m_core.Get(), m_core.Get(), false) != S_OK) return;
  if (!CopyMessageRecord(answer, m_handshakeAnswer.get())) {
    // A failed copy may have filled some members already, perhaps a Result of 0, so the record
    // goes back to its defaults.
    m_handshakeAnswer->ResetAll();
    return;
  }
  m_handshakeTick = StoredNow();
  m_core->SetSessionValues(m_handshakeAnswer->SessionText.GetText(), m_handshakeAnswer->SessionNumber.Get());
}

template <class Kind>
void CServerSession<Kind>::CollectDirtyIds() {
  int32_t state = NETTASK_RUNNING;
  if (FAILED(m_dirtyIdTask->GetState(&state)) || state == NETTASK_RUNNING || state == NETTASK_ABORTING) return;
  CQKPtr<DirtyIdTask> task;
  task.Swap(m_dirtyIdTask);
  ResetDirtyIdAnswer();
  if (state != NETTASK_DONE) return;
  const DirtyIdResponse& answer = task->Answer();
  // Here the session is checked, against the values the core holds now. If a new handshake changed
  // them while the query was under way, the answer is refused and the default one stays.
  if (ValidateResponseHeader(&answer, m_core.Get(), m_core.Get(), true) != S_OK) return;
  if (!CopyMessageRecord(answer, m_dirtyIdAnswer.get())) {
    m_dirtyIdAnswer->ResetAll();
    return;
  }
  m_dirtyIdTick = StoredNow();
}

// Sending comes before collecting, so a task that finished since the last tick is stored now and
// any repeat waits for a later tick. The dirty-ID query does not wait for a handshake; each
// depends only on its own uses, task and answer.
template <class Kind>
HRESULT CServerSession<Kind>::OnTick() {
  if (!m_core) return S_OK;
  if (HandshakeDue()) SendHandshake();
  if (DirtyIdDue()) SendDirtyIdQuery();
  if (m_handshakeTask) CollectHandshake();
  if (m_dirtyIdTask) CollectDirtyIds();
  return S_OK;
}

// The member templates are defined in this source file, so both kinds are instantiated here for
// other sources to link against.
template class CServerSession<StationSessionKind>;
template class CServerSession<ChannelSessionKind>;

HRESULT CreateStationSession(CQKPtr<CStationSession>* out) {
  if (out == nullptr) return E_POINTER;
  *out = CreatePooled<CStationSession>();
  return S_OK;
}

HRESULT CreateChannelSession(CQKPtr<CChannelSession>* out) {
  if (out == nullptr) return E_POINTER;
  *out = CreatePooled<CChannelSession>();
  return S_OK;
}

bool IsBehindNat(CChannelSession* session) {
  if (session == nullptr) return true;
  CChannelHandshakeResponse answer;
  // A failed handshake also fills the copy but returns E_FAIL, so its observed address is never
  // used.
  if (session->CopyHandshake(&answer) != S_OK) return true;
  // If the server saw an address that this machine owns, nothing translated it on the way.
  return !IsLocalAddress(answer.ObservedAddress.Address.Get());
}
