// Test doubles for the request-tracking connection: a message that only
// carries a sequence, a transport connection and a communication center that
// journal what is done to them, a response sink and an event sink that
// journal their calls, and a thread body that records its pieces.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shared/icomm.h"
#include "shared/icommunicationcenter.h"
#include "shared/ithreadbody.h"
#include "shared/pooled.h"

namespace commfake {

// One ordered record of calls across all doubles of a test.
class Journal {
 public:
  // The lock lets doubles running on different threads share one journal; the lines then stand in
  // the order in which Add got the lock.
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lines.push_back(line);
  }
  std::string Text() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::string all;
    // Lines are joined by single spaces with none in front, so "connect" followed by "send:7:500"
    // reads "connect send:7:500". An empty journal gives an empty string.
    for (const auto& l : m_lines) all += (all.empty() ? "" : " ") + l;
    return all;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lines.clear();
  }
  size_t Count(const std::string& line) {
    std::lock_guard<std::mutex> hold(m_lock);
    size_t n = 0;
    // Only a whole line matches: counting "send:7:500" does not count "send:7:5000".
    for (const auto& l : m_lines) n += l == line ? 1 : 0;
    return n;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};

// Num is for unsigned sequences and time-outs, Int for signed reasons and classes: the bits
// 0xFFFFFFFF print as 4294967295 with Num and as -1 with Int.
inline std::string Num(uint32_t v) { return std::to_string(v); }
inline std::string Int(int32_t v) { return std::to_string(v); }

