#include "plexor/commonproxy.h"

#include <utility>

#include "plexor/flatdictionary.h"
#include "plexor/plexorconnecter.h"
#include "plexor/propertytext.h"
#include "tessory/common/stringdictionary.h"

namespace {

PeerInfo PeerOf(IComm* comm) {
  PeerInfo peer = kEmptyPeerInfo;
  peer.comm = comm;
  IpEndPoint at = kNullIpEndPoint;
  if (comm != nullptr && SUCCEEDED(comm->GetPeerEndPoint(&at))) peer.address = at.address;
  return peer;
}

}  // namespace

CCommonProxy::CCommonProxy() : m_endPoint(kNullModeEndPoint) {}

CCommonProxy::~CCommonProxy() { Close(); }

HRESULT CCommonProxy::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ICommonProxy>(this, iid, out);
}

// ICommonProxy

HRESULT CCommonProxy::GetAccess(IAsyncAccess** out) {
  if (out == nullptr) return E_INVALIDARG;
  AddRef();
  *out = static_cast<IAsyncAccess*>(this);
  return S_OK;
}

HRESULT CCommonProxy::SetEndPoint(const ModeEndPoint* endPoint) {
  if (endPoint == nullptr) return E_INVALIDARG;
  m_endPoint = *endPoint;
  return S_OK;
}

