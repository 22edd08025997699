// CSocket: the socket layer shared by a connection's socket (CSock) and the
// listener: the handle, its state (SOCKET_STATE_*), the bound port and the
// lock that guards them. The caller holds the lock around the operations
// that touch the handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "shared/endpoint.h"
#include "wirespan/wirecodes.h"

class CSocket {
 public:
  CSocket() = default;
  ~CSocket();
  CSocket(const CSocket&) = delete;
  CSocket& operator=(const CSocket&) = delete;

  std::recursive_mutex& Lock() { return m_lock; }

  // A new IPv4 TCP stream socket with SO_LINGER {on, 0}, non-blocking
  // (state 1). A socket already held is closed first. False on failure.
  bool Create();
  bool HasHandle() const { return m_handle != kNoHandle; }
  uintptr_t Handle() const { return m_handle; }
  // Gives the handle up (it becomes invalid) and returns it.
  uintptr_t DetachHandle();
  // Shutdown in both directions, then closesocket; a failure is ignored.
  // Returns the closesocket error (0 when it worked).
  int CloseHandle();

  // Binds to `entry` (host byte order); the bound port becomes the entry's.
  bool Bind(const IpEndPoint& entry);
  bool Listen(int backlog);
  // The address the socket is bound to (host byte order).
  bool GetLocalAddress(IpEndPoint* out) const;
  bool GetPeerAddress(IpEndPoint* out) const;

  int32_t State() const { return m_state.load(); }
  void SetState(int32_t state) { m_state.store(state); }
  uint16_t BoundPort() const { return m_boundPort; }

  static constexpr uintptr_t kNoHandle = ~static_cast<uintptr_t>(0);

 private:
  std::recursive_mutex m_lock;
  std::atomic<int32_t> m_state{SOCKET_STATE_NONE};
  uintptr_t m_handle = kNoHandle;
  uint16_t m_boundPort = 0;
};

// Address conversions between the network layer and IpEndPoint.
struct sockaddr_in;
void ToSockaddr(const IpEndPoint& ep, sockaddr_in* out);
IpEndPoint FromSockaddr(const sockaddr_in& in);
