/*
 * Runs one thread per connection, each sending its share of the requests one after another and
 * comparing every answer with what it sent. A CClientLink stands between the transport's callbacks
 * and that thread: callbacks store the outcome under its lock and wake the waiter. For each
 * request the order is Expect, SendRequest, WaitAnswer. A failed, late or wrong answer ends its
 * connection's run and makes the final result 1.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "shared/pooled.h"
#include "tools/transport-echo/echo.h"

namespace {

// Bounds the wait for the attachment and for each answer, so a callback that never comes ends the
// run instead of hanging it.
constexpr auto kAnswerWait = std::chrono::seconds(5);

// One connection's events and its one outstanding request.
class CClientLink : public ICommEvent, public IResponseSink2 {
 public:
  QK_COUNTED_ACROSS_INTERFACES
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommEvent, IResponseSink2>(this, iid, out);
  }
  HRESULT OnAttached(IComm*) override { return Set(kAttached); }
  HRESULT OnDetached(IComm*, int32_t) override { return Set(kDetached); }
  HRESULT OnResponse(IComm*, IMessage* reply, bool*) override {
    CQKPtr<IBufferBuilder> b;
    reply->GetBufferBuilder(b.Put());
    std::lock_guard<std::mutex> hold(m_lock);
    // The bytes are copied because the link keeps no reference to the reply.
    m_body.assign(b->GetData(), b->GetData() + b->GetSize());
    m_answered = true;
    m_cond.notify_all();
    return S_OK;
  }
  // A rejected, timed-out or aborted request wakes the waiter at once through m_ended, rather than
  // letting it sit out the full wait.
  HRESULT OnRejected(IComm*, uint32_t, int32_t) override { return End(); }
  HRESULT OnTimeout(IComm*, uint32_t) override { return End(); }
  HRESULT OnAborted(IComm*, uint32_t, int32_t) override { return End(); }

  enum State { kConnecting, kAttached, kDetached };
  bool WaitAttached() {
    std::unique_lock<std::mutex> hold(m_lock);
    // Any change from kConnecting ends the wait, so a connection detached straight away gives
    // false without using the 5 seconds.
    m_cond.wait_for(hold, kAnswerWait, [&] { return m_state != kConnecting; });
    return m_state == kAttached;
  }
  // Must run before SendRequest: the answer may arrive on another thread before that call returns,
  // and a later reset would wipe it out.
  void Expect() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_answered = m_ended = false;
    m_body.clear();
  }
  // The reply's body, or false when the request ended otherwise.
  bool WaitAnswer(std::vector<uint8_t>* body) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_cond.wait_for(hold, kAnswerWait, [&] { return m_answered || m_ended; });
    if (!m_answered) return false;
    body->swap(m_body);
    return true;
  }

 private:
  HRESULT Set(State s) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_state = s;
    m_cond.notify_all();
    return S_OK;
  }
  HRESULT End() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_ended = true;
    m_cond.notify_all();
    return S_OK;
  }
  std::mutex m_lock;
  std::condition_variable m_cond;
  State m_state = kConnecting;
  bool m_answered = false, m_ended = false;
  std::vector<uint8_t> m_body;
};

bool RunConnection(IConnecter* connecter, uint16_t port, uint32_t requests, uint32_t size, uint32_t salt) {
  CQKPtr<CClientLink> link = CreatePooled<CClientLink>();
  CQKPtr<IComm> comm;
  if (FAILED(connecter->Connect(IpEndPoint{0x7F000001u, port}, link.Get(), comm.Put(), 1, 1))) return false;
  bool ok = link->WaitAttached();
  std::vector<uint8_t> body(size), got;
  for (uint32_t i = 0; ok && i < requests; ++i) {
    // The pattern varies with position, request and connection, so the previous request's answer
    // does not pass for this one. The cast keeps the low 8 bits: k = 10, i = 0, salt = 0 gives
    // 310, stored as 54.
    for (uint32_t k = 0; k < size; ++k) body[k] = static_cast<uint8_t>(k * 31 + i + salt);
    CQKPtr<IMessage> m;
    if (FAILED(connecter->CreateMessage(m.Put()))) return false;
    m->SetCode(100);
    CQKPtr<IBufferBuilder> b;
    m->GetBufferBuilder(b.Put());
    if (size != 0 && b->Append(body.data(), size) == nullptr) return false;
    m->Finalize();
    link->Expect();
    ok = SUCCEEDED(comm->SendRequest(m.Get(), link.Get(), 5000)) && link->WaitAnswer(&got) && got == body;
  }
  comm->Close();
  return ok;
}

}  // namespace

int RunEchoClient(IConnecter* connecter, uint16_t port, uint32_t requests, uint32_t size, uint32_t connections) {
  if (connections == 0) connections = 1;
  std::atomic<uint32_t> failed{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (uint32_t c = 0; c < connections; ++c) {
    // The first connections take the remainder: 10 requests over 3 connections give 4, 3 and 3.
    const uint32_t share = requests / connections + (c < requests % connections ? 1 : 0);
    // share and c are copied because they belong to one pass of the loop. The rest is captured by
    // reference, which holds because every thread is joined before the function returns.
    threads.emplace_back([&, share, c] {
      if (!RunConnection(connecter, port, share, size, c)) ++failed;
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%u round trips of %u bytes over %u connection(s) in %.3f s: %.0f round trips per second%s\n", requests,
              size, connections, seconds, seconds > 0 ? requests / seconds : 0.0,
              failed.load() != 0 ? " (with failures)" : "");
  return failed.load() == 0 ? 0 : 1;
}
