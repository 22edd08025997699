/*
 * Plays a server for tests: it listens on loopback and answers requests by scripts kept per
 * message code. Open registers the object as the connecter's listener, OnAttached makes it the
 * request sink of each connection, and OnRequest picks the script, has Answer build the body, and
 * then sends the reply, holds it for ReleaseHeld or sends none. Test threads and callbacks share
 * the state under m_lock. Calls to connections, StopListen and answer makers happen with that lock
 * released, since they may lead back into this object.
 */
#include "testing/servers/fakekernelserver.h"

#include <algorithm>

#include "shared/buffer.h"
#include "shared/pooled.h"
#include "stravon/core/net/msgheaders.h"
#include "stravon/core/session/sessionmessages.h"

namespace fakeservers {

// Yields what a derived answer writes after the common header, by cutting off the length of a
// default header: 60 bytes written against a header of 40 leaves the last 20. It goes by length
// alone, so the header part of the answer must take as many bytes as a default one.
Bytes MembersOf(const CMsgResponseHeader& answer) {
  CQKPtr<IBufferBuilder> whole;
  CQKPtr<IBufferBuilder> header;
  if (FAILED(MakeBufferBuilder(whole.Put())) || FAILED(MakeBufferBuilder(header.Put()))) return {};
  CMsgResponseHeader plain;
  if (!answer.WriteTo(whole.Get()) || !plain.WriteTo(header.Get())) return {};
  if (whole->GetSize() < header->GetSize()) return {};
  return Bytes(whole->GetData() + header->GetSize(), whole->GetData() + whole->GetSize());
}

namespace {

Bytes BodyOf(IMessage* msg) {
  CQKPtr<IBufferBuilder> b;
  if (FAILED(msg->GetBufferBuilder(b.Put())) || !b || b->GetSize() == 0) return {};
  return Bytes(b->GetData(), b->GetData() + b->GetSize());
}

Bytes Write(const CMsgRecord& record) {
  CQKPtr<IBufferBuilder> b;
  if (FAILED(MakeBufferBuilder(b.Put())) || !record.WriteTo(b.Get())) return {};
  return Bytes(b->GetData(), b->GetData() + b->GetSize());
}

// The response header as a server fills it for `request`.
void Echo(const CMsgRequestHeader& request, const Script& script, CMsgResponseHeader* answer) {
  answer->PermissionName.SetText(request.PermissionName.GetText());
  GUID requester = request.RequesterId.Get();
  // Flipping all bits of Data1 gives an id that differs from the requester's, whatever that was.
  if (script.reply == Reply::kForeignEcho) requester.Data1 ^= 0xFFFFFFFFu;
  answer->RequesterId.Set(requester);
  answer->Result.Set(script.reply == Reply::kNonZeroResult ? script.result : 0);
  answer->CMsgResponseHeader::SessionText.SetText(request.SessionText.GetText());
  uint32_t sessionNumber = request.SessionNumber.Get();
  // Differs from the request's number even at 0xFFFFFFFF, where it wraps to 0.
  if (script.reply == Reply::kForeignSession) ++sessionNumber;
  answer->CMsgResponseHeader::SessionNumber.Set(sessionNumber);
}

}  // namespace

HRESULT CFakeKernelServer::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ICommEvent, IRequestionSink2>(this, iid, out);
}

HRESULT CFakeKernelServer::Open(IConnecter* connecter) {
  if (connecter == nullptr) return E_POINTER;
  IpEndPoint bound{0, 0};
  // Port 0 leaves the choice to the system. The end point in bound is what Port reports and what
  // Close hands to StopListen.
  const HRESULT hr = connecter->Listen(IpEndPoint{0x7F000001u, 0}, this, &bound, 1, 1);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> hold(m_lock);
  m_connecter = CQKPtr<IConnecter>(connecter);
  m_bound = bound;
  return S_OK;
}

