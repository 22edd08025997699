// CAsyncProc: the implementation base of every getter. A getter is bound to
// its entity's core and server session, started by its caller, and then
// ticked by the thread body (through its ITimePiece, a second interface of
// the same object that QueryInterface does not answer): once the server
// session has its handshake answer the request goes out, exactly once; the
// net task carries the exchange, and on a later tick the getter reads the
// answer into its result.
//
// Every operation runs under the kernel lock (the thread body's recursive
// mutex); the tick already holds it. The answer arrives on the I/O worker
// and only completes the net task. While running, the thread body holds a
// reference to the getter, so a getter its caller released lives on until
// the exchange ends; it never calls anybody back.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "shared/iasyncproc.h"
#include "shared/ithreadbody.h"
#include "shared/pooled.h"
#include "shared/qkptr.h"
#include "stravon/core/kernel/kernellock.h"
#include "stravon/core/net/entitycore.h"
#include "stravon/core/net/headerfill.h"
#include "stravon/core/net/inettask.h"
#include "stravon/query/isessionsource.h"

template <class Kind, class Interface, class Request, class Task>
class CAsyncProc : public Interface, public ITimePiece {
 public:
  QK_COUNTED_ACROSS_INTERFACES

  using Core = typename Kind::Core;
  using Session = typename Kind::Session;
  using Source = typename Kind::Source;
  using Response = std::decay_t<decltype(std::declval<const Task&>().Answer())>;

  // Binds the getter: the entity's server session (its failure is returned
  // and the getter is to be discarded), the core and the thread body of the
  // core's global core; state 1.
  HRESULT Init(Core* core, Source* source) {
    if (core == nullptr || source == nullptr) return E_UNEXPECTED;
    CQKPtr<Session> session;
    HRESULT hr = Kind::GetSession(source, &session);
    if (FAILED(hr)) return hr;
    if (!session) return E_UNEXPECTED;
    CQKPtr<CGlobalCore> global;
    CQKPtr<IThreadBody> body;
    if (SUCCEEDED(core->GetContext(global.Put())) && global) global->GetContext(body.Put());
    if (!body) return E_UNEXPECTED;
    m_session = session;
    m_core = CQKPtr<Core>(core);
    m_source = CQKPtr<Source>(source);
    m_threadBody = body;
    m_state = ASYNCPROC_READY;
    return S_OK;
  }

