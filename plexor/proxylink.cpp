/*
 * Keeps one outgoing connection going and relays between the host and the transport. Open fixes
 * the target, tries once on the caller's thread and starts the runner, which repeats TryConnect.
 * SendRequest names this link as the response sink, so answers come back through OnResponse or
 * Status and go on to the callback. Close stops the runner before it takes the connection away,
 * and counts itself in m_closes so that an attempt still under way can tell that its result is no
 * longer wanted.
 */
#include "plexor/proxylink.h"

#include <utility>

#include "plexor/flatdictionary.h"
#include "plexor/plexorconnecter.h"
#include "plexor/propertytext.h"
#include "tessory/common/stringdictionary.h"

namespace {

// The record carries the bare connection pointer. If the end point can't be read, the address
// keeps its value from kEmptyPeerInfo and the event is still delivered.
PeerInfo PeerOf(IComm* comm) {
  PeerInfo peer = kEmptyPeerInfo;
  peer.comm = comm;
  IpEndPoint at = kNullIpEndPoint;
  if (comm != nullptr && SUCCEEDED(comm->GetPeerEndPoint(&at))) peer.address = at.address;
  return peer;
}

}  // namespace

CProxyLink::CProxyLink() : m_endPoint(kNullModeEndPoint) {}

CProxyLink::~CProxyLink() { Close(); }

// Like the object the host holds, the link answers no interface of its own
// beyond IQKUnknown: nobody reaches the host's object through it.
HRESULT CProxyLink::QueryInterface(const QKIID& iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  if (!IsEqualQKIID(iid, IQKUnknown::Iid())) return E_NOINTERFACE;
  AddRef();
  *out = static_cast<IQKUnknown*>(static_cast<ICommEvent*>(this));
  return S_OK;
}

void CProxyLink::Shutdown() { Close(); }

// What the proxy passes on

HRESULT CProxyLink::SetEndPoint(const ModeEndPoint* endPoint) {
  if (endPoint == nullptr) return E_INVALIDARG;
  m_endPoint = *endPoint;
  return S_OK;
}