// Only GetSequence carries information. The other getters answer zero or E_NOTIMPL and the setters
// accept and drop their values, so code under test must not depend on anything else in the
// message.
class CMessage : public IMessage {
 public:
  explicit CMessage(uint32_t sequence) : m_sequence(sequence) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override { return QkQueryInterface<IMessage>(this, iid, out); }
  HRESULT GetBufferBuilder(IBufferBuilder**) override { return E_NOTIMPL; }
  HRESULT GetCode(uint16_t* code) override { return *code = 0, S_OK; }
  HRESULT GetKind(int32_t* kind) override { return *kind = 0, S_OK; }
  bool IsReply() override { return false; }
  HRESULT GetStatus(uint8_t* status) override { return *status = 0, S_OK; }
  HRESULT GetSequence(uint32_t* sequence) override {
    // On failure the output is left untouched, so a caller sees whatever it had put there before
    // the call.
    if (failSequence) return E_FAIL;
    *sequence = m_sequence;
    return S_OK;
  }
  HRESULT GetSendTick(uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetBodyLength(uint32_t* length) override { return *length = 0, S_OK; }
  HRESULT SetVersion(uint16_t, uint16_t) override { return S_OK; }
  HRESULT GetVersion(uint16_t*, uint16_t*) override { return E_NOTIMPL; }
  HRESULT SetStatus(uint8_t) override { return S_OK; }
  HRESULT SetCode(uint16_t) override { return S_OK; }
  HRESULT SetKind(uint8_t) override { return S_OK; }
  HRESULT SetReply(uint8_t) override { return S_OK; }
  HRESULT Finalize() override { return S_OK; }
  HRESULT ComputeChecksum() override { return S_OK; }
  uint8_t* GetRawData() override { return nullptr; }
  uint32_t GetTotalLength() override { return 0; }
  HRESULT Reset() override { return S_OK; }
  HRESULT GetReceiveWindow(uint8_t**, uint32_t*) override { return E_NOTIMPL; }
  HRESULT OnReceived(uint32_t) override { return E_NOTIMPL; }
  bool IsComplete() override { return true; }
  HRESULT ResetHeader() override { return S_OK; }
  HRESULT ReleaseBuffer() override { return S_OK; }
  HRESULT Reserved(uint32_t, uint32_t) override { return S_OK; }
  bool failSequence = false;

 private:
  uint32_t m_sequence;
};

inline CQKPtr<IMessage> Message(uint32_t sequence) { return CreatePooled<CMessage>(sequence); }

// A transport connection whose state the test sets. It journals
// "send:<seq>:<timeout>", "cancel:<seq>" and "close".
class CComm : public IComm {
 public:
  CComm(Journal* j, int32_t initial) : state(initial), m_journal(j) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override { return QkQueryInterface<IComm>(this, iid, out); }
  HRESULT SetContext(IQKUnknown* obj) override {
    // Journaled before the forced result is looked at, so a refused attempt shows up too. A
    // refusal leaves the earlier context in place.
    m_journal->Add(obj != nullptr ? "setcontext" : "setcontext:null");
    if (FAILED(setContextResult)) return setContextResult;
    std::lock_guard<std::mutex> hold(m_lock);
    context = CQKPtr<IQKUnknown>(obj);
    return S_OK;
  }
  HRESULT GetContext(IQKUnknown** out) override {
    // The member is copied and the copy detached, so the caller gets a reference of its own while
    // the connection keeps its own.
    std::lock_guard<std::mutex> hold(m_lock);
    *out = CQKPtr<IQKUnknown>(context).Detach();
    return S_OK;
  }
  HRESULT GetDirection(int32_t* d) override { return *d = 0, S_OK; }
  HRESULT GetState(int32_t* s) override {
    // Lets a test make the state query itself fail. CRequestComm::Poll treats that like a lost
    // connection and fails every request.
    if (failState) return E_FAIL;
    *s = state.load();
    return S_OK;
  }
  bool IsConnected() override { return state.load() == COMM_STATE_CONNECTED; }
  HRESULT GetLocalEndPoint(IpEndPoint* out) override { return *out = local, S_OK; }
  HRESULT GetPeerEndPoint(IpEndPoint* out) override { return *out = peer, S_OK; }
  HRESULT GetTargetEndPoint(IpEndPoint* out) override { return *out = peer, S_OK; }
  // Accepts a request in any state and always reports success; nothing is answered by itself. The
  // test fetches the sink with SinkOf and plays the reply. Sending the same sequence again
  // replaces the remembered sink.
  HRESULT SendRequest(IMessage* msg, IResponseSink2* sink, uint32_t timeoutMs) override {
    uint32_t sequence = 0;
    msg->GetSequence(&sequence);
    {
      // The inner scope ends the hold on m_lock before the journal takes its own lock.
      std::lock_guard<std::mutex> hold(m_lock);
      sinks[sequence] = CQKPtr<IResponseSink2>(sink);
    }
    m_journal->Add("send:" + Num(sequence) + ":" + Num(timeoutMs));
    return S_OK;
  }
  // Like the real connection, it lets go of the request's sink.
  HRESULT CancelRequest(uint32_t sequence) override {
    m_journal->Add("cancel:" + Num(sequence));
    // Declared before the lock guard and therefore destroyed after it: the sink's reference is
    // dropped once m_lock is free, so a destructor that calls back into this connection does not
    // deadlock. The order of these two lines matters.
    CQKPtr<IResponseSink2> gone;
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = sinks.find(sequence);
    if (it != sinks.end()) {
      gone = std::move(it->second);
      sinks.erase(it);
    }
    return S_OK;
  }
  HRESULT Send(IMessage*) override { return S_OK; }
  HRESULT AddRequestSink(IRequestionSink2*) override { return S_OK; }
  HRESULT RemoveRequestSink(IRequestionSink2*) override { return S_OK; }
  // Drops every remembered sink (the real one aborts them).
  HRESULT Close() override {
    m_journal->Add("close");
    // The state changes before the sinks are dropped. No sink is told anything here, so an abort
    // line in the journal comes from the code under test. A second Close is journaled again.
    state = COMM_STATE_CLOSED;
    // Outlives the lock guard below, as in CancelRequest, so the sinks are released outside the
    // lock.
    std::map<uint32_t, CQKPtr<IResponseSink2>> gone;
    std::lock_guard<std::mutex> hold(m_lock);
    gone.swap(sinks);
    return S_OK;
  }
  HRESULT GetReservedValue(int32_t* v) override { return *v = 10000, S_OK; }
  HRESULT HasPendingRequests(bool* p) override { return *p = false, S_OK; }
  HRESULT SetIdleTimeout(uint32_t ms) override { return idleTimeout = ms, S_OK; }

