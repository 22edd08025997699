// A socket stand-in for the connection's own tests and fuzz target: it keeps
// every message sent through it (header and body bytes), counts the posted
// closes and time-outs, and makes replies and control messages from a real
// message manager. Its state, direction and whether time-outs can be
// posted are set by the test.
#pragma once

#include <cstring>
#include <mutex>
#include <vector>

#include "shared/icomm.h"
#include "shared/pooled.h"
#include "wirespan/isock.h"
#include "wirespan/messageheader.h"
#include "wirespan/messagemanager.h"
#include "wirespan/wirecodes.h"

namespace fakesock {

// One message as Send saw it. The bytes are a copy, so a test can inspect them after the message
// object has been recycled and reused.
struct Sent {
  std::vector<uint8_t> bytes;
  // Copies the header out with memcpy because the byte buffer carries no alignment promise for the
  // struct. The caller must make sure that at least a whole header was stored.
  MESSAGE_HEADER Header() const {
    MESSAGE_HEADER h;
    std::memcpy(&h, bytes.data(), sizeof h);
    return h;
  }
};

// The counted pointers keep the sink and the connection alive until the time-out has been
// delivered or dropped.
struct PostedTimeout {
  CQKPtr<IResponseSink2> sink;
  CQKPtr<IComm> comm;
  uint32_t sequence;
};

class CFakeSock : public ISock, public ISockControl {
 public:
  QK_COUNTED_ACROSS_INTERFACES
  explicit CFakeSock(IManager* messages) : m_messages(messages) {}

  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ISock, ISockControl>(this, iid, out);
  }

  // ISock
  HRESULT SetProcessor(IProcessor*) override { return S_OK; }
  HRESULT GetProcessor(IProcessor** out) override {
    *out = nullptr;
    return S_OK;
  }
  HRESULT Connect(const IpEndPoint&) override { return E_FAIL; }
  HRESULT Close() override {
    std::lock_guard<std::mutex> hold(lock);
    ++closes;
    state = 3;
    return S_OK;
  }
  HRESULT GetHandle(uintptr_t* out) override {
    *out = 0;
    return S_OK;
  }
  HRESULT Send(IMessage* msg) override {
    std::lock_guard<std::mutex> hold(lock);
    // In a state other than 1 nothing is recorded. The result 1 is a success code, so FAILED()
    // does not catch it and a caller has to compare with S_OK.
    if (state != 1) return 1;
    Sent s;
    s.bytes.assign(msg->GetRawData(), msg->GetRawData() + msg->GetTotalLength());
    sent.push_back(std::move(s));
    // The message is already stored here, so a test that sets a failing result still finds it in
    // sent.
    return sendResult;
  }
  HRESULT Receive(IMessage*) override { return S_OK; }
  HRESULT GetDirection(int32_t* out) override {
    std::lock_guard<std::mutex> hold(lock);
    *out = direction;
    return S_OK;
  }
  HRESULT GetState(int32_t* out) override {
    std::lock_guard<std::mutex> hold(lock);
    *out = state;
    return S_OK;
  }
  HRESULT GetLocalEndPoint(IpEndPoint* out) override {
    *out = IpEndPoint{0x7F000001u, 1000};
    return S_OK;
  }
  HRESULT GetPeerEndPoint(IpEndPoint* out) override {
    *out = IpEndPoint{0x7F000001u, 2000};
    return S_OK;
  }
  HRESULT GetTargetEndPoint(IpEndPoint* out) override {
    *out = IpEndPoint{0x7F000001u, 2000};
    return S_OK;
  }
  HRESULT SetMessageFactory(IManager*) override { return S_OK; }

  // ISockControl
  HRESULT CreateReply(IMessage** out, IMessage* request, const void* body, uint32_t length) override {
    CQKPtr<IMessage> m;
    if (FAILED(m_messages->GetObject(IMessage::Iid(), m.PutVoid()))) return E_FAIL;
    // This overwrites the whole header of the new message, so the setters have to come after it.
    // It also carries over the request's sequence and send tick.
    std::memcpy(m->GetRawData(), request->GetRawData(), MESSAGE_HEADER_SIZE);
    uint16_t code = 0;
    int32_t kind = 0;
    request->GetCode(&code);
    request->GetKind(&kind);
    m->SetCode(code);
    m->SetKind(static_cast<uint8_t>(kind));
    m->SetStatus(0);
    // Has to precede Finalize, which keeps the copied sequence and tick for a reply but gives a
    // request new ones.
    m->SetReply(1);
    CQKPtr<IBufferBuilder> b;
    m->GetBufferBuilder(b.Put());
    b->Append(body, length);
    m->Finalize();
    *out = m.Detach();
    return S_OK;
  }
  HRESULT CreateControlMessage(IMessage** out, uint16_t code, const void* body, uint32_t length,
                               uint8_t kind) override {
    CQKPtr<IMessage> m;
    if (FAILED(m_messages->GetObject(IMessage::Iid(), m.PutVoid()))) return E_FAIL;
    m->SetCode(code);
    m->SetKind(kind);
    CQKPtr<IBufferBuilder> b;
    m->GetBufferBuilder(b.Put());
    // With no body, Finalize leaves a message of header bytes alone.
    if (length != 0) b->Append(body, length);
    m->Finalize();
    *out = m.Detach();
    return S_OK;
  }
  // Keeps the code only; the body is dropped and nothing is added to sent.
  HRESULT SendControl(uint16_t code, const void*, uint32_t) override {
    std::lock_guard<std::mutex> hold(lock);
    controls.push_back(code);
    return S_OK;
  }
  // Only counts the request: unlike Close, it leaves the state as it is.
  HRESULT PostClose() override {
    std::lock_guard<std::mutex> hold(lock);
    ++postedCloses;
    return S_OK;
  }
  HRESULT PostTimeout(IResponseSink2* sink, IComm* comm, uint32_t sequence) override {
    std::lock_guard<std::mutex> hold(lock);
    if (!canPostTimeouts) return S_FALSE;
    timeouts.push_back(PostedTimeout{CQKPtr<IResponseSink2>(sink), CQKPtr<IComm>(comm), sequence});
    return S_OK;
  }

  // Runs the posted time-outs as a worker would.
  void DeliverTimeouts() {
    // The list is swapped out under the lock and the sinks are called without it. A sink that
    // called Send or PostTimeout from OnTimeout would otherwise deadlock on this non-recursive
    // mutex. Time-outs posted during delivery wait for the next call.
    std::vector<PostedTimeout> t;
    {
      std::lock_guard<std::mutex> hold(lock);
      t.swap(timeouts);
    }
    for (auto& p : t) p.sink->OnTimeout(p.comm.Get(), p.sequence);
  }
  std::vector<Sent> Sents() {
    std::lock_guard<std::mutex> hold(lock);
    return sent;
  }

  // Guards the fields below inside the methods. A test that touches them directly while other
  // threads use the sock has to take it too.
  std::mutex lock;
  int32_t state = 1;
  int32_t direction = 0;
  HRESULT sendResult = S_OK;
  bool canPostTimeouts = true;
  int closes = 0;
  int postedCloses = 0;
  std::vector<uint16_t> controls;
  std::vector<Sent> sent;
  std::vector<PostedTimeout> timeouts;

 protected:
  virtual ~CFakeSock() = default;

 private:
  // Not counted: the manager must outlive the last CreateReply or CreateControlMessage call.
  IManager* m_messages;
};

}  // namespace fakesock
