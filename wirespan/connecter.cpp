/*
 * Ties the process-wide engine to one connecter's own connections and listeners. Start brings up
 * the engine and then a new timer processor, whose cycles pass through CTimerTarget to the comm
 * manager and from there to the connections. Connecting, listening and creating messages fetch the
 * engine's managers at each call and give E_POINTER while there are none. Stop ends this
 * connecter's timers and listeners but leaves the engine running, since other connecters may share
 * it.
 */
#include "wirespan/connecter.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/winsock.h"
#include "shared/pooled.h"
#include "wirespan/engine.h"
#include "wirespan/sock.h"

// The timers' target: the connecter's comm manager. It counts the cycles.
class CConnecter::CTimerTarget : public ITimerSink {
 public:
  explicit CTimerTarget(CCommManager* comms) : m_comms(comms) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ITimerSink>(this, iid, out);
  }
  HRESULT OnTimer(uint32_t timerId) override {
    // Counted before the broadcast, so a cycle shows in TimerRuns even when there is no connection
    // to reach.
    if (timerId == TIMER_EXPIRY) ++expiryRuns;
    if (timerId == TIMER_IDLE) ++idleRuns;
    return m_comms->Broadcast(static_cast<int32_t>(timerId), 0);
  }
  std::atomic<uint64_t> expiryRuns{0}, idleRuns{0};

 protected:
  virtual ~CTimerTarget() = default;

 private:
  // Holds the comm manager and not the connecter: a reference back to the connecter would keep it
  // alive for as long as a timer runs.
  CQKPtr<CCommManager> m_comms;
};

CConnecter::CConnecter() : m_comms(CreatePooled<CCommManager>()) {
  WSADATA data;
  // Winsock counts its startups per process; the WSACleanup in the destructor balances this one.
  WSAStartup(MAKEWORD(2, 2), &data);
  m_timerTarget = CreatePooled<CTimerTarget>(m_comms.Get());
}

CConnecter::~CConnecter() {
  // Stop comes first so that the timers lose their target and the listeners are closed before the
  // comm manager is cleared.
  Stop();
  m_comms->Clear();
  WSACleanup();
}

HRESULT CConnecter::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IConnecter, ITimerSink>(this, iid, out);
}

bool CConnecter::IsStarted() {
  std::lock_guard<std::mutex> hold(m_lock);
  // m_started alone is not enough, because the engine can be stopped without this connecter being
  // told. The first engine start makes generation 1, its stop 2 and the next start 3, so a
  // connecter that recorded 1 reads as not started and its next Start makes new timers.
  return m_started && m_engineGeneration == CEngine::Instance().Generation();
}

size_t CConnecter::ListenerCount() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_listeners.size();
}

uint64_t CConnecter::TimerRuns(uint32_t timerId) {
  auto* target = static_cast<CTimerTarget*>(m_timerTarget.Get());
  return timerId == TIMER_EXPIRY ? target->expiryRuns.load() : timerId == TIMER_IDLE ? target->idleRuns.load() : 0;
}

// ---- start and stop

CQKPtr<CTimerProcessor> CConnecter::StartTimers() {
  // A new timer processor each time: the one of an earlier start ends its
  // timers at their next cycle, so a Stop and Start never doubles them.
  CQKPtr<CTimerProcessor> timers = CreatePooled<CTimerProcessor>();
  timers->SetTarget(m_timerTarget.Get());
  CQKPtr<CMessageManager> messages = CEngine::Instance().GetManagers().messages;
  // The engine may have been stopped since Start called it; the processor then comes back without
  // timers.
  if (!messages) return timers;
  timers->StartTimer(messages.Get(), TIMER_EXPIRY, TIMER_EXPIRY_PERIOD);
  timers->StartTimer(messages.Get(), TIMER_IDLE, TIMER_IDLE_PERIOD);
  return timers;
}