  // What the real connection does after a final reply.
  void Forget(uint32_t sequence) {
    // Same release order as in CancelRequest, but without a journal line, so the test's own
    // clean-up does not look like a cancel.
    CQKPtr<IResponseSink2> gone;
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = sinks.find(sequence);
    if (it == sinks.end()) return;
    gone = std::move(it->second);
    sinks.erase(it);
  }
  // The response sink the request went out with.
  CQKPtr<IResponseSink2> SinkOf(uint32_t sequence) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = sinks.find(sequence);
    // Null once the request was cancelled, forgotten or dropped by Close, which lets a test check
    // that the connection let go. The returned pointer holds its own reference.
    return it == sinks.end() ? nullptr : it->second;
  }

  // Atomic so that a test can change the state while another thread is querying it.
  std::atomic<int32_t> state;
  std::atomic<bool> failState{false};
  HRESULT setContextResult = S_OK;
  CQKPtr<IQKUnknown> context;
  std::atomic<uint32_t> idleTimeout{0};
  IpEndPoint local{0x7F000001, 40000}, peer{0x7F000001, 8000};

 private:
  // Not owned: the journal has to outlive every double that writes to it.
  Journal* m_journal;
  std::mutex m_lock;
  std::map<uint32_t, CQKPtr<IResponseSink2>> sinks;
};

// A center that makes fake connections ("connect" in the journal) in the
// state the test chooses, or refuses with `refuse`.
class CCenter : public ICommunicationCenter {
 public:
  explicit CCenter(Journal* j) : m_journal(j) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommunicationCenter>(this, iid, out);
  }
  HRESULT RegisterFactory(int32_t, ICommunicationFactory*) override { return S_OK; }
  HRESULT UnregisterFactory(int32_t) override { return S_OK; }
  HRESULT Connect(int32_t type, const IpEndPoint& target, ICommEvent* events, IQKUnknown* context, IComm** comm,
                  uint16_t version, uint16_t minVersion) override {
    // The arguments are recorded before the refusal check, so they can be examined after a refused
    // connect as well.
    lastType = type;
    lastTarget = target;
    lastEvents = events;
    lastContext = context;
    lastVersion = version;
    lastMinVersion = minVersion;
    // Any value other than S_OK refuses, and the caller's pointer is then left untouched.
    if (refuse != S_OK) {
      m_journal->Add("connect-refused");
      return refuse;
    }
    m_journal->Add("connect");
    // A reconnect replaces `current`, while `made` keeps every connection in order, so the test
    // can still examine the earlier ones.
    current = CreatePooled<CComm>(m_journal, nextState);
    made.push_back(current);
    *comm = CQKPtr<IComm>(current.Get()).Detach();
    return S_OK;
  }
  HRESULT Listen(int32_t, const IpEndPoint&, ICommEvent*, IQKUnknown*, IpEndPoint*, uint16_t, uint16_t) override {
    return E_NOTIMPL;
  }
  HRESULT StopListen(int32_t, const IpEndPoint&) override { return E_NOTIMPL; }
  HRESULT Clear() override { return S_OK; }

  HRESULT refuse = S_OK;
  // With this default, CRequestComm::Poll connects but sends nothing; the queued requests go out
  // on a later tick, after the test has set the connection's state to COMM_STATE_CONNECTED.
  int32_t nextState = COMM_STATE_CONNECTING;
  CQKPtr<CComm> current;
  std::vector<CQKPtr<CComm>> made;
  int32_t lastType = 0;
  IpEndPoint lastTarget{};
  // The events and context pointers are stored without a reference, so they serve for comparison
  // and must not be used after their objects are gone.
  ICommEvent* lastEvents = nullptr;
  IQKUnknown* lastContext = nullptr;
  uint16_t lastVersion = 0, lastMinVersion = 0;

 private:
  Journal* m_journal;
};

