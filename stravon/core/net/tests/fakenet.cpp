/*
 * Plays the far end of a connection for the net task. SendRequest files the sink under the
 * message's sequence, and a later call to Answer, Timeout, Reject or Abandon takes that sink out
 * again and calls it on the calling thread. A request gets its sequence in Finalize, so it has to
 * be finalized before it is sent. m_lock guards the connection's records and is let go before a
 * sink is called, since a sink may call back into the connection. Messages have no lock.
 */
#include "stravon/core/net/tests/fakenet.h"

#include <atomic>

#include "shared/buffer.h"
#include "shared/pooled.h"

namespace nettest {

namespace {
// Shared by all threads and tests of the process, so requests of different connections get
// different sequences too. fetch_add returns the old value: the first finalized request gets 1000,
// the next 1001.
std::atomic<uint32_t> g_nextSequence{1000};
}

// The builder is made up front because GetBodyLength and Body use m_body without a null check.
CFakeMessage::CFakeMessage() { MakeBufferBuilder(m_body.Put()); }

HRESULT CFakeMessage::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IMessage>(this, iid, out);
}

// The temporary pointer takes a reference of its own and Detach passes it to the caller, who must
// release it. What the caller appends goes straight into this message's body.
HRESULT CFakeMessage::GetBufferBuilder(IBufferBuilder** out) {
  *out = CQKPtr<IBufferBuilder>(m_body).Detach();
  return S_OK;
}
HRESULT CFakeMessage::GetCode(uint16_t* code) {
  *code = m_code;
  return S_OK;
}
HRESULT CFakeMessage::GetKind(int32_t* kind) {
  *kind = m_kind;
  return S_OK;
}
HRESULT CFakeMessage::GetStatus(uint8_t* status) {
  *status = m_status;
  return S_OK;
}
HRESULT CFakeMessage::GetSequence(uint32_t* sequence) {
  *sequence = m_sequence;
  return S_OK;
}
HRESULT CFakeMessage::GetSendTick(uint32_t* tick) {
  *tick = 0;
  return S_OK;
}
HRESULT CFakeMessage::GetBodyLength(uint32_t* length) {
  *length = m_body->GetSize();
  return S_OK;
}
// Either pointer may be null when the caller wants just one of the two, unlike in the other
// getters, which write without a check.
HRESULT CFakeMessage::GetVersion(uint16_t* version, uint16_t* minVersion) {
  if (version) *version = 1;
  if (minVersion) *minVersion = 1;
  return S_OK;
}
HRESULT CFakeMessage::SetStatus(uint8_t status) {
  m_status = status;
  return S_OK;
}
HRESULT CFakeMessage::SetCode(uint16_t code) {
  m_code = code;
  return S_OK;
}
HRESULT CFakeMessage::SetKind(uint8_t kind) {
  m_kind = kind;
  return S_OK;
}
HRESULT CFakeMessage::SetReply(uint8_t flag) {
  m_reply = flag != 0;
  return S_OK;
}
// A reply keeps the sequence given by SetSequence, as it must match its request. A request takes a
// new number on each call, so finalizing it again after sending would part it from the entry the
// connection holds.
HRESULT CFakeMessage::Finalize() {
  if (!m_reply) m_sequence = g_nextSequence.fetch_add(1);
  return S_OK;
}

Bytes CFakeMessage::Body() { return Bytes(m_body->GetData(), m_body->GetData() + m_body->GetSize()); }

CQKPtr<CFakeMessage> MakeFakeMessage() { return CreatePooled<CFakeMessage>(); }

// Finalize isn't needed here: the sequence is set by hand to that of the request being answered.
CQKPtr<CFakeMessage> MakeReply(uint32_t sequence, uint16_t code, const Bytes& body) {
  CQKPtr<CFakeMessage> m = MakeFakeMessage();
  m->SetReply(1);
  m->SetCode(code);
  m->SetSequence(sequence);
  CQKPtr<IBufferBuilder> b;
  m->GetBufferBuilder(b.Put());
  // data() of an empty vector may be null, so an empty body skips the append and the builder stays
  // at size 0.
  if (!body.empty()) b->Append(body.data(), static_cast<uint32_t>(body.size()));
  return m;
}

HRESULT CFakeConnecter::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IConnecter>(this, iid, out);
}

HRESULT CFakeConnecter::CreateMessage(IMessage** out) {
  *out = MakeFakeMessage().Detach();
  return S_OK;
}

