#include "platform/net/socketobject.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

namespace zepnet {

namespace {

// How long an accept waits before trying again when the process is out of
// descriptors or buffers.
constexpr std::chrono::milliseconds kAcceptRetry{100};

bool IsResourceShortage(int error) { return error == WSAEMFILE || error == WSAENOBUFS; }

// Errors of one incoming connection (reset before it was taken): the next
// one may be fine.
bool IsTransientAcceptError(int error) {
  return error == WSAECONNABORTED || error == WSAECONNRESET || error == WSAEINTR ||
         error == WSASYSCALLFAILURE || error == WSAEACCES;
}

void WriteAddress(char* area, const sys::Addr4& a) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sin_family = AF_INET;
  sa.sin_port = a.port;
  sa.sin_addr.s_addr = a.addr;
  std::memcpy(area, &sa, sizeof(sa));
}

}  // namespace

namespace {
// At hand per thread; moved to and from the shared stock kOperationBatch at
// a time.
constexpr size_t kOperationsAtHand = 64;
constexpr size_t kOperationBatch = 32;
// The most the shared stock keeps.
constexpr size_t kOperationsShared = 1024;

struct OperationStock {
  std::mutex lock;  // a leaf lock
  std::vector<Operation*> idle;
};
// Never destroyed: operations are finished until the process's very end.
OperationStock& Stock() {
  static OperationStock* const stock = new OperationStock();
  return *stock;
}

// A thread's operations at hand. Plain storage with a closed mark: sockets
// released by other thread-local objects at the thread's end may still give
// operations back after this one's destructor ran.
struct OperationsAtHand {
  Operation* idle[kOperationsAtHand];
  size_t count = 0;
  bool closed = false;
  ~OperationsAtHand() {
    closed = true;
    while (count != 0) delete idle[--count];
  }
};
thread_local OperationsAtHand t_operations;
}  // namespace

Operation* NewOperation(Operation&& op) {
  OperationsAtHand& hand = t_operations;
  if (hand.count == 0 && !hand.closed) {
    OperationStock& stock = Stock();
    std::lock_guard<std::mutex> guard(stock.lock);
    while (hand.count < kOperationBatch && !stock.idle.empty()) {
      hand.idle[hand.count++] = stock.idle.back();
      stock.idle.pop_back();
    }
  }
  if (hand.count == 0) return new Operation(std::move(op));
  Operation* reused = hand.idle[--hand.count];
  *reused = std::move(op);
  return reused;
}

void DeleteOperation(Operation* op) {
  if (op == nullptr) return;
  *op = Operation();  // drops what it references (an accept's target)
  OperationsAtHand& hand = t_operations;
  if (hand.closed) {
    delete op;
    return;
  }
  if (hand.count < kOperationsAtHand) {
    hand.idle[hand.count++] = op;
    return;
  }
  // A full hand gives a batch to the stock; what the stock has no room for
  // goes back to the heap.
  Operation* surplus[kOperationBatch];
  size_t dropped = 0;
  {
    OperationStock& stock = Stock();
    std::lock_guard<std::mutex> guard(stock.lock);
    for (size_t i = 0; i < kOperationBatch; ++i) {
      Operation* given = hand.idle[--hand.count];
      if (stock.idle.size() < kOperationsShared)
        stock.idle.push_back(given);
      else
        surplus[dropped++] = given;
    }
  }
  for (size_t i = 0; i < dropped; ++i) delete surplus[i];
  hand.idle[hand.count++] = op;
}

SocketObject::~SocketObject() {
  for (Operation* op : receives) DeleteOperation(op);
  for (Operation* op : sends) DeleteOperation(op);
  for (Operation* op : accepts) DeleteOperation(op);
  sys::Close(fd);
}

void SocketObject::Complete(Operation* op, DWORD error, size_t bytes) {
  OVERLAPPED* ov = op->overlapped;
  DeleteOperation(op);
  ov->Internal = error;
  ov->InternalHigh = bytes;
  PendingOperations().fetch_sub(1);  // before its packet can be seen
  if (port) port->Queue(Packet{static_cast<DWORD>(bytes), key, ov, error});
}