HRESULT CConnecter::Start(int32_t workerCount) {
  if (workerCount < 1) return E_INVALIDARG;
  if (IsStarted()) return S_OK;
  // The engine must run before StartTimers, which needs its message manager. An engine already
  // running with another worker count answers -1, which is passed on with nothing changed here.
  const HRESULT hr = CEngine::Instance().Start(workerCount);
  if (hr != S_OK) return hr;
  CQKPtr<CTimerProcessor> timers = StartTimers();
  CQKPtr<CTimerProcessor> old;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    old = std::exchange(m_timers, std::move(timers));
    m_started = true;
    m_engineGeneration = CEngine::Instance().Generation();
  }
  // After an engine restart the earlier processor may still be held here. Taking its target away
  // keeps its timers from reaching the connections alongside the new ones.
  if (old) old->SetTarget(nullptr);
  return S_OK;
}

HRESULT CConnecter::Stop() {
  CQKPtr<CTimerProcessor> timers;
  std::map<uint16_t, CQKPtr<CListener>> listeners;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // A repeated Stop, or one before any Start, finds nothing to end. Listeners are checked too,
    // since CreateListener does not ask whether this connecter was started.
    if (!m_started && m_listeners.empty() && !m_timers) return S_OK;
    timers = std::move(m_timers);
    // Both are moved out under the lock and ended after it, so the closes and the wait below do
    // not block other callers of the connecter.
    listeners.swap(m_listeners);
    m_started = false;
  }
  if (timers) timers->SetTarget(nullptr);  // both timers end at their next cycle
  for (auto& [port, listener] : listeners) listener->Close();
  // The closed listeners' accepts end on the workers; wait for them a
  // little (not for ever: a stopped engine completes nothing).
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kListenerSettleMs);
  // All listeners share one deadline: if the first uses up 1500 of the 2000 ms, 500 ms remain for
  // the rest. Accepts still pending after that are left to end by themselves.
  for (auto& [port, listener] : listeners) {
    while (listener->PendingCount() != 0 && CEngine::Instance().IsRunning() &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return S_OK;
}

HRESULT CConnecter::SetSockSettings(int32_t mode, const IpEndPoint& endPoint, const wchar_t* text1,
                                    const wchar_t* text2) {
  CQKPtr<CSockManager> socks = CEngine::Instance().GetManagers().socks;
  if (!socks) return E_POINTER;
  return socks->SetSettings(mode, endPoint, text1, text2);
}

HRESULT CConnecter::SetTickSink(ITickSink* sink, uint32_t periodMs) {
  return CEngine::Instance().SetTickSink(sink, periodMs);
}

HRESULT CConnecter::OnTimer(uint32_t timerId) { return m_timerTarget->OnTimer(timerId); }

// ---- connections and listeners

HRESULT CConnecter::Connect(const IpEndPoint& target, ICommEvent* events, IComm** comm, uint16_t version,
                            uint16_t minVersion) {
  return CreateConnection(target, events, comm, version, minVersion);
}

// Takes a processor, a connection and a sock from their managers, links them and starts the
// connect. S_OK means only that the connect was started. On failure after the first check *comm is
// null.
HRESULT CConnecter::CreateConnection(const IpEndPoint& target, ICommEvent* events, IComm** comm, uint16_t version,
                                     uint16_t minVersion) {
  if (comm == nullptr) return E_POINTER;
  *comm = nullptr;
  CEngine::Managers m = CEngine::Instance().GetManagers();
  if (!m.socks || !m.messages || !m.processors) return E_POINTER;
  CQKPtr<IProcessor> processor;
  CQKPtr<IComm> newComm;
  CQKPtr<ISock> sock;
  HRESULT hr = m.processors->GetObject(IProcessor::Iid(), processor.PutVoid());
  if (SUCCEEDED(hr)) hr = m_comms->GetObject(IComm::Iid(), newComm.PutVoid());
  if (SUCCEEDED(hr)) hr = m.socks->GetObject(ISock::Iid(), sock.PutVoid());
  if (FAILED(hr)) return hr;
  CComm* c = static_cast<CComm*>(newComm.Get());
  // All links are made before Connect, because its completion is handled on a worker and may come
  // before Connect returns here.
  CQKPtr<IProcessorLink> link = processor.Query<IProcessorLink>();
  link->SetComm(newComm.Get());
  link->SetEventSink(events);
  sock->SetProcessor(processor.Get());
  sock->SetMessageFactory(m.messages.Get());
  processor->SetSock(sock.Get());
  c->SetTransport(sock.Get());
  c->SetVersionPair(version, minVersion);
  hr = sock->Connect(target);
  if (FAILED(hr)) {
    // Nothing was started: the links are cut so that sock, processor and
    // connection all go back to their managers.
    UnlinkConnection(sock.Get(), processor.Get());
    return hr;
  }
  *comm = newComm.Detach();
  return S_OK;
}

HRESULT CConnecter::Listen(const IpEndPoint& entry, ICommEvent* events, IpEndPoint* bound, uint16_t version,
                           uint16_t minVersion) {
  return CreateListener(entry, events, bound, version, minVersion);
}

HRESULT CConnecter::CreateListener(const IpEndPoint& entry, ICommEvent* events, IpEndPoint* bound,
                                   uint16_t version, uint16_t minVersion) {
  CEngine::Managers m = CEngine::Instance().GetManagers();
  if (!m.socks || !m.messages || !m.processors) return E_POINTER;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // An early refusal that saves opening a socket. Port 0 lets the system choose, so there is no
    // port to compare until Open has filled in `chosen`.
    if (entry.port != 0 && m_listeners.count(entry.port) != 0) return E_FAIL;
  }
  CQKPtr<CListener> listener = CreatePooled<CListener>();
  IpEndPoint chosen{0, 0};
  HRESULT hr = listener->Open(entry, events, m_comms.Get(), m.socks.Get(), m.processors.Get(), m.messages.Get(),
                              version, minVersion, &chosen);
  if (FAILED(hr)) return E_FAIL;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // The lock was free during Open, so another call may have entered the same port meanwhile. The
    // check and the insert share one hold of the lock; the loser closes its listener and fails.
    if (m_listeners.count(chosen.port) == 0) {
      m_listeners.emplace(chosen.port, listener);
      if (bound != nullptr) *bound = chosen;
      return S_OK;
    }
  }
  listener->Close();
  return E_FAIL;
}