HRESULT CFakeComm::QueryInterface(const QKIID& iid, void** out) { return QkQueryInterface<IComm>(this, iid, out); }
HRESULT CFakeComm::GetContext(IQKUnknown** out) {
  *out = nullptr;
  return S_OK;
}
HRESULT CFakeComm::GetDirection(int32_t* direction) {
  *direction = 0;
  return S_OK;
}
HRESULT CFakeComm::GetState(int32_t* state) {
  *state = COMM_STATE_CONNECTED;
  return S_OK;
}
HRESULT CFakeComm::GetReservedValue(int32_t* value) {
  *value = 10000;
  return S_OK;
}
HRESULT CFakeComm::HasPendingRequests(bool* pending) {
  std::lock_guard<std::mutex> guard(m_lock);
  *pending = !m_requests.empty();
  return S_OK;
}

// The set result is checked before anything is recorded, so a refused send leaves no trace in
// Sent, LastRequest or the pending map. The time-out is ignored: a request stays pending until a
// test ends it or the task cancels it.
HRESULT CFakeComm::SendRequest(IMessage* msg, IResponseSink2* sink, uint32_t) {
  uint32_t sequence = 0;
  msg->GetSequence(&sequence);
  std::lock_guard<std::mutex> guard(m_lock);
  if (FAILED(m_sendResult)) return m_sendResult;
  m_requests[sequence] = CQKPtr<IResponseSink2>(sink);
  m_sent.push_back(sequence);
  m_last = CQKPtr<IMessage>(msg);
  return S_OK;
}

// The sequence is recorded even when nothing is pending under it, so Cancelled lists attempts,
// while S_FALSE tells that there was no sink to drop.
HRESULT CFakeComm::CancelRequest(uint32_t sequence) {
  CQKPtr<IResponseSink2> sink;
  std::lock_guard<std::mutex> guard(m_lock);
  m_cancelled.push_back(sequence);
  auto it = m_requests.find(sequence);
  if (it == m_requests.end()) return S_FALSE;
  sink = std::move(it->second);
  m_requests.erase(it);
  // `sink` is released after the lock (declared before the guard).
  return S_OK;
}

HRESULT CFakeComm::Close() {
  // Declared before the guard, so the sinks are released after the lock is. Releasing the last
  // reference can run a destructor that calls back here, and std::mutex can't be locked twice by
  // one thread. The sinks are dropped without being told.
  std::map<uint32_t, CQKPtr<IResponseSink2>> dropped;
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_closes;
  dropped.swap(m_requests);
  return S_OK;
}

void CFakeComm::SetSendResult(HRESULT hr) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_sendResult = hr;
}
std::vector<uint32_t> CFakeComm::Sent() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_sent;
}
std::vector<uint32_t> CFakeComm::Cancelled() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_cancelled;
}
CQKPtr<IMessage> CFakeComm::LastRequest() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_last;
}
bool CFakeComm::IsPending(uint32_t sequence) {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_requests.count(sequence) != 0;
}
int CFakeComm::CloseCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_closes;
}

// Finding and removing happen under one lock, so when two threads end the same sequence, one gets
// the sink and the other gets null.
CQKPtr<IResponseSink2> CFakeComm::TakeSink(uint32_t sequence) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_requests.find(sequence);
  if (it == m_requests.end()) return nullptr;
  CQKPtr<IResponseSink2> sink = std::move(it->second);
  m_requests.erase(it);
  return sink;
}

HRESULT CFakeComm::Answer(uint32_t sequence, uint16_t code, const Bytes& body, IResponseSink2* lateSink) {
  CQKPtr<IResponseSink2> sink = TakeSink(sequence);
  if (!sink) sink = CQKPtr<IResponseSink2>(lateSink);
  if (!sink) return S_FALSE;
  CQKPtr<CFakeMessage> reply = MakeReply(sequence, code, body);
  bool keep = false;
  // Called without m_lock: the sink may cancel its other requests from here, and CancelRequest
  // takes the same lock.
  const HRESULT hr = sink->OnResponse(this, reply.Get(), &keep);
  // During the callback the sequence isn't pending. It is filed again just when the sink asked for
  // more answers.
  if (keep) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests[sequence] = sink;
  }
  return hr;
}

HRESULT CFakeComm::Timeout(uint32_t sequence) {
  CQKPtr<IResponseSink2> sink = TakeSink(sequence);
  return sink ? sink->OnTimeout(this, sequence) : S_FALSE;
}

HRESULT CFakeComm::Reject(uint32_t sequence, int32_t reason) {
  CQKPtr<IResponseSink2> sink = TakeSink(sequence);
  return sink ? sink->OnRejected(this, sequence, reason) : S_FALSE;
}

HRESULT CFakeComm::Abandon(uint32_t sequence) {
  CQKPtr<IResponseSink2> sink = TakeSink(sequence);
  return sink ? sink->OnAborted(this, sequence, 0) : S_FALSE;
}

CQKPtr<CFakeComm> MakeFakeComm() { return CreatePooled<CFakeComm>(); }
CQKPtr<CFakeConnecter> MakeFakeConnecter() { return CreatePooled<CFakeConnecter>(); }

}  // namespace nettest
