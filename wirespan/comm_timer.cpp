// CComm: the close of the connection (abort all), request expiry, stalled
// send backlogs, idle limits and keep-alives.
#include <utility>
#include <vector>

#include "platform/win32/tick.h"
#include "wirespan/comm.h"
#include "wirespan/sendbudget.h"
#include "wirespan/wirecodes.h"

namespace {
// (now - start - limit) as a signed 32-bit value is above 0.
bool Overdue(uint32_t now, uint32_t start, uint32_t limit) {
  return static_cast<int32_t>(now - start - limit) > 0;
}
}  // namespace

void CComm::AbortAll() {
  std::vector<std::pair<uint32_t, CQKPtr<IResponseSink2>>> aborted;
  SharedSinks sinks;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_closed = true;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
      if (it->second.busy) {
        it->second.aborted = true;  // its reply's end completes it
        ++it;
        continue;
      }
      if (it->second.sink) aborted.emplace_back(it->first, std::move(it->second.sink));
      it = m_pending.erase(it);
    }
    sinks.swap(m_sinks);
  }
  // The sinks are called with the maps already empty, so one that sends
  // again from its call is refused at once instead of being erased later.
  for (auto& [sequence, sink] : aborted) sink->OnAborted(this, sequence, 0);
  if (sinks)
    for (const auto& sink : *sinks) sink->OnClosed(this, 0);
}

void CComm::Expire() {
  std::vector<std::pair<uint32_t, CQKPtr<IResponseSink2>>> expired;
  const uint32_t now = GetTickCount();
  {
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto it = m_pending.begin(); it != m_pending.end();) {
      const Pending& p = it->second;
      if (p.timeout != 0 && !p.busy && Overdue(now, p.start, p.timeout)) {
        if (p.sink) expired.emplace_back(it->first, std::move(it->second.sink));
        it = m_pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (expired.empty()) return;
  CQKPtr<ISockControl> control = Control();
  for (auto& [sequence, sink] : expired) {
    // Completed on an I/O worker when it can be posted, here otherwise: an
    // expired request always ends.
    if (!control || control->PostTimeout(sink.Get(), this, sequence) != S_OK) sink->OnTimeout(this, sequence);
  }
}

void CComm::CheckSendStall() {
  CQKPtr<ISock> sock = Transport();
  CQKPtr<ISendBacklog> backlog;
  if (!sock || FAILED(sock->QueryInterface(ISendBacklog::Iid(), backlog.PutVoid())) || !backlog) return;
  if (!backlog->IsSendStalled(GetTickCount())) return;
  CSendBudget::Instance().CountStallClose();
  Close();
}

void CComm::CheckIdle() {
  const uint32_t now = GetTickCount();
  const uint32_t idleA = m_idleA.load(), tickA = m_tickA.load();
  if (idleA != 0 && tickA != 0 && Overdue(now, tickA, idleA)) {
    Close();
    return;
  }
  const uint32_t idleB = m_idleB.load(), tickB = m_tickB.load();
  if (idleB != 0 && tickB != 0 && Overdue(now, tickB, idleB)) {
    Close();
    return;
  }
  int32_t direction = -1, state = -1;
  if (FAILED(GetDirection(&direction)) || FAILED(GetState(&state))) return;
  if (direction != DIRECTION_ACCEPTED || state != COMM_STATE_CONNECTED) return;
  CQKPtr<ISockControl> control = Control();
  CQKPtr<IMessage> keepAlive;
  if (control && SUCCEEDED(control->CreateControlMessage(keepAlive.Put(), 1, nullptr, 0, MESSAGE_KIND_KEEPALIVE)))
    SendRequest(keepAlive.Get(), nullptr, 0);
}

HRESULT CComm::OnTimer(uint32_t timerId, int32_t) {
  if (timerId == TIMER_EXPIRY) {
    Expire();
    CheckSendStall();
  } else if (timerId == TIMER_IDLE) {
    CheckIdle();
  }
  return S_OK;
}