void CFakeKernelServer::Close() {
  CQKPtr<IConnecter> connecter;
  std::vector<CQKPtr<IComm>> comms;
  std::vector<Held> held;
  IpEndPoint bound{0, 0};
  {
    // The state is swapped out under the lock and used after it, because closing a connection may
    // call OnDetached, which takes the same non-recursive mutex. Held replies are dropped unsent,
    // and a second Close finds nothing left to do.
    std::lock_guard<std::mutex> hold(m_lock);
    connecter.Swap(m_connecter);
    comms.swap(m_comms);
    held.swap(m_held);
    bound = m_bound;
  }
  if (connecter) connecter->StopListen(bound);
  for (auto& comm : comms) comm->Close();
}

uint16_t CFakeKernelServer::Port() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_bound.port;
}

void CFakeKernelServer::SetScript(uint16_t code, const Script& script) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_scripts[code] = script;
}

void CFakeKernelServer::SetAnswerBody(uint16_t code, const Bytes& members) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_answerBodies[code] = members;
}

void CFakeKernelServer::SetAnswerMaker(uint16_t code, AnswerMaker maker) {
  std::lock_guard<std::mutex> hold(m_lock);
  // An empty maker removes the entry, so a body set with SetAnswerBody applies again.
  if (maker) m_answerMakers[code] = std::move(maker);
  else m_answerMakers.erase(code);
}

void CFakeKernelServer::SetSession(const std::wstring& text, uint32_t number) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_sessionText = text;
  m_sessionNumber = number;
}

void CFakeKernelServer::SetHeartbeat(const ModeEndPoint& endPoint, uint32_t intervalMs,
                                     const std::vector<uint32_t>& quiet) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_heartbeatEndPoint = endPoint;
  m_heartbeatInterval = intervalMs;
  m_quiet = quiet;
}

void CFakeKernelServer::SetObservedAddress(uint32_t address) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_observed = address;
}

std::vector<SeenRequest> CFakeKernelServer::Seen() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_seen;
}

size_t CFakeKernelServer::SeenCount(uint16_t code) const {
  std::lock_guard<std::mutex> hold(m_lock);
  return static_cast<size_t>(
      std::count_if(m_seen.begin(), m_seen.end(), [code](const SeenRequest& r) { return r.code == code; }));
}

// Sends the held replies in the order they were held. The count is of replies taken from the list,
// whatever Send returned for them.
size_t CFakeKernelServer::ReleaseHeld() {
  std::vector<Held> held;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    held.swap(m_held);
  }
  for (Held& h : held) h.comm->Send(h.reply.Get());
  return held.size();
}

HRESULT CFakeKernelServer::OnAttached(IComm* comm) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_comms.push_back(CQKPtr<IComm>(comm));
  }
  return comm->AddRequestSink(this);
}

HRESULT CFakeKernelServer::OnDetached(IComm* comm, int32_t) {
  // Declared before the lock, so it is destroyed after it: if this is the last reference, the
  // connection is released with the mutex free.
  CQKPtr<IComm> gone;
  std::lock_guard<std::mutex> hold(m_lock);
  for (auto it = m_comms.begin(); it != m_comms.end(); ++it)
    if (it->Get() == comm) {
      gone = *it;
      m_comms.erase(it);
      break;
    }
  return S_OK;
}