void SocketObject::UpdateConnectState() {
  if (state != State::Connecting) return;
  sys::PollItem item{fd, false, true, false, false, false};
  if (sys::Poll(&item, 1, 0) == 0) return;
  int error = sys::TakeError(fd);
  if (error == 0) {
    sys::Addr4 peer;
    if (item.writable && sys::PeerName(fd, &peer) == 0) {
      state = State::Connected;
      return;
    }
    if (!item.failed) return;  // not decided after all
    error = WSAECONNREFUSED;
  }
  state = State::ConnectFailed;
  connectError = error;
}

long SocketObject::TryReceive(Operation& op) {
  return TryReceiveInto(op.buffers.data(), static_cast<int>(op.buffers.size()), op.total);
}

long SocketObject::TryReceiveInto(const sys::IoVec* v, int count, size_t total) {
  if (total == 0) return Staged() > 0 || sys::HasInput(fd) ? 0 : -WSAEWOULDBLOCK;
  if (!IsStream()) return sys::ReceiveV(fd, v, count);
  return ReadStream(v, count, total);
}

namespace {
// Copies up to `n` bytes from `from` into the buffers; how many.
size_t Scatter(const char* from, size_t n, const sys::IoVec* v, int count) {
  size_t done = 0;
  for (int i = 0; i < count && done < n; ++i) {
    const size_t take = std::min(v[i].len, n - done);
    if (take != 0) std::memcpy(v[i].base, from + done, take);
    done += take;
  }
  return done;
}
}  // namespace

namespace {
// Read-ahead blocks no socket holds: one at hand per thread, and a few
// shared by all threads, so that a block taken on one thread (the reactor's)
// and given up on another (a worker's) is used again instead of being freed
// and made anew (fresh pages fault in on their first read).
constexpr size_t kSharedSpareBlocks = 32;

struct SharedSpares {
  std::mutex lock;  // a leaf lock, taken inside a socket's
  std::vector<std::unique_ptr<char[]>> blocks;
};
// Never destroyed: sockets give blocks up until the process's very end.
SharedSpares& Shared() {
  static SharedSpares* const spares = new SharedSpares();
  return *spares;
}

thread_local std::unique_ptr<char[]> t_spareBlock;
thread_local bool t_noReadAhead = false;

std::unique_ptr<char[]> TakeBlock() {
  if (t_spareBlock) return std::move(t_spareBlock);
  {
    SharedSpares& shared = Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    if (!shared.blocks.empty()) {
      std::unique_ptr<char[]> block = std::move(shared.blocks.back());
      shared.blocks.pop_back();
      return block;
    }
  }
  return std::unique_ptr<char[]>(new char[SocketObject::kReadAhead]);
}

void GiveBlock(std::unique_ptr<char[]> block) {
  if (!t_spareBlock) {
    t_spareBlock = std::move(block);
    return;
  }
  SharedSpares& shared = Shared();
  std::lock_guard<std::mutex> guard(shared.lock);
  if (shared.blocks.size() < kSharedSpareBlocks) shared.blocks.push_back(std::move(block));
  // else freed here: enough are kept
}
}  // namespace

void SetReadsAhead(bool on) { t_noReadAhead = !on; }

void SocketObject::DropStaged() {
  stagedAt = stagedEnd = 0;
  if (staged) GiveBlock(std::move(staged));
}

long SocketObject::ReadStream(const sys::IoVec* v, int count, size_t total) {
  if (Staged() > 0) {
    const size_t n = Scatter(staged.get() + stagedAt, Staged(), v, count);
    stagedAt += n;
    if (Staged() == 0) DropStaged();
    return static_cast<long>(n);
  }
  // Large enough to go straight into the caller's buffers, or read by the
  // reactor for another thread.
  if (total >= kReadAhead || count < 1 || t_noReadAhead) {
    const long r = sys::ReceiveV(fd, v, count);
    drained = r > 0 && static_cast<size_t>(r) < total;
    return r;
  }
  // The caller's buffers first, the read-ahead block behind them.
  constexpr int kListed = 16;
  sys::IoVec listed[kListed];
  std::vector<sys::IoVec> many;
  sys::IoVec* list = listed;
  if (count + 1 > kListed) {
    many.resize(static_cast<size_t>(count) + 1);
    list = many.data();
  }
  for (int i = 0; i < count; ++i) list[i] = v[i];
  if (!staged) staged = TakeBlock();
  list[count] = sys::IoVec{staged.get(), kReadAhead};
  const long r = sys::ReceiveV(fd, list, count + 1);
  drained = r > 0 && static_cast<size_t>(r) < total + kReadAhead;
  if (r <= 0 || static_cast<size_t>(r) <= total) {
    DropStaged();
    return r;
  }
  stagedAt = 0;
  stagedEnd = static_cast<size_t>(r) - total;
  return static_cast<long>(total);
}

