// One socket of the handle table: its descriptor, its Winsock-level state and
// the overlapped operations waiting on it.
//
// Every overlapped post tries its operation at once and, when it has to
// wait, enqueues it under the same lock the reactor takes before carrying
// the queues forward, so no readiness edge is lost between the two. Packets
// are queued to the port under that lock too, which keeps each socket's
// completions in post order. Two socket locks are never held together; the
// port and table locks are taken inside it and lock nothing further.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/net/handles.h"
#include "platform/net/port.h"
#include "platform/net/sys.h"
#include "platform/net/winsock.h"

namespace zepnet {

class SocketObject;

// An operation's buffer list: up to kInline buffers live in the operation
// itself, so the common one-buffer receive or send allocates nothing.
class IoVecList {
 public:
  static constexpr size_t kInline = 4;
  IoVecList() = default;
  IoVecList(IoVecList&& other) noexcept { *this = std::move(other); }
  IoVecList& operator=(IoVecList&& other) noexcept {
    if (this == &other) return *this;
    m_size = other.m_size;
    m_more = std::move(other.m_more);
    for (size_t i = 0; i < kInline; ++i) m_inline[i] = other.m_inline[i];
    other.m_size = 0;
    return *this;
  }
  IoVecList(const IoVecList&) = delete;
  IoVecList& operator=(const IoVecList&) = delete;

  void reserve(size_t n) {
    if (n > kInline && m_more.capacity() < n) {
      if (m_more.empty()) m_more.assign(m_inline, m_inline + m_size);
      m_more.reserve(n);
    }
  }
  void push_back(const sys::IoVec& v) {
    if (m_more.empty() && m_size < kInline) {
      m_inline[m_size++] = v;
      return;
    }
    if (m_more.empty()) m_more.assign(m_inline, m_inline + m_size);
    m_more.push_back(v);
    m_size = m_more.size();
  }
  const sys::IoVec* data() const { return m_more.empty() ? m_inline : m_more.data(); }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  const sys::IoVec* begin() const { return data(); }
  const sys::IoVec* end() const { return data() + m_size; }

 private:
  sys::IoVec m_inline[kInline]{};
  std::vector<sys::IoVec> m_more;  // every buffer, once there are more than kInline
  size_t m_size = 0;
};

struct Operation {
  enum class Kind { Receive, Send, Accept };
  Kind kind = Kind::Receive;
  OVERLAPPED* overlapped = nullptr;
  IoVecList buffers;  // receive and send
  size_t total = 0;
  size_t done = 0;
  // Accept: the socket that becomes the connection, and where the
  // addresses go.
  std::shared_ptr<SocketObject> target;
  char* addresses = nullptr;
  DWORD localLength = 0;
  DWORD remoteLength = 0;
};

// Operations that wait are kept in a pool rather than freed: each thread
// keeps a few at hand and trades them with a shared stock in batches, since
// an operation is often made on one thread (a worker posting) and finished
// on another (the reactor).
Operation* NewOperation(Operation&& op);
void DeleteOperation(Operation* op);

// An accepted descriptor on its way into its target socket (or the failure
// of an accept), finished outside the listener's lock.
struct AcceptResult {
  Operation* op;
  int fd;      // -1 on failure
  int error;   // WSAE... or ERROR_OPERATION_ABORTED when fd is -1
  std::shared_ptr<Port> port;
  ULONG_PTR key;
};

class SocketObject : public Object {
 public:
  enum class State { Open, Listening, Connecting, Silent, ConnectFailed, Connected, Closed };

  SocketObject(int fd, int type) : Object(Kind::Socket), fd(fd), type(type) {}
  ~SocketObject() override;