HRESULT CConnecter::StopListen(const IpEndPoint& entry) {
  CQKPtr<CListener> listener;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Only the port is compared, so the address in `entry` plays no part.
    auto it = m_listeners.find(entry.port);
    if (it == m_listeners.end()) return S_FALSE;
    listener = std::move(it->second);
    m_listeners.erase(it);
  }
  listener->Close();
  return S_OK;
}

// ---- messages

HRESULT CConnecter::CreateMessage(IMessage** out) {
  if (out == nullptr) return E_POINTER;
  CQKPtr<CMessageManager> messages = CEngine::Instance().GetMessageManager();
  if (!messages) return E_POINTER;
  return messages->GetObject(IMessage::Iid(), reinterpret_cast<void**>(out));
}

HRESULT CConnecter::CreateReply(IMessage* request, IMessage** reply) {
  if (request == nullptr || reply == nullptr) return E_POINTER;
  // The copy below reads a whole header from the request, so a shorter message is refused before
  // anything is created.
  if (request->GetTotalLength() < MESSAGE_HEADER_SIZE) return E_INVALIDARG;
  CQKPtr<IMessage> m;
  HRESULT hr = CreateMessage(m.Put());
  if (FAILED(hr)) return hr;
  // The copied header brings the request's sequence along, by which the other side's OnReply finds
  // its pending entry. The setters below then mark the copy as a reply with status OK.
  std::memcpy(m->GetRawData(), request->GetRawData(), MESSAGE_HEADER_SIZE);
  uint16_t code = 0;
  int32_t kind = 0;
  request->GetCode(&code);
  request->GetKind(&kind);
  m->SetCode(code);
  m->SetKind(static_cast<uint8_t>(kind));
  m->SetStatus(MESSAGE_STATUS_OK);
  m->SetReply(1);
  *reply = m.Detach();
  return S_OK;
}

HRESULT CConnecter::CreateBufferBuilder(IBufferBuilder** out) {
  if (out == nullptr) return E_POINTER;
  CQKPtr<IMessage> m;
  HRESULT hr = CreateMessage(m.Put());
  if (FAILED(hr)) return hr;
  return m->GetBufferBuilder(out);
}