HRESULT CProxyLink::Open() {
  if (m_endPoint.mode != EPM_TCP || m_runner.IsRunning()) return E_UNEXPECTED;
  Close();
  // Written while the runner is stopped and before it starts, because TryConnect reads m_target
  // without a lock.
  m_target = IpEndPoint{m_endPoint.address, m_endPoint.port};
  // A failure here isn't reported: Open succeeds once the runner has started, and later ticks try
  // again. With no callback set yet, this attempt does nothing.
  TryConnect();
  HRESULT hr = E_FAIL;
  try {
    hr = m_runner.Start(0, [this] { TryConnect(); }, kReconnectIntervalMs, 500);
  } catch (...) {
    hr = E_FAIL;
  }
  if (FAILED(hr)) {
    Close();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CProxyLink::Close() {
  // Stopped before the connection is taken, or a later tick could find m_comm empty and connect
  // again behind the close.
  m_runner.Stop();
  CQKPtr<IComm> comm;
  {
    std::lock_guard<std::mutex> hold(m_commLock);
    ++m_closes;
    m_ready = false;
    // Moved out under the lock but closed after it: the transport may answer a close with
    // OnDetached, which takes the same non-recursive mutex. OnDetached then finds m_comm already
    // empty and changes nothing.
    comm = std::move(m_comm);
  }
  // The transport aborts what is still pending on it: the callback hears
  // OnStatus (-1) for each such request.
  if (comm) comm->Close();
  return S_OK;
}

HRESULT CProxyLink::IsOpened(bool* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = m_runner.IsRunning();
  return S_OK;
}

HRESULT CProxyLink::IsReady(bool* out) {
  if (out == nullptr) return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(m_commLock);
  *out = m_ready;
  return S_OK;
}

HRESULT CProxyLink::GetProperties(IStringDictionary** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  bool opened = false, ready = false;
  IsOpened(&opened);
  IsReady(&ready);
  CQKPtr<IStringDictionary> properties;
  HRESULT hr = CreateStringDictionary(properties.Put());
  if (FAILED(hr)) return hr;
  SetStringProperty(properties.Get(), L"EndPoint", EndPointPropertyText(m_endPoint).c_str());
  SetBoolProperty(properties.Get(), L"IsOpened", opened);
  SetBoolProperty(properties.Get(), L"IsReady", ready);
  *out = properties.Detach();
  return S_OK;
}

HRESULT CProxyLink::GetFlatProperties(IStringDictionary** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  CQKPtr<IStringDictionary> properties;
  const HRESULT hr = GetProperties(properties.Put());
  if (FAILED(hr)) return hr;
  return MakeFlatProperties(properties.Get(), out);
}

HRESULT CProxyLink::SetRequestTimeout(uint32_t ms) {
  m_requestTimeout.store(ms);
  return S_OK;
}

HRESULT CProxyLink::SetCallback(IAsyncAccessCallback* callback) {
  CQKPtr<IAsyncAccessCallback> old;  // released after the lock
  CQKPtr<IAsyncAccessCallback> fresh(callback);
  // Locals go in reverse order, so the lock declared last is let go before `old` drops its
  // reference. Releasing the host's callback may run host code, which could call back into this
  // link.
  std::lock_guard<std::mutex> hold(m_callbackLock);
  old = std::exchange(m_callback, std::move(fresh));
  return S_OK;
}

HRESULT CProxyLink::CreateMessage(IMessage** out) {
  if (out == nullptr) return E_INVALIDARG;
  CQKPtr<IConnecter> connecter = AcquireConnecter();
  if (!connecter) return E_FAIL;
  return connecter->CreateMessage(out);
}

HRESULT CProxyLink::CreateReply(IMessage* request, IMessage** reply) {
  if (request == nullptr || reply == nullptr) return E_INVALIDARG;
  CQKPtr<IConnecter> connecter = AcquireConnecter();
  if (!connecter) return E_FAIL;
  return connecter->CreateReply(request, reply);
}

HRESULT CProxyLink::SendRequest(IMessage* request) {
  if (request == nullptr) return E_INVALIDARG;
  // The local pointer keeps the connection usable for this call even if Close or OnDetached
  // empties m_comm meanwhile.
  CQKPtr<IComm> comm = Connection();
  if (!comm) return E_ACCESSDENIED;
  return comm->SendRequest(request, static_cast<IResponseSink2*>(this), m_requestTimeout.load());
}

// ICommEvent

HRESULT CProxyLink::OnAttached(IComm* comm) {
  std::lock_guard<std::mutex> hold(m_commLock);
  if (comm != nullptr && comm == m_comm.Get()) {
    m_ready = true;
    return S_OK;
  }
  // The event can't be matched to m_comm yet, so the pointer is noted without a reference, and
  // TryConnect compares it with what Connect returns.
  if (comm != nullptr && m_connecting && !m_comm) {
    m_earlyComm = comm;
    m_earlyEvent = EarlyEvent::Attached;
    return S_OK;
  }
  return E_UNEXPECTED;
}

HRESULT CProxyLink::OnDetached(IComm* comm, int32_t) {
  CQKPtr<IComm> gone;  // released after the lock
  std::lock_guard<std::mutex> hold(m_commLock);
  if (comm != nullptr && comm == m_comm.Get()) {
    m_ready = false;
    // With m_comm empty, the runner's next tick connects anew.
    gone = std::move(m_comm);
  } else if (comm != nullptr && m_connecting && !m_comm) {
    m_earlyComm = comm;
    // The last early event wins: Attached followed by Detached leaves Detached, and TryConnect
    // then discards the connection.
    m_earlyEvent = EarlyEvent::Detached;
  }
  return S_OK;
}

// IResponseSink2

HRESULT CProxyLink::OnResponse(IComm* comm, IMessage* reply, bool* keepPending) {
  if (keepPending != nullptr) *keepPending = false;
  CQKPtr<IAsyncAccessCallback> callback = Callback();
  if (!callback) return S_FALSE;
  const PeerInfo peer = PeerOf(comm);
  return callback->OnResponse(&peer, reply);
}

HRESULT CProxyLink::OnRejected(IComm* comm, uint32_t sequence, int32_t reason) {
  return Status(comm, sequence, reason);
}

HRESULT CProxyLink::OnTimeout(IComm* comm, uint32_t sequence) {
  // A timeout and an abort reach the callback as the same status; a rejection passes on its own
  // reason.
  return Status(comm, sequence, ACCESS_STATUS_NO_REPLY);
}

HRESULT CProxyLink::OnAborted(IComm* comm, uint32_t sequence, int32_t) {
  return Status(comm, sequence, ACCESS_STATUS_NO_REPLY);
}

HRESULT CProxyLink::Status(IComm* comm, uint32_t sequence, int32_t status) {
  CQKPtr<IAsyncAccessCallback> callback = Callback();
  if (!callback) return S_FALSE;
  const PeerInfo peer = PeerOf(comm);
  return callback->OnStatus(&peer, sequence, status);
}

// The runner

void CProxyLink::TryConnect() {
  // The host may let go of the proxy while this call runs (from inside its
  // callback, on the runner's thread): the link stays until the call ends.
  CQKPtr<CProxyLink> self(this);
  {
    std::lock_guard<std::mutex> hold(m_commLock);
    if (m_comm || m_connecting) return;
  }
  CQKPtr<IAsyncAccessCallback> callback = Callback();
  if (!callback) return;
  uint32_t closes = 0;
  {
    std::lock_guard<std::mutex> hold(m_commLock);
    // Checked again because the lock was let go to fetch the callback, and Open's thread and the
    // runner may both get here. Setting m_connecting under this same lock lets one of them
    // through.
    if (m_comm || m_connecting) return;
    m_ready = false;
    m_connecting = true;
    m_earlyComm = nullptr;
    m_earlyEvent = EarlyEvent::None;
    // If this is 4 and a Close raises m_closes to 5 before Connect returns, the mismatch below
    // discards the new connection.
    closes = m_closes;
  }
  // Each failed exit must run this: a leftover m_connecting would make all later attempts return
  // at once.
  auto endConnect = [this] {
    std::lock_guard<std::mutex> hold(m_commLock);
    m_connecting = false;
    m_earlyComm = nullptr;
    m_earlyEvent = EarlyEvent::None;
  };
  uint16_t version = 0, minVersion = 0;
  if (FAILED(callback->GetVersion(&version, &minVersion))) {
    endConnect();
    return;
  }
  // Dropped so that this call holds no reference to the host's object while Connect runs.
  callback = nullptr;
  CQKPtr<IComm> comm;
  HRESULT hr = E_FAIL;
  if (CQKPtr<IConnecter> connecter = AcquireConnecter()) {
    hr = connecter->Connect(m_target, static_cast<ICommEvent*>(this), comm.Put(), version, minVersion);
  }
  if (FAILED(hr) || !comm) {
    endConnect();
    return;
  }
  bool lost = false;
  {
    std::lock_guard<std::mutex> hold(m_commLock);
    const bool early = m_earlyComm == comm.Get();
    // A close made meanwhile (from inside the callback, on the runner's own
    // thread, so it could not wait for this call) keeps no connection.
    if ((early && m_earlyEvent == EarlyEvent::Detached) || closes != m_closes) {
      lost = true;
    } else {
      // Without an early Attached the flag stays false, and OnAttached sets it later, now that
      // m_comm matches.
      m_ready = early && m_earlyEvent == EarlyEvent::Attached;
      m_comm = comm;
    }
    m_connecting = false;
    m_earlyComm = nullptr;
    m_earlyEvent = EarlyEvent::None;
  }
  if (lost) comm->Close();  // closed or closing; the next call (if any) connects anew
}

CQKPtr<IAsyncAccessCallback> CProxyLink::Callback() {
  std::lock_guard<std::mutex> hold(m_callbackLock);
  return m_callback;
}

CQKPtr<IComm> CProxyLink::Connection() {
  std::lock_guard<std::mutex> hold(m_commLock);
  return m_comm;
}