  // Everything below is guarded by `lock`.
  std::mutex lock;
  int fd;
  const int type;  // SOCK_STREAM or SOCK_DGRAM
  State state = State::Open;
  bool blocking = true;
  int connectError = 0;  // kept once a connect failed
  std::shared_ptr<Port> port;
  ULONG_PTR key = 0;
  std::deque<Operation*> receives;
  std::deque<Operation*> sends;
  std::deque<Operation*> accepts;
  uint64_t acceptOwner = 0;  // listening socket whose AcceptEx targets this one
  unsigned failSends = 0;    // test hook: sends still to refuse
  bool lingerOn = false;
  int lingerSeconds = 0;
  // Options set on the socket, replayed on a descriptor accepted into it.
  std::vector<std::pair<sys::Option, int>> options;
  // Stream input read ahead: a receive smaller than kReadAhead takes what
  // the system holds (up to kReadAhead bytes) in one call and keeps the rest
  // here for the receives that follow, so a stream of small messages costs
  // one system call per batch rather than one per header and body.
  // The system's bytes go straight into the receive's own buffers, and what
  // follows them into the read-ahead block, which is held only while it
  // holds bytes.
  static constexpr size_t kReadAhead = 65536;
  std::unique_ptr<char[]> staged;  // kReadAhead bytes, or null
  size_t stagedAt = 0;
  size_t stagedEnd = 0;

  // Its sends wait in the port's gathered list (send gathering, iocp.h).
  bool gathered = false;
  // Its sends wait in the port's hand-off list (Port::HandsOffSends).
  bool handed = false;
  // FILE_SKIP_COMPLETION_PORT_ON_SUCCESS: no packet for an operation that
  // completed at once.
  bool skipOnSuccess = false;
  // The last stream read took less than it asked for, and no readiness came
  // since: an overlapped receive waits for the next readiness rather than
  // trying a read that would find nothing. Never once the peer's end (or a
  // failure) was seen: no readiness would follow that.
  bool drained = false;
  bool hungUp = false;

  bool IsStream() const { return type == SOCK_STREAM; }
  size_t Staged() const { return stagedEnd - stagedAt; }
  bool IsClosed() const { return state == State::Closed; }

  // --- under `lock` ---
  // Queues the operation's packet, frees it, and counts it done.
  void Complete(Operation* op, DWORD error, size_t bytes);
  // Moves a connecting socket on once the system decided (SO_ERROR read once
  // and kept).
  void UpdateConnectState();
  // One attempt of a receive or send (bytes, or a negated error).
  long TryReceive(Operation& op);
  // One attempt of a receive into `count` buffers of `total` bytes.
  long TryReceiveInto(const sys::IoVec* v, int count, size_t total);
  // A stream read into `v` (`total` bytes wanted, at least 1): what was read
  // ahead first, else from the descriptor. Bytes, 0 at the end of the
  // stream, or a negated error.
  long ReadStream(const sys::IoVec* v, int count, size_t total);
  // Gives the read-ahead block up (kept for the next one read ahead).
  void DropStaged();
  long TrySend(Operation& op);
  void ProgressReceives();
  void ProgressSends();
  // Streams: the waiting sends gathered into as few calls as the system
  // takes them in.
  void ProgressStreamSends();
  // Accepts for the queued AcceptEx calls; results to finish after unlocking.
  void ProgressAccepts(std::vector<AcceptResult>* results);
  // Closes: every queued operation completes aborted; the descriptor is
  // closed. Returns the targets of aborted accepts and the owner of an
  // accept aimed at this socket.
  void CloseLocked(std::vector<std::shared_ptr<SocketObject>>* acceptTargets, uint64_t* owner);

  // --- takes the lock ---
  // The reactor saw readiness (or a retry fell due).
  void OnReady(bool hangup = false);
  // Writes the sends gathered for the port's next flush.
  void FlushGathered();
  // Writes the sends handed off to the reactor.
  void FlushHanded();
};

// Finishes an accept: moves the descriptor into the target (or closes it
// when the target was closed meanwhile) and queues the packet.
void FinishAccept(AcceptResult& result);

// Completes an AcceptEx aimed at `target` as aborted if it still waits on
// the listening socket `owner`.
void AbortAcceptFor(uint64_t owner, const SocketObject* target);

// Test hook state.
bool IsSilentTarget(const sys::Addr4& target);

// Marks the calling thread as a port's reactor: a stream receive it carries
// forward reads only what the receive asked for, no read-ahead, so that the
// bytes behind it are read by the thread that handles the completion, into
// its own cache, rather than copied there from the reactor's.
void SetReadsAhead(bool on);

}  // namespace zepnet
