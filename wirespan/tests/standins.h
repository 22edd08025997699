// Stand-ins for the pieces around a socket in the socket and listener
// tests: a processor that records the control events and received messages
// it gets (and unlinks on the close, as the real one does), and a
// connection that only keeps its transport.
#pragma once

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "shared/qkptr.h"
#include "wirespan/iprocessor.h"
#include "wirespan/isock.h"
#include "wirespan/itimersink.h"
#include "wirespan/managedpart.h"
#include "wirespan/messageheader.h"
#include "wirespan/objectmanager.h"
#include "wirespan/sock.h"
#include "wirespan/taskpool.h"
#include "wirespan/wirecodes.h"

namespace standin {

struct Event {
  const void* processor;
  uint16_t code;       // control code, or 0 for a received message
  int32_t before = 0;  // state before the close (code 1)
  std::vector<uint8_t> bytes;  // a received message, header and body
};

// Everything the stand-in processors of a test saw, in order.
class Log {
 public:
  static Log& Get() {
    static Log log;
    return log;
  }
  void Add(Event e) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_events.push_back(std::move(e));
    }
    m_cond.notify_all();
  }
  // Forgets every event (each test starts with an empty log).
  void Clear() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_events.clear();
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_events;
  }
  size_t Count(uint16_t code) {
    std::lock_guard<std::mutex> hold(m_lock);
    size_t n = 0;
    for (const Event& e : m_events) n += e.code == code ? 1 : 0;
    return n;
  }
  // Waits up to `ms` real milliseconds until `code` was seen `n` times.
  bool WaitCount(uint16_t code, size_t n, unsigned ms) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_cond.wait_for(hold, std::chrono::milliseconds(ms), [&] {
      size_t k = 0;
      for (const Event& e : m_events) k += e.code == code ? 1 : 0;
      return k >= n;
    });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cond;
  std::vector<Event> m_events;
};

class CProcessor : public IProcessor, public IProcessorLink, public CManagedPart {
 public:
  QK_MANAGED_COUNT

  // Called when a close is delivered, before the processor unlinks (tests
  // use it to call back into the socket).
  static std::function<void(ISock*)>& OnClosedHook() {
    static std::function<void(ISock*)> hook;
    return hook;
  }

  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IProcessor, IProcessorLink, IManaged>(this, iid, out);
  }
  HRESULT SetTarget(IQKUnknown*) override { return S_OK; }
  HRESULT GetTarget(IQKUnknown** out) override {
    *out = nullptr;
    return S_OK;
  }
  HRESULT SetSock(ISock* sock) override {
    CQKPtr<ISock> old;
    std::lock_guard<std::mutex> hold(m_lock);
    old = std::exchange(m_sock, CQKPtr<ISock>(sock));
    return S_OK;
  }
  HRESULT HandleMessage(IMessage* msg) override {
    uint16_t code = 0;
    msg->GetCode(&code);
    Event e{this, code, 0, {}};
    if (code == CONTROL_CLOSED) {
      CQKPtr<IBufferBuilder> body;
      msg->GetBufferBuilder(body.Put());
      if (body->GetSize() >= sizeof(int32_t)) std::memcpy(&e.before, body->GetData(), sizeof(int32_t));
      Log::Get().Add(std::move(e));
      if (OnClosedHook()) {
        CQKPtr<ISock> sock = Sock();
        OnClosedHook()(sock.Get());
      }
      Unlink();
      return S_OK;
    }
    if (code == CONTROL_CLOSE) {
      CQKPtr<ISock> sock = Sock();
      return sock ? static_cast<CSock*>(sock.Get())->PostClose() : S_FALSE;
    }
    if (code == CONTROL_TIMER) return E_NOTIMPL;
    Log::Get().Add(std::move(e));
    return S_OK;
  }
  HRESULT HandleDeferred(IMessage* msg) override {
    CQKPtr<IBufferBuilder> body;
    msg->GetBufferBuilder(body.Put());
    uint32_t timer[2] = {0, 0};
    if (body->GetSize() < sizeof timer) return S_OK;
    std::memcpy(timer, body->GetData(), sizeof timer);
    CQKPtr<ISock> sock = Sock();
    if (!sock) return S_FALSE;
    CQKPtr<ITimerSink> sink = sock.Query<ITimerSink>();
    if (sink && sink->OnTimer(timer[0]) >= 0) Dispatch(this, msg);
    return S_OK;
  }
  HRESULT SendMessage(IMessage* msg) override {
    CQKPtr<ISock> sock = Sock();
    return sock ? sock->Send(msg) : E_FAIL;
  }
  HRESULT HandleReceived(IMessage* msg) override {
    Event e{this, 0, 0, {}};
    e.bytes.assign(msg->GetRawData(), msg->GetRawData() + msg->GetTotalLength());
    Log::Get().Add(std::move(e));
    return S_OK;
  }
  HRESULT SetComm(IQKUnknown* comm) override {
    CQKPtr<IQKUnknown> old;
    std::lock_guard<std::mutex> hold(m_lock);
    old = std::exchange(m_comm, CQKPtr<IQKUnknown>(comm));
    return S_OK;
  }
  HRESULT SetEventSink(ICommEvent*) override { return S_OK; }
  HRESULT Unlink() override {
    CQKPtr<ISock> sock;
    CQKPtr<IQKUnknown> comm;
    std::lock_guard<std::mutex> hold(m_lock);
    sock = std::move(m_sock);
    comm = std::move(m_comm);
    return S_OK;
  }
  HRESULT OnReuse() override { return S_OK; }
  HRESULT OnRecycle() override { return Unlink(); }
  HRESULT OnBroadcast(int32_t, int32_t) override { return S_OK; }

  CQKPtr<ISock> Sock() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_sock;
  }

 private:
  std::mutex m_lock;
  CQKPtr<ISock> m_sock;
  CQKPtr<IQKUnknown> m_comm;
};

class CComm : public ICommLink, public CManagedPart {
 public:
  QK_MANAGED_COUNT

  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommLink, IManaged>(this, iid, out);
  }
  HRESULT SetTransport(ISock* sock) override {
    CQKPtr<ISock> old;
    std::lock_guard<std::mutex> hold(m_lock);
    old = std::exchange(m_sock, CQKPtr<ISock>(sock));
    return S_OK;
  }
  HRESULT SetVersionPair(uint16_t, uint16_t) override { return S_OK; }
  HRESULT OnMessage(IMessage*) override { return S_OK; }
  HRESULT OnReuse() override { return S_OK; }
  HRESULT OnRecycle() override { return SetTransport(nullptr); }
  HRESULT OnBroadcast(int32_t, int32_t) override { return S_OK; }

 private:
  std::mutex m_lock;
  CQKPtr<ISock> m_sock;
};

using CProcessorManager = CObjectManagerFor<CProcessor, 8>;
using CCommManager = CObjectManagerFor<CComm, 8>;

}  // namespace standin