// Journals "resp:<seq>", "rej:<seq>:<reason>", "timeout:<seq>" and
// "abort:<seq>:<reason>"; asks to keep a request pending while `keep` is set.
class CSink : public IResponseSink2 {
 public:
  explicit CSink(Journal* j) : m_journal(j) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IResponseSink2>(this, iid, out);
  }
  HRESULT OnResponse(IComm*, IMessage* reply, bool* keepPending) override {
    uint32_t sequence = 0;
    reply->GetSequence(&sequence);
    // Checks the caller's side of the contract: the flag has to arrive as false, so that a sink
    // which ignores it ends the request.
    EXPECT_FALSE(*keepPending);
    // Runs before the journal line, so whatever the hook causes is listed ahead of "resp". The
    // keep flag is read afterwards, so the hook can still change it.
    if (during) during();
    m_journal->Add("resp:" + Num(sequence));
    *keepPending = keep.load();
    return S_OK;
  }
  HRESULT OnRejected(IComm*, uint32_t sequence, int32_t reason) override {
    m_journal->Add("rej:" + Num(sequence) + ":" + Int(reason));
    // Runs after the journal line, the reverse of `during`: if the hook closes the connection,
    // "rej" stands before "close". The hook may call back into the object that reported the end.
    if (onEnd) onEnd(sequence);
    return S_OK;
  }
  // Does not run onEnd; a test that waits for that hook sees rejections and aborts only.
  HRESULT OnTimeout(IComm*, uint32_t sequence) override {
    m_journal->Add("timeout:" + Num(sequence));
    return S_OK;
  }
  HRESULT OnAborted(IComm*, uint32_t sequence, int32_t reason) override {
    m_journal->Add("abort:" + Num(sequence) + ":" + Int(reason));
    if (onEnd) onEnd(sequence);
    return S_OK;
  }
  std::atomic<bool> keep{false};
  std::function<void()> during;             // inside OnResponse, before it journals
  std::function<void(uint32_t)> onEnd;      // after a rejection or abort

 private:
  Journal* m_journal;
};

// Journals "attached" ("attached:ctx" when the connection already carries a
// context) and "detached:<reason>".
class CEvents : public ICommEvent {
 public:
  // attachResult is what OnAttached returns, so a failure code here lets a test play an event sink
  // that turns the connection down.
  CEvents(Journal* j, HRESULT attachResult) : m_journal(j), m_attachResult(attachResult) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommEvent>(this, iid, out);
  }
  HRESULT OnAttached(IComm* comm) override {
    CQKPtr<IQKUnknown> context;
    // Asks at the moment of the call, so the journal shows whether the context was set before or
    // after the attach. A null connection counts as having none.
    if (comm != nullptr) comm->GetContext(context.Put());
    m_journal->Add(context ? "attached:ctx" : "attached");
    return m_attachResult;
  }
  HRESULT OnDetached(IComm*, int32_t reason) override {
    m_journal->Add("detached:" + Int(reason));
    return S_OK;
  }

 private:
  Journal* m_journal;
  HRESULT m_attachResult;
};

// Records "add:<class>" and "remove" and holds the pieces like the real one.
class CThreadBody : public IThreadBody {
 public:
  explicit CThreadBody(Journal* j) : m_journal(j) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IThreadBody>(this, iid, out);
  }
  HRESULT SetPeriod(uint32_t) override { return S_OK; }
  HRESULT AddTimePiece(ITimePiece* piece, int32_t pieceClass) override {
    m_journal->Add("add:" + Int(pieceClass));
    // Adding a piece again journals another line but keeps a single entry.
    pieces[piece] = CQKPtr<ITimePiece>(piece);
    return S_OK;
  }
  HRESULT RemoveTimePiece(ITimePiece* piece) override {
    m_journal->Add("remove");
    // May drop the last reference to the piece, so a caller that removes itself needs another one
    // to stay alive. Removing an unknown piece only journals.
    pieces.erase(piece);
    return S_OK;
  }
  HRESULT Lock() override { return S_OK; }
  HRESULT Unlock() override { return S_OK; }
  HRESULT Clear() override {
    // Leaves no journal line, unlike RemoveTimePiece.
    pieces.clear();
    return S_OK;
  }
  // Nothing here runs the ticks; the test calls OnTimePiece itself. A piece that holds this body,
  // as CSampleStream does, forms a reference cycle with it until it is removed or Clear is called.
  std::map<ITimePiece*, CQKPtr<ITimePiece>> pieces;

 private:
  Journal* m_journal;
};

}  // namespace commfake
