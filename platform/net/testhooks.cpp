// Test hooks (testhooks.h).
#include "platform/net/testhooks.h"

#include <mutex>
#include <vector>

#include "platform/net/internal.h"

namespace zepnet {

namespace {
// Lets tests steer and inspect the network layer. A list of silent targets sits behind its own
// lock, while the other hooks mostly look a handle up in the table and touch the object found. A
// handle that is not found yields false, -1 or 0.
std::mutex g_silentLock;
std::vector<sys::Addr4>& SilentTargets() {
  // Allocated once and never freed, so the list stays usable while other statics are destroyed at
  // exit. Callers must hold g_silentLock while they use the reference.
  static std::vector<sys::Addr4>* targets = new std::vector<sys::Addr4>;
  return *targets;
}
}  // namespace

bool IsSilentTarget(const sys::Addr4& target) {
  std::lock_guard<std::mutex> guard(g_silentLock);
  for (const sys::Addr4& a : SilentTargets())
    if (a.addr == target.addr && (a.port == 0 || a.port == target.port)) return true;
  return false;
}

namespace test {

void AddSilentTarget(const sockaddr_in& target) {
  std::lock_guard<std::mutex> guard(g_silentLock);
  SilentTargets().push_back(sys::Addr4{target.sin_addr.s_addr, target.sin_port});
}

void ClearSilentTargets() {
  std::lock_guard<std::mutex> guard(g_silentLock);
  SilentTargets().clear();
}

bool InjectSendWouldBlock(SOCKET s, unsigned count) {
  auto sock = Handles().FindSocket(s);
  if (!sock) return false;
  std::lock_guard<std::mutex> guard(sock->lock);
  // Replaces whatever count was left, so 0 switches the refusals off.
  sock->failSends = count;
  return true;
}

size_t OpenHandleCount() { return Handles().Count(); }
size_t OpenSocketCount() { return Handles().Count(Object::Kind::Socket); }
size_t PendingOperationCount() { return PendingOperations().load(); }

int DescriptorOf(SOCKET s) {
  auto sock = Handles().FindSocket(s);
  if (!sock) return -1;
  std::lock_guard<std::mutex> guard(sock->lock);
  return sock->fd;
}

void SetThreadReadsAhead(bool on) { SetReadsAhead(on); }

size_t ReactorQueuedCount(HANDLE port) {
  auto p = Handles().FindPort(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(port)));
  return p ? p->QueuedByReactor() : 0;
}

long SetWatcherGrace(long micros) { return Port::SetWatcherGrace(micros); }

}  // namespace test
}  // namespace zepnet
