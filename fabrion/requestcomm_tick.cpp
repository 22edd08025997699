// CRequestComm: the tick (connect on demand, send, idle close, expiry), the
// failure of every request, and the close.
#include <utility>
#include <vector>

#include "fabrion/requestcomm.h"
#include "platform/win32/tick.h"

int32_t CRequestComm::OnTimePiece(uint32_t*) {
  const uint32_t now = GetTickCount();
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!IsOpenLocked()) return S_OK;
  }
  Poll(now);
  CountIdle();
  Expire(now);
  return S_OK;
}

void CRequestComm::Poll(uint32_t now) {
  CQKPtr<IComm> connection;
  CQKPtr<ICommunicationCenter> center;
  int32_t type = -1;
  IpEndPoint target{};
  uint16_t version = 0, minVersion = 0;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!IsOpenLocked() || m_queued.empty()) return;
    connection = m_connection;
    center = m_center;
    type = m_type;
    target = m_target;
    version = m_version;
    minVersion = m_minVersion;
  }

  if (!connection) {
    CQKPtr<IComm> made;
    const HRESULT hr = center->Connect(type, target, nullptr, nullptr, made.Put(), version, minVersion);
    if (FAILED(hr) || !made) {
      FailAll(false);
      return;
    }
    made->SetIdleTimeout(m_idleLimit.load());
    bool keep = false;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      // Closed while the connect ran: the new connection has no user.
      keep = IsOpenLocked() && !m_connection;
      if (keep) {
        m_connection = made;
        m_connectStarted = true;
        m_connectStart = now;
      }
    }
    if (!keep) {
      made->Close();
      return;
    }
    connection = std::move(made);
  }

  int32_t state = -1;
  if (FAILED(connection->GetState(&state))) state = -1;
  if (state == COMM_STATE_CONNECTING) {
    bool late = false;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      // Any tick value is a valid start here (the flag says whether one is
      // set), so the span is measured without an "unset" value.
      late = m_connection.Get() == connection.Get() && m_connectStarted &&
             static_cast<uint32_t>(now - m_connectStart) >= kConnectLimitMs;
    }
    if (late) FailAll(false);
    return;
  }
  if (state != COMM_STATE_CONNECTED) {
    FailAll(false);
    return;
  }

  struct Outgoing {
    uint32_t sequence;
    CQKPtr<IMessage> message;
    uint32_t timeout;
  };
  std::vector<Outgoing> outgoing;
  std::map<uint32_t, Queued> moved;  // messages and sinks released after the lock
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!IsOpenLocked() || m_connection.Get() != connection.Get()) return;
    moved.swap(m_queued);
    outgoing.reserve(moved.size());
    for (auto& [sequence, q] : moved) {
      // SendRequest keeps a sequence out of both maps at once, so nothing
      // pending is replaced here.
      Pending& p = m_pending[sequence];
      p.sink = std::move(q.sink);
      p.start = q.start;
      p.timeout = q.timeout;
      p.serial = q.serial;
      outgoing.push_back(Outgoing{sequence, std::move(q.message), q.timeout});
    }
  }
  IResponseSink2* self = this;
  for (const Outgoing& o : outgoing) connection->SendRequest(o.message.Get(), self, o.timeout);
}

void CRequestComm::CountIdle() {
  bool idleOut = false;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_pending.empty() || !m_queued.empty()) return;
    if (m_idleCalls != 0xFFFFFFFFu) ++m_idleCalls;
    idleOut = m_idleCalls > kIdleCallLimit;
  }
  if (idleOut) FailAll(false);
}

void CRequestComm::Expire(uint32_t now) {
  Ended expired;
  CQKPtr<IComm> connection;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    connection = m_connection;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
      const Pending& p = it->second;
      // The start tick is always a real tick and the time-out at most
      // 120000 ms, so neither is ever "off" here.
      if (!p.busy && static_cast<uint32_t>(now - p.start) >= p.timeout) {
        expired.emplace_back(it->first, std::move(it->second.sink));
        it = m_pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [sequence, sink] : expired) {
    if (connection) connection->CancelRequest(sequence);
    EndWith(kFailRejected, sequence, sink.Get());
  }
}

void CRequestComm::FailAll(bool closing) {
  const int32_t failing = closing ? kFailAborted : kFailRejected;
  Ended ended;
  std::map<uint32_t, Queued> queued;
  CQKPtr<IComm> connection;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto it = m_pending.begin(); it != m_pending.end();) {
      if (it->second.busy) {
        // Its reply's end finishes it.
        it->second.failing = failing;
        ++it;
        continue;
      }
      ended.emplace_back(it->first, std::move(it->second.sink));
      it = m_pending.erase(it);
    }
    queued.swap(m_queued);
    connection = std::move(m_connection);
    m_connectStarted = false;
  }
  for (auto& [sequence, sink] : ended) EndWith(failing, sequence, sink.Get());
  for (auto& [sequence, q] : queued) EndWith(failing, sequence, q.sink.Get());
  if (connection) connection->Close();
}

HRESULT CRequestComm::Close() {
  CQKPtr<IThreadBody> threadBody;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!IsOpenLocked()) return S_OK;
    // From here on SendRequest is refused, also from inside the sinks that
    // are told below.
    m_closed = true;
    threadBody = m_threadBody;
  }
  if (threadBody) threadBody->RemoveTimePiece(this);
  FailAll(true);
  CQKPtr<ICommEvent> events;
  CQKPtr<IQKUnknown> context;
  CQKPtr<ICommunicationCenter> center;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    events = std::move(m_events);
    context = std::move(m_context);
    center = std::move(m_center);
    threadBody = std::move(m_threadBody);
  }
  if (events) events->OnDetached(this, 0);
  return S_OK;
}
