// A request sink that answers every data request with a reply carrying the
// same body, through a connecter; and an event sink that adds it to every
// accepted connection.
#pragma once

#include <atomic>

#include "shared/iconnecter.h"
#include "shared/pooled.h"
#include "wirespan/tests/recordingsinks.h"

namespace echo {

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
    ++answered;
    return comm->Send(reply.Get());
  }
  HRESULT OnRequestRejected(IComm*, uint32_t, int32_t, bool*) override { return S_OK; }
  HRESULT OnClosed(IComm*, int32_t) override { return S_OK; }
  std::atomic<int> answered{0};

 private:
  CQKPtr<IConnecter> m_connecter;
};

// Journals like the recording event sink and adds the echo sink to every
// connection it is told of.
class CEchoEvents : public recsink::CEventSink {
 public:
  CEchoEvents(recsink::Journal* j, IRequestionSink2* echo) : recsink::CEventSink(j), m_echo(echo) {
    onAttached = [this](IComm* comm) { comm->AddRequestSink(m_echo.Get()); };
  }

 private:
  CQKPtr<IRequestionSink2> m_echo;
};

}  // namespace echo