HRESULT CCommonProxy::Open() {
  if (m_endPoint.mode != EPM_TCP || m_runner.IsRunning()) return E_UNEXPECTED;
  Close();
  m_target = IpEndPoint{m_endPoint.address, m_endPoint.port};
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

HRESULT CCommonProxy::Close() {
  m_runner.Stop();
  CQKPtr<IComm> comm;
  {
    std::lock_guard<std::mutex> hold(m_commLock);
    m_ready = false;
    comm = std::move(m_comm);
  }
  // The transport aborts what is still pending on it: the callback hears
  // OnStatus (-1) for each such request.
  if (comm) comm->Close();
  return S_OK;
}

HRESULT CCommonProxy::IsOpened(bool* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = m_runner.IsRunning();
  return S_OK;
}

HRESULT CCommonProxy::IsReady(bool* out) {
  if (out == nullptr) return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(m_commLock);
  *out = m_ready;
  return S_OK;
}

HRESULT CCommonProxy::GetProperties(IStringDictionary** out) {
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

HRESULT CCommonProxy::GetFlatProperties(IStringDictionary** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  CQKPtr<IStringDictionary> properties;
  const HRESULT hr = GetProperties(properties.Put());
  if (FAILED(hr)) return hr;
  return MakeFlatProperties(properties.Get(), out);
}

HRESULT CCommonProxy::SetRequestTimeout(uint32_t ms) {
  m_requestTimeout.store(ms);
  return S_OK;
}

// IAsyncAccess

HRESULT CCommonProxy::GetVersion(uint16_t*, uint16_t*) { return E_UNEXPECTED; }

HRESULT CCommonProxy::SetCallback(IAsyncAccessCallback* callback) {
  CQKPtr<IAsyncAccessCallback> old;  // released after the lock
  CQKPtr<IAsyncAccessCallback> fresh(callback);
  std::lock_guard<std::mutex> hold(m_callbackLock);
  old = std::exchange(m_callback, std::move(fresh));
  return S_OK;
}

HRESULT CCommonProxy::CreateMessage(const PeerInfo*, IMessage** out) {
  if (out == nullptr) return E_INVALIDARG;
  CQKPtr<IConnecter> connecter = AcquireConnecter();
  if (!connecter) return E_FAIL;
  return connecter->CreateMessage(out);
}

HRESULT CCommonProxy::CreateReply(const PeerInfo*, IMessage* request, IMessage** reply) {
  if (request == nullptr || reply == nullptr) return E_INVALIDARG;
  CQKPtr<IConnecter> connecter = AcquireConnecter();
  if (!connecter) return E_FAIL;
  return connecter->CreateReply(request, reply);
}

HRESULT CCommonProxy::SendRequest(const PeerInfo*, IMessage* request) {
  if (request == nullptr) return E_INVALIDARG;
  CQKPtr<IComm> comm = Connection();
  if (!comm) return E_ACCESSDENIED;
  return comm->SendRequest(request, static_cast<IResponseSink2*>(this), m_requestTimeout.load());
}

// ICommEvent

HRESULT CCommonProxy::OnAttached(IComm* comm) {
  std::lock_guard<std::mutex> hold(m_commLock);
  if (comm != nullptr && comm == m_comm.Get()) {
    m_ready = true;
    return S_OK;
  }
  if (comm != nullptr && m_connecting && !m_comm) {
    m_earlyComm = comm;
    m_earlyEvent = EarlyEvent::Attached;
    return S_OK;
  }
  return E_UNEXPECTED;
}

HRESULT CCommonProxy::OnDetached(IComm* comm, int32_t) {
  CQKPtr<IComm> gone;  // released after the lock
  std::lock_guard<std::mutex> hold(m_commLock);
  if (comm != nullptr && comm == m_comm.Get()) {
    m_ready = false;
    gone = std::move(m_comm);
  } else if (comm != nullptr && m_connecting && !m_comm) {
    m_earlyComm = comm;
    m_earlyEvent = EarlyEvent::Detached;
  }
  return S_OK;
}

// IResponseSink2

HRESULT CCommonProxy::OnResponse(IComm* comm, IMessage* reply, bool* keepPending) {
  if (keepPending != nullptr) *keepPending = false;
  CQKPtr<IAsyncAccessCallback> callback = Callback();
  if (!callback) return S_FALSE;
  const PeerInfo peer = PeerOf(comm);
  return callback->OnResponse(&peer, reply);
}

HRESULT CCommonProxy::OnRejected(IComm* comm, uint32_t sequence, int32_t reason) {
  return Status(comm, sequence, reason);
}

HRESULT CCommonProxy::OnTimeout(IComm* comm, uint32_t sequence) {
  return Status(comm, sequence, ACCESS_STATUS_NO_REPLY);
}

HRESULT CCommonProxy::OnAborted(IComm* comm, uint32_t sequence, int32_t) {
  return Status(comm, sequence, ACCESS_STATUS_NO_REPLY);
}

HRESULT CCommonProxy::Status(IComm* comm, uint32_t sequence, int32_t status) {
  CQKPtr<IAsyncAccessCallback> callback = Callback();
  if (!callback) return S_FALSE;
  const PeerInfo peer = PeerOf(comm);
  return callback->OnStatus(&peer, sequence, status);
}

// The runner

void CCommonProxy::TryConnect() {
  {
    std::lock_guard<std::mutex> hold(m_commLock);
    if (m_comm || m_connecting) return;
  }
  CQKPtr<IAsyncAccessCallback> callback = Callback();
  if (!callback) return;
  {
    std::lock_guard<std::mutex> hold(m_commLock);
    if (m_comm || m_connecting) return;
    m_ready = false;
    m_connecting = true;
    m_earlyComm = nullptr;
    m_earlyEvent = EarlyEvent::None;
  }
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
    if (early && m_earlyEvent == EarlyEvent::Detached) {
      lost = true;
    } else {
      m_ready = early && m_earlyEvent == EarlyEvent::Attached;
      m_comm = comm;
    }
    m_connecting = false;
    m_earlyComm = nullptr;
    m_earlyEvent = EarlyEvent::None;
  }
  if (lost) comm->Close();  // already closed; the next call connects anew
}

CQKPtr<IAsyncAccessCallback> CCommonProxy::Callback() {
  std::lock_guard<std::mutex> hold(m_callbackLock);
  return m_callback;
}

CQKPtr<IComm> CCommonProxy::Connection() {
  std::lock_guard<std::mutex> hold(m_commLock);
  return m_comm;
}