long SocketObject::TrySend(Operation& op) {
  if (op.done == 0) return sys::SendV(fd, op.buffers.data(), static_cast<int>(op.buffers.size()));
  // Skip what already went out.
  size_t skip = op.done;
  std::vector<sys::IoVec> rest;
  rest.reserve(op.buffers.size());
  for (const sys::IoVec& v : op.buffers) {
    if (skip >= v.len) {
      skip -= v.len;
      continue;
    }
    rest.push_back(sys::IoVec{static_cast<char*>(v.base) + skip, v.len - skip});
    skip = 0;
  }
  if (rest.empty()) return 0;
  return sys::SendV(fd, rest.data(), static_cast<int>(rest.size()));
}

void SocketObject::ProgressReceives() {
  while (!receives.empty()) {
    Operation* op = receives.front();
    long r = TryReceive(*op);
    if (r == -WSAEWOULDBLOCK) return;
    receives.pop_front();
    if (r >= 0)
      Complete(op, 0, static_cast<size_t>(r));
    else
      Complete(op, static_cast<DWORD>(-r), 0);
  }
}

void SocketObject::ProgressSends() {
  if (IsStream()) {
    ProgressStreamSends();
    return;
  }
  while (!sends.empty()) {
    Operation* op = sends.front();
    while (op->done < op->total) {
      long r = TrySend(*op);
      if (r == -WSAEWOULDBLOCK) return;
      if (r < 0) {
        sends.pop_front();
        Complete(op, static_cast<DWORD>(-r), op->done);
        op = nullptr;
        break;
      }
      op->done += static_cast<size_t>(r);
    }
    if (op) {
      sends.pop_front();
      Complete(op, 0, op->total);
    }
  }
}

void SocketObject::ProgressStreamSends() {
  // Up to this many sends, and buffers, go to the system in one call.
  constexpr size_t kMaxOps = 64;
  constexpr size_t kMaxBuffers = 256;
  thread_local std::vector<sys::IoVec> gather;
  while (!sends.empty()) {
    gather.clear();
    size_t wanted = 0;
    size_t ops = 0;
    for (Operation* op : sends) {
      // A send of more buffers than one call takes goes alone, in turns of
      // kMaxBuffers buffers (its bytes so far tell where the next turn starts).
      if (ops == kMaxOps || (ops > 0 && gather.size() + op->buffers.size() > kMaxBuffers)) break;
      ++ops;
      size_t skip = op->done;
      for (const sys::IoVec& v : op->buffers) {
        if (skip >= v.len) {
          skip -= v.len;
          continue;
        }
        if (gather.size() == kMaxBuffers) break;
        gather.push_back(sys::IoVec{static_cast<char*>(v.base) + skip, v.len - skip});
        wanted += v.len - skip;
        skip = 0;
      }
    }
    long r = 0;
    if (wanted != 0) {
      r = sys::SendV(fd, gather.data(), static_cast<int>(gather.size()));
      if (r == -WSAEWOULDBLOCK) return;
      if (r < 0) {
        Operation* op = sends.front();
        sends.pop_front();
        Complete(op, static_cast<DWORD>(-r), op->done);
        continue;
      }
    }
    // The bytes taken finish the sends in order.
    size_t taken = static_cast<size_t>(r);
    while (!sends.empty()) {
      Operation* op = sends.front();
      const size_t take = std::min(taken, op->total - op->done);
      op->done += take;
      taken -= take;
      if (op->done < op->total) break;
      sends.pop_front();
      Complete(op, 0, op->total);
      if (--ops == 0) break;
    }
    if (static_cast<size_t>(r) < wanted) return;  // the system is full for now
  }
}

void SocketObject::FlushGathered() {
  std::lock_guard<std::mutex> guard(lock);
  gathered = false;
  if (IsClosed()) return;
  ProgressSends();
}

void SocketObject::FlushHanded() {
  std::lock_guard<std::mutex> guard(lock);
  handed = false;
  if (IsClosed()) return;
  ProgressSends();
}

