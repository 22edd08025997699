// CComm: every message and control event of the connection.
#include <utility>

#include "platform/win32/tick.h"
#include "wirespan/comm.h"
#include "wirespan/wirecodes.h"

// Keep-alives renew only m_tickB, while data renews both ticks. CheckIdle measures m_idleA from
// m_tickA and m_idleB from m_tickB, so a peer that sends nothing but keep-alives can still run
// into the first limit.
void CComm::Touch(bool data) {
  const uint32_t now = GetTickCount();
  if (data) m_tickA.store(now);
  m_tickB.store(now);
}

HRESULT CComm::OnMessage(IMessage* msg) {
  if (msg == nullptr) return E_POINTER;
  int32_t kind = 0;
  uint16_t code = 0;
  msg->GetKind(&kind);
  msg->GetCode(&code);
  if (kind == MESSAGE_KIND_KEEPALIVE) {
    Touch(false);
    return S_OK;
  }
  if (kind == MESSAGE_KIND_CONTROL) {
    if (code == CONTROL_CLOSED)
      AbortAll();
    else if (code == CONTROL_ACCEPTED || code == CONTROL_CONNECTED)
      Touch(true);
    return S_OK;
  }
  if (kind != MESSAGE_KIND_DATA) return S_FALSE;  // no other kind is data
  Touch(true);
  return msg->IsReply() ? OnReply(msg) : OnRequest(msg);
}

HRESULT CComm::OnReply(IMessage* msg) {
  uint16_t version = 0;
  uint32_t sequence = 0;
  uint8_t status = 0;
  msg->GetVersion(&version, nullptr);
  msg->GetSequence(&sequence);
  msg->GetStatus(&status);
  const uint16_t minVersion = static_cast<uint16_t>(m_versionPair.load() >> 16);
  // The upper half of the pair is the minimum: a pair of 0x00030005 gives 3, so a reply of version
  // 2 counts as rejected whatever status it carries, while version 0 passes.
  if (version != 0 && version < minVersion) status = MESSAGE_STATUS_VERSION_REFUSED;

  CQKPtr<IResponseSink2> sink;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_pending.find(sequence);
    if (it == m_pending.end()) return S_FALSE;
    if (!it->second.sink || it->second.busy) {
      // A busy entry belongs to the call still inside its sink, so a second reply with the same
      // sequence leaves it alone. An entry without a sink has nobody to call and ends here.
      if (!it->second.busy) m_pending.erase(it);
      return S_FALSE;
    }
    if (status != 0) {
      sink = std::move(it->second.sink);
      m_pending.erase(it);
    } else {
      sink = it->second.sink;
      // The sink is called without the lock. While busy is set, Expire passes over the entry and
      // AbortAll only marks it, so its end is left to the code after the callback.
      it->second.busy = true;
    }
  }
  if (status != 0) return sink->OnRejected(this, sequence, status);

  bool keepPending = false;
  const HRESULT hr = sink->OnResponse(this, msg, &keepPending);
  CQKPtr<IResponseSink2> done;  // released after the lock
  bool abortNow = false;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_pending.find(sequence);
    // The map may have changed during the callback, so the entry is looked up again and touched
    // only if it still holds the same sink and is still busy.
    if (it != m_pending.end() && it->second.sink.Get() == sink.Get() && it->second.busy) {
      if (FAILED(hr) || !keepPending || it->second.cancelled) {
        done = std::move(it->second.sink);
        m_pending.erase(it);
      } else if (it->second.aborted) {
        // The connection closed while the sink had the reply: the entry
        // it wanted kept ends with the close.
        done = std::move(it->second.sink);
        m_pending.erase(it);
        abortNow = true;
      } else {
        it->second.busy = false;
      }
    }
  }
  if (abortNow) done->OnAborted(this, sequence, 0);
  return hr;
}

// The peer is answered first, but a reply that cannot be created does not keep the sinks from
// hearing of the refusal. The result is that of the last sink called, or S_OK without sinks.
HRESULT CComm::Refuse(IMessage* request, uint32_t sequence, uint8_t status, const SharedSinks& sinks) {
  CQKPtr<ISockControl> control = Control();
  CQKPtr<IMessage> reply;
  if (control && SUCCEEDED(control->CreateReply(reply.Put(), request, nullptr, 0))) {
    reply->SetStatus(status);
    Send(reply.Get());
  }
  HRESULT hr = S_OK;
  if (!sinks) return hr;
  for (const auto& sink : *sinks) {
    bool stop = false;
    hr = sink->OnRequestRejected(this, sequence, status, &stop);
    if (stop || FAILED(hr)) break;
  }
  return hr;
}

HRESULT CComm::OnRequest(IMessage* msg) {
  uint16_t version = 0;
  uint32_t sequence = 0;
  msg->GetVersion(&version, nullptr);
  msg->GetSequence(&sequence);
  SharedSinks sinks;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    sinks = m_sinks;
  }
  const uint16_t minVersion = static_cast<uint16_t>(m_versionPair.load() >> 16);
  if (version != 0 && version < minVersion) return Refuse(msg, sequence, MESSAGE_STATUS_VERSION_REFUSED, sinks);
  if (sinks) {
    // Sinks are asked in list order, outside the lock, and the first to set handled ends the
    // search.
    for (const auto& sink : *sinks) {
      bool handled = false;
      sink->OnRequest(this, msg, &handled);  // its result is not used
      if (handled) return S_OK;
    }
  }
  return Refuse(msg, sequence, MESSAGE_STATUS_NOT_HANDLED, sinks);
}
