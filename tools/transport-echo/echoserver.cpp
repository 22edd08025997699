/*
 * Sends the body of each data request back on the connection it came from, and keeps counts. Start
 * hands a CServerEvents to Listen; on each attachment it records the connection and adds its one
 * CEchoSink, whose OnRequest builds and sends the reply. Both share the State with the server
 * through a shared_ptr, so a late callback still finds it after the server is gone. The answer
 * count is atomic, and the other counts and the map are used under the lock.
 */
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "shared/pooled.h"
#include "tools/transport-echo/echo.h"

// What one server counts: its answers, and every connection between its
// OnAttached and its OnDetached (referenced meanwhile).
struct CEchoServer::State {
  std::atomic<uint64_t> answered{0};
  mutable std::mutex lock;
  EchoCounts counts;
  // The held reference keeps a connection's address from being reused for another one while it
  // serves as a key.
  std::map<IComm*, CQKPtr<IComm>> live;
};

namespace {

class CEchoSink : public IRequestionSink2 {
 public:
  CEchoSink(IConnecter* connecter, std::shared_ptr<CEchoServer::State> state)
      : m_connecter(connecter), m_state(std::move(state)) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IRequestionSink2>(this, iid, out);
  }
  HRESULT OnRequest(IComm* comm, IMessage* request, bool* handled) override {
    int32_t kind = -1;
    request->GetKind(&kind);
    // Other kinds leave *handled as the caller set it.
    if (kind != MESSAGE_KIND_DATA) return S_OK;
    CQKPtr<IMessage> reply;
    if (FAILED(m_connecter->CreateReply(request, reply.Put()))) return E_FAIL;
    CQKPtr<IBufferBuilder> in, out;
    request->GetBufferBuilder(in.Put());
    reply->GetBufferBuilder(out.Put());
    if (in->GetSize() != 0 && out->Append(in->GetData(), in->GetSize()) == nullptr) return E_FAIL;
    reply->Finalize();
    *handled = true;
    // Counted before Send, so a client that already has its answer finds it in the count; a failed
    // Send is counted too.
    ++m_state->answered;
    return comm->Send(reply.Get());
  }
  HRESULT OnRequestRejected(IComm*, uint32_t, int32_t, bool*) override { return S_OK; }
  HRESULT OnClosed(IComm*, int32_t) override { return S_OK; }

 private:
  CQKPtr<IConnecter> m_connecter;
  std::shared_ptr<CEchoServer::State> m_state;
};

class CServerEvents : public ICommEvent {
 public:
  // m_sink is declared first and so initialised first: it gets a copy of state before m_state
  // moves it away. Swapping the two members would give the sink an empty pointer.
  CServerEvents(IConnecter* connecter, std::shared_ptr<CEchoServer::State> state)
      : m_sink(CreatePooled<CEchoSink>(connecter, state)), m_state(std::move(state)) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommEvent>(this, iid, out);
  }
  HRESULT OnAttached(IComm* comm) override {
    {
      // The lock covers only the bookkeeping and is released before AddRequestSink calls into the
      // transport.
      std::lock_guard<std::mutex> hold(m_state->lock);
      ++m_state->counts.attached;
      m_state->live[comm] = CQKPtr<IComm>(comm);
      m_state->counts.live = m_state->live.size();
      m_state->counts.peakLive = std::max(m_state->counts.peakLive, m_state->counts.live);
    }
    return comm->AddRequestSink(m_sink.Get());
  }
  HRESULT OnDetached(IComm* comm, int32_t) override {
    CQKPtr<IComm> gone;  // released after the lock
    std::lock_guard<std::mutex> hold(m_state->lock);
    ++m_state->counts.detached;
    auto it = m_state->live.find(comm);
    if (it == m_state->live.end()) {
      // A stray detach also counts in detached: one attach followed by two detaches gives detached
      // 2, strayDetaches 1 and live 0.
      ++m_state->counts.strayDetaches;
      return S_OK;
    }
    gone = std::move(it->second);
    m_state->live.erase(it);
    m_state->counts.live = m_state->live.size();
    return S_OK;
  }

 private:
  CQKPtr<CEchoSink> m_sink;
  std::shared_ptr<CEchoServer::State> m_state;
};

}  // namespace

// The connecter is kept as a plain pointer and must outlive the server, whose destructor may still
// call it.
CEchoServer::CEchoServer(IConnecter* connecter) : m_connecter(connecter), m_state(std::make_shared<State>()) {}

CEchoServer::~CEchoServer() { Stop(); }

HRESULT CEchoServer::Start(uint16_t port, uint16_t* bound) {
  CQKPtr<CServerEvents> events = CreatePooled<CServerEvents>(m_connecter, m_state);
  IpEndPoint at{0, 0};
  const HRESULT hr = m_connecter->Listen(IpEndPoint{0x7F000001u, port}, events.Get(), &at, 1, 1);
  if (FAILED(hr)) return hr;
  // The port really bound, which StopListen needs when 0 was asked for. A nonzero m_port also
  // marks the server as listening.
  m_port = at.port;
  if (bound != nullptr) *bound = at.port;
  // Hands the reference over to m_events; Stop() releases it.
  m_events = events.Detach();
  return S_OK;
}

// Both fields are cleared, so a second call, such as the destructor's after an explicit Stop(),
// does nothing.
void CEchoServer::Stop() {
  if (m_port != 0) m_connecter->StopListen(IpEndPoint{0x7F000001u, m_port});
  m_port = 0;
  if (m_events != nullptr) m_events->Release();
  m_events = nullptr;
}

uint64_t CEchoServer::Answered() const { return m_state->answered.load(); }

EchoCounts CEchoServer::Counts() const {
  std::lock_guard<std::mutex> hold(m_state->lock);
  return m_state->counts;
}