void SocketObject::ProgressAccepts(std::vector<AcceptResult>* results) {
  while (!accepts.empty()) {
    int r = sys::Accept(fd);
    if (r >= 0) {
      Operation* op = accepts.front();
      accepts.pop_front();
      results->push_back(AcceptResult{op, r, 0, port, key});
      continue;
    }
    int error = -r;
    if (error == WSAEWOULDBLOCK) return;
    if (IsTransientAcceptError(error)) continue;
    if (IsResourceShortage(error)) {
      if (port) port->RetryLater(Id(), kAcceptRetry);
      return;
    }
    // The listening socket itself failed: every accept ends with it.
    while (!accepts.empty()) {
      results->push_back(AcceptResult{accepts.front(), -1, error, port, key});
      accepts.pop_front();
    }
  }
}

void SocketObject::CloseLocked(std::vector<std::shared_ptr<SocketObject>>* acceptTargets, uint64_t* owner) {
  state = State::Closed;
  *owner = acceptOwner;
  acceptOwner = 0;
  while (!receives.empty()) {
    Operation* op = receives.front();
    receives.pop_front();
    Complete(op, ERROR_OPERATION_ABORTED, 0);
  }
  while (!sends.empty()) {
    Operation* op = sends.front();
    sends.pop_front();
    Complete(op, ERROR_OPERATION_ABORTED, op->done);
  }
  while (!accepts.empty()) {
    Operation* op = accepts.front();
    accepts.pop_front();
    acceptTargets->push_back(op->target);
    Complete(op, ERROR_OPERATION_ABORTED, 0);
  }
  if (port) port->Unwatch(fd);
  // A lingering close would block; let the system finish it in the
  // background instead.
  if (lingerOn && lingerSeconds > 0) sys::SetLinger(fd, false, 0);
  sys::Close(fd);
  fd = -1;
  DropStaged();
}

void SocketObject::OnReady(bool hangup) {
  std::vector<AcceptResult> accepted;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (IsClosed()) return;
    drained = false;  // new input may be there
    if (hangup) hungUp = true;
    UpdateConnectState();
    if (state == State::Listening) {
      ProgressAccepts(&accepted);
    } else {
      ProgressReceives();
      // Gathered sends go together when their thread next waits on the
      // port; readiness does not write them before that.
      if (!gathered) ProgressSends();
    }
  }
  for (AcceptResult& r : accepted) FinishAccept(r);
}

void FinishAccept(AcceptResult& result) {
  Operation* op = result.op;
  std::shared_ptr<SocketObject> target = op->target;
  DWORD error = static_cast<DWORD>(result.error);
  {
    std::lock_guard<std::mutex> guard(target->lock);
    if (target->IsClosed()) {
      sys::Close(result.fd);
      if (result.fd >= 0) error = ERROR_OPERATION_ABORTED;
    } else if (result.fd >= 0) {
      // The accepted connection takes the target's place: same id, same
      // key, same options.
      if (target->port) target->port->Unwatch(target->fd);
      sys::Close(target->fd);
      target->fd = result.fd;
      for (const auto& o : target->options) sys::SetOption(target->fd, o.first, o.second);
      if (target->lingerOn) sys::SetLinger(target->fd, true, target->lingerSeconds);
      target->state = SocketObject::State::Connected;
      sys::Addr4 local, peer;
      sys::LocalName(target->fd, &local);
      sys::PeerName(target->fd, &peer);
      WriteAddress(op->addresses, local);
      WriteAddress(op->addresses + op->localLength, peer);
      if (target->port) target->port->Watch(target->fd, target->Id());
    }
    target->acceptOwner = 0;
  }
  op->target.reset();
  OVERLAPPED* ov = op->overlapped;
  DeleteOperation(op);
  ov->Internal = error;
  ov->InternalHigh = 0;
  PendingOperations().fetch_sub(1);  // before its packet can be seen
  if (result.port) result.port->Queue(Packet{0, result.key, ov, error});
}

void AbortAcceptFor(uint64_t owner, const SocketObject* target) {
  std::shared_ptr<SocketObject> listener = Handles().FindSocket(owner);
  if (!listener) return;  // its close aborted every accept already
  std::lock_guard<std::mutex> guard(listener->lock);
  for (auto it = listener->accepts.begin(); it != listener->accepts.end(); ++it) {
    if ((*it)->target.get() == target) {
      Operation* op = *it;
      listener->accepts.erase(it);
      op->target.reset();
      listener->Complete(op, ERROR_OPERATION_ABORTED, 0);
      return;
    }
  }
}

}  // namespace zepnet