  // IQKUnknown: the getter's own interface, IAsyncProcBase and IQKUnknown.
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<Interface, IAsyncProcBase>(this, iid, out);
  }

  // IAsyncProcBase
  HRESULT QueryObject(const QKIID&, void**) override { return E_NOINTERFACE; }

  HRESULT GetState(uint32_t* out) override {
    if (out == nullptr) return E_POINTER;
    CKernelLock lock(m_threadBody.Get());
    *out = m_state;
    return S_OK;
  }

  HRESULT Start() override {
    CKernelLock lock(m_threadBody.Get());
    if (m_state != ASYNCPROC_READY) return E_UNEXPECTED;
    if (!m_session || !m_threadBody) return E_UNEXPECTED;
    HRESULT hr = S_OK;
    if (!m_handshakeUse) {
      hr = m_session->AddHandshakeUse();
      if (FAILED(hr)) return hr;
      m_handshakeUse = true;
    }
    hr = m_threadBody->AddTimePiece(static_cast<ITimePiece*>(this), TIMEPIECE_EVERY_TICK);
    if (FAILED(hr)) return hr;
    hr = OnStart();
    if (FAILED(hr)) {
      // Not started: the tick has nothing to visit.
      m_threadBody->RemoveTimePiece(static_cast<ITimePiece*>(this));
      return hr;
    }
    m_state = ASYNCPROC_RUNNING;
    m_sendPending = true;
    return S_OK;
  }

  HRESULT Stop() override {
    CKernelLock lock(m_threadBody.Get());
    if (m_threadBody) m_threadBody->RemoveTimePiece(static_cast<ITimePiece*>(this));
    GiveBackHandshakeUse();
    m_sendPending = false;
    if (m_task) {
      CQKPtr<Task> task;
      task.Swap(m_task);
      task->Abort();
      m_state = ASYNCPROC_IDLE;
    }
    if (m_state != ASYNCPROC_IDLE && m_state != ASYNCPROC_FINISHED) {
      const HRESULT hr = OnStop();
      m_state = SUCCEEDED(hr) && m_state == ASYNCPROC_ANSWERED ? ASYNCPROC_FINISHED : ASYNCPROC_IDLE;
    }
    return S_OK;
  }

  HRESULT Reset() override {
    Stop();
    CKernelLock lock(m_threadBody.Get());
    OnReset();
    return S_OK;
  }

  // ITimePiece: one tick (the kernel lock is held by the caller).
  int32_t OnTimePiece(uint32_t*) override {
    if (m_state != ASYNCPROC_RUNNING) return 1;
    HRESULT hr = SendStep();
    if (SUCCEEDED(hr)) {
      hr = PollStep();
      if (SUCCEEDED(hr)) return 0;
    }
    m_state = ASYNCPROC_IDLE;
    return hr;
  }

  // For tests and diagnosis.
  bool HoldsHandshakeUse() const { return m_handshakeUse; }
  bool HasTask() const { return static_cast<bool>(m_task); }

 protected:
  CAsyncProc() = default;
  virtual ~CAsyncProc() {
    CKernelLock lock(m_threadBody.Get());
    if (m_task) m_task->Abort();
    GiveBackHandshakeUse();
  }

  // The connection to the entity's current server; E_UNEXPECTED for the
  // null end point.
  virtual HRESULT GetCommunication(IComm** out) {
    if (!m_core) return E_UNEXPECTED;
    const HRESULT hr = m_core->GetCommunication(out);
    if (FAILED(hr)) return hr;
    return *out != nullptr ? S_OK : E_UNEXPECTED;
  }
  // The member's time-out parameter, in ms.
  virtual HRESULT GetRequestTimeout(uint32_t* ms) = 0;
  // The request header from the entity core; members with a body add it.
  virtual HRESULT FillRequest(Request* request) { return FillRequestHeader(request, m_core.Get(), m_core.Get()); }
  // Validates the answer and stores the result.
  virtual HRESULT OnResponse(const Response& answer) = 0;
  virtual HRESULT OnStart() { return 1; }
  virtual HRESULT OnStop() { return 1; }
  virtual HRESULT OnReset() { return 1; }

  Core* GetCore() const { return m_core.Get(); }
  Source* GetSource() const { return m_source.Get(); }
  Session* GetSession() const { return m_session.Get(); }
  IThreadBody* GetThreadBody() const { return m_threadBody.Get(); }

 private:
  void GiveBackHandshakeUse() {
    if (!m_handshakeUse) return;
    m_handshakeUse = false;
    if (m_session) m_session->ReleaseHandshakeUse();
  }

  HRESULT SendStep() {
    if (!m_sendPending) return 1;
    CQKPtr<Session> session;
    HRESULT hr = Kind::GetSession(m_source.Get(), &session);
    if (FAILED(hr)) return hr;
    if (!session) return E_UNEXPECTED;
    bool ready = false;
    hr = session->IsReady(&ready);
    if (FAILED(hr)) return hr;
    if (!ready) return 1;
    m_sendPending = false;

    CQKPtr<IComm> comm;
    hr = GetCommunication(comm.Put());
    if (FAILED(hr)) return hr;
    uint32_t timeout = 0;
    hr = GetRequestTimeout(&timeout);
    if (FAILED(hr)) return hr;
    Request request;
    // A request whose header could not be filled is not sent.
    hr = FillRequest(&request);
    if (FAILED(hr)) return hr;
    CQKPtr<Task> task = CreatePooled<Task>();
    hr = Kind::AttachTask(task.Get(), m_core.Get(), comm.Get());
    if (FAILED(hr)) return hr;
    hr = task->SendMessage(request, Task::kCode, timeout);
    if (FAILED(hr)) {
      task->Abort();
      return hr;
    }
    m_task = task;
    return S_OK;
  }

  HRESULT PollStep() {
    if (!m_task) return 1;
    int32_t taskState = NETTASK_RUNNING;
    m_task->GetState(&taskState);
    if (taskState == NETTASK_RUNNING) return 1;
    m_threadBody->RemoveTimePiece(static_cast<ITimePiece*>(this));
    CQKPtr<Task> task;
    task.Swap(m_task);
    m_state = ASYNCPROC_IDLE;
    if (taskState != NETTASK_DONE) return E_FAIL;
    const Response& answer = task->Answer();
    if (answer.Result.Get() != 0) return E_FAIL;
    const HRESULT hr = OnResponse(answer);
    if (FAILED(hr)) return hr;
    GiveBackHandshakeUse();
    m_state = ASYNCPROC_ANSWERED;
    return S_OK;
  }

  CQKPtr<Core> m_core;
  CQKPtr<Source> m_source;
  CQKPtr<IThreadBody> m_threadBody;
  bool m_handshakeUse = false;
  CQKPtr<Session> m_session;
  uint32_t m_state = ASYNCPROC_IDLE;
  bool m_sendPending = false;
  CQKPtr<Task> m_task;
};