Bytes CFakeKernelServer::Answer(uint16_t code, const Bytes& requestBody, const Script& script) {
  CMsgRequestHeader request;
  request.ReadFrom(requestBody.data(), requestBody.data() + requestBody.size());
  std::wstring sessionText;
  uint32_t sessionNumber = 0;
  ModeEndPoint heartbeat = kNullModeEndPoint;
  uint32_t interval = 0xFFFFFFFFu;
  std::vector<uint32_t> quiet;
  uint32_t observed = 0;
  Bytes members;
  AnswerMaker maker;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    auto body = m_answerBodies.find(code);
    if (body != m_answerBodies.end()) members = body->second;
    auto made = m_answerMakers.find(code);
    if (made != m_answerMakers.end()) maker = made->second;
    sessionText = m_sessionText;
    sessionNumber = m_sessionNumber;
    heartbeat = m_heartbeatEndPoint;
    interval = m_heartbeatInterval;
    quiet = m_quiet;
    observed = m_observed;
  }
  // Runs on a copy and without the lock, so a maker may call this server's own methods. Its result
  // replaces the fixed body.
  if (maker) members = maker();
  Bytes bytes;
  // Takes the station answer's type, from which the channel answer derives, so both handshakes are
  // filled alike. The session set by SetSession is written after Echo.
  auto fillHandshake = [&](CStationHandshakeResponse* answer) {
    Echo(request, script, answer);
    answer->EntityValue.Set(0x5E5E);
    answer->ObservedAddress.Address.Set(observed);
    answer->SessionText.SetText(sessionText);
    answer->SessionNumber.Set(sessionNumber);
  };
  // The handshakes are written from their typed records; members set for these two codes do not
  // enter the answer.
  if (code == kChannelHandshakeCode) {
    CChannelHandshakeResponse answer;
    fillHandshake(&answer);
    answer.HeartbeatEndPoint.Set(heartbeat);
    answer.HeartbeatInterval.Set(interval);
    answer.QuietServiceTypes.Value().Assign(quiet.data(), quiet.size());
    bytes = Write(answer);
  } else if (code == kStationHandshakeCode) {
    CStationHandshakeResponse answer;
    fillHandshake(&answer);
    bytes = Write(answer);
  } else {
    CMsgResponseHeader answer;
    Echo(request, script, &answer);
    bytes = Write(answer);
    // The members go inside the answer's record, whose length counts them.
    if (bytes.size() >= 4 && !members.empty()) {
      bytes.insert(bytes.end(), members.begin(), members.end());
      // The first four bytes hold the length, low byte first, and so far count only the header:
      // 280 bytes plus 20 of members makes 300, stored as 2C 01 00 00.
      const uint32_t length = static_cast<uint32_t>(bytes.size());
      for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(length >> (8 * i));
    }
  }
  // Cuts after the length was written, so a record that says 60 bytes arrives with 30. Answers of
  // 8 bytes or fewer stay whole.
  if (script.reply == Reply::kTruncated && bytes.size() > 8) bytes.resize(bytes.size() / 2);
  return bytes;
}

HRESULT CFakeKernelServer::OnRequest(IComm* comm, IMessage* request, bool* handled) {
  uint16_t code = 0;
  request->GetCode(&code);
  const Bytes body = BodyOf(request);
  Script script;
  CQKPtr<IConnecter> connecter;
  bool held = false;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_scripts.find(code);
    if (it != m_scripts.end()) script = it->second;
    connecter = m_connecter;
    // A held request counts as seen only once it is held, so a test that
    // saw it can release it at once.
    held = script.reply == Reply::kHeld && connecter;
    // Recorded before the answer goes out, so a test that has received the reply finds its request
    // in Seen.
    if (!held) m_seen.push_back({code, body});
  }
  if (handled) *handled = true;
  // The request was already marked as handled, so with kNone the client simply gets no answer. The
  // same happens after Close, when there is no connecter to make a reply.
  if (script.reply == Reply::kNone || !connecter) return S_OK;

  const Bytes answer = Answer(code, body, script);
  CQKPtr<IMessage> reply;
  if (FAILED(connecter->CreateReply(request, reply.Put())) || !reply) {
    if (held) {
      std::lock_guard<std::mutex> hold(m_lock);
      // The first pass left this request out because it was to be held; without this entry a test
      // waiting for it would not see it.
      m_seen.push_back({code, body});
    }
    return E_FAIL;
  }
  CQKPtr<IBufferBuilder> out;
  reply->GetBufferBuilder(out.Put());
  if (!answer.empty()) out->Append(answer.data(), static_cast<uint32_t>(answer.size()));
  reply->Finalize();
  if (held) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_seen.push_back({code, body});
    // Added under the same lock as the seen entry, so whoever sees the request can release it. The
    // stored reference keeps the connection object alive until then.
    m_held.push_back({CQKPtr<IComm>(comm), reply});
    return S_OK;
  }
  return comm->Send(reply.Get());
}

HRESULT CFakeKernelServer::OnRequestRejected(IComm*, uint32_t, int32_t, bool*) { return S_OK; }

// Nothing to do here, as OnDetached is what drops the connection from the list.
HRESULT CFakeKernelServer::OnClosed(IComm*, int32_t) { return S_OK; }

CQKPtr<CFakeKernelServer> MakeFakeKernelServer() { return CreatePooled<CFakeKernelServer>(); }

}  // namespace fakeservers
