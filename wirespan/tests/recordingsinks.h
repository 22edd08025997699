// Sinks for the connection's tests: each writes what it is told into one
// shared journal of short texts ("response 7", "aborted 7", ...), and can be
// told how to answer.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shared/icomm.h"
#include "shared/pooled.h"

namespace recsink {

// Each access takes the lock, so a sink can add a line on one thread while a test polls on
// another.
class Journal {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lines.push_back(line);
  }
  // Returns a copy made under the lock, which the caller can walk while more lines arrive.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lines;
  }
  size_t Count(const std::string& line) {
    std::lock_guard<std::mutex> hold(m_lock);
    size_t n = 0;
    // Compares whole lines: "response 7" does not count "response 70".
    for (auto& l : m_lines) n += l == line ? 1 : 0;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lines.clear();
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};

// Each callback writes its line first and then runs the hook, so the hook already finds that line
// in the journal.
class CResponseSink : public IResponseSink2 {
 public:
  explicit CResponseSink(Journal* j) : journal(j) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IResponseSink2>(this, iid, out);
  }
  HRESULT OnResponse(IComm*, IMessage* reply, bool* keepPending) override {
    uint32_t seq = 0;
    reply->GetSequence(&seq);
    journal->Add("response " + std::to_string(seq));
    *keepPending = keep;
    // keepPending is already set here, but result is read afterwards: a hook that changes result
    // alters this very answer, one that changes keep only a later one.
    if (then) then("response", seq);
    return result;
  }
  HRESULT OnRejected(IComm*, uint32_t seq, int32_t reason) override {
    journal->Add("rejected " + std::to_string(seq) + " " + std::to_string(reason));
    if (then) then("rejected", seq);
    return result;
  }
  HRESULT OnTimeout(IComm*, uint32_t seq) override {
    journal->Add("timeout " + std::to_string(seq));
    if (then) then("timeout", seq);
    return S_OK;
  }
  HRESULT OnAborted(IComm*, uint32_t seq, int32_t reason) override {
    journal->Add("aborted " + std::to_string(seq) + " " + std::to_string(reason));
    if (then) then("aborted", seq);
    return S_OK;
  }

  // Not owned, so it must outlive the sink. Sinks that share one journal show the order of events
  // across them.
  Journal* journal;
  bool keep = false;
  // Answers OnResponse and OnRejected; timeouts and aborts return S_OK whatever it holds.
  HRESULT result = S_OK;
  // Gets the event's name and sequence number. It runs after Add has released the journal's lock,
  // so it may use the journal itself.
  std::function<void(const char*, uint32_t)> then;
};

// The name starts each line, which tells several sinks on one journal apart: one named "a" writes
// "a request 7".
class CRequestSink : public IRequestionSink2 {
 public:
  CRequestSink(Journal* j, std::string n) : journal(j), name(std::move(n)) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IRequestionSink2>(this, iid, out);
  }
  HRESULT OnRequest(IComm*, IMessage* request, bool* handled) override {
    uint32_t seq = 0;
    request->GetSequence(&seq);
    journal->Add(name + " request " + std::to_string(seq));
    *handled = handles;
    return S_OK;
  }
  HRESULT OnRequestRejected(IComm*, uint32_t seq, int32_t status, bool* stop) override {
    journal->Add(name + " refused " + std::to_string(seq) + " " + std::to_string(status));
    *stop = stops;
    return rejectedResult;
  }
  HRESULT OnClosed(IComm*, int32_t reason) override {
    journal->Add(name + " closed " + std::to_string(reason));
    return S_OK;
  }

  Journal* journal;
  std::string name;
  bool handles = false;
  bool stops = false;
  // Returned from OnRequestRejected only; OnRequest gives its answer through handled and returns
  // S_OK.
  HRESULT rejectedResult = S_OK;
};

class CEventSink : public ICommEvent {
 public:
  explicit CEventSink(Journal* j) : journal(j) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommEvent>(this, iid, out);
  }
  HRESULT OnAttached(IComm* comm) override {
    journal->Add("attached");
    // Runs before attachResult is read, so the hook can still decide what this call returns.
    if (onAttached) onAttached(comm);
    return attachResult;
  }
  HRESULT OnDetached(IComm*, int32_t reason) override {
    journal->Add("detached " + std::to_string(reason));
    return S_OK;
  }

  Journal* journal;
  HRESULT attachResult = S_OK;
  std::function<void(IComm*)> onAttached;
};

}  // namespace recsink
