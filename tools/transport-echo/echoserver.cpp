#include <atomic>

#include "shared/pooled.h"
#include "tools/transport-echo/echo.h"

namespace {

std::atomic<uint64_t> g_answered{0};

class CEchoSink : public IRequestionSink2 {
 public:
  explicit CEchoSink(IConnecter* connecter) : m_connecter(connecter) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IRequestionSink2>(this, iid, out);
  }
  HRESULT OnRequest(IComm* comm, IMessage* request, bool* handled) override {
    int32_t kind = -1;
    request->GetKind(&kind);
    if (kind != MESSAGE_KIND_DATA) return S_OK;
    CQKPtr<IMessage> reply;
    if (FAILED(m_connecter->CreateReply(request, reply.Put()))) return E_FAIL;
    CQKPtr<IBufferBuilder> in, out;
    request->GetBufferBuilder(in.Put());
    reply->GetBufferBuilder(out.Put());
    if (in->GetSize() != 0 && out->Append(in->GetData(), in->GetSize()) == nullptr) return E_FAIL;
    reply->Finalize();
    *handled = true;
    ++g_answered;
    return comm->Send(reply.Get());
  }
  HRESULT OnRequestRejected(IComm*, uint32_t, int32_t, bool*) override { return S_OK; }
  HRESULT OnClosed(IComm*, int32_t) override { return S_OK; }

 private:
  CQKPtr<IConnecter> m_connecter;
};

class CServerEvents : public ICommEvent {
 public:
  explicit CServerEvents(IConnecter* connecter) : m_sink(CreatePooled<CEchoSink>(connecter)) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommEvent>(this, iid, out);
  }
  HRESULT OnAttached(IComm* comm) override { return comm->AddRequestSink(m_sink.Get()); }
  HRESULT OnDetached(IComm*, int32_t) override { return S_OK; }

 private:
  CQKPtr<CEchoSink> m_sink;
};

}  // namespace

HRESULT CEchoServer::Start(uint16_t port, uint16_t* bound) {
  CQKPtr<CServerEvents> events = CreatePooled<CServerEvents>(m_connecter);
  IpEndPoint at{0, 0};
  const HRESULT hr = m_connecter->Listen(IpEndPoint{0x7F000001u, port}, events.Get(), &at, 1, 1);
  if (FAILED(hr)) return hr;
  m_port = at.port;
  if (bound != nullptr) *bound = at.port;
  m_events = events.Detach();
  return S_OK;
}

void CEchoServer::Stop() {
  if (m_port != 0) m_connecter->StopListen(IpEndPoint{0x7F000001u, m_port});
  m_port = 0;
  if (m_events != nullptr) m_events->Release();
  m_events = nullptr;
}

uint64_t CEchoServer::Answered() const { return g_answered.load(); }
