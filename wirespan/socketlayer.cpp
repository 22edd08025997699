/*
 * Wraps an IPv4 Winsock TCP socket and translates its addresses. Endpoints stay in host byte order
 * inside the program and are swapped only in the two converters. Create comes first; Bind, Listen
 * and the address queries return false while no handle is held. Closing or detaching the handle
 * leaves the state and the bound port as they were.
 */
#include "wirespan/socketlayer.h"

#include <cstring>

#include "platform/net/winsock.h"

void ToSockaddr(const IpEndPoint& ep, sockaddr_in* out) {
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(ep.port);
  out->sin_addr.s_addr = htonl(ep.address);
}

IpEndPoint FromSockaddr(const sockaddr_in& in) { return IpEndPoint{ntohl(in.sin_addr.s_addr), ntohs(in.sin_port)}; }

CSocket::~CSocket() { CloseHandle(); }

bool CSocket::Create() {
  CloseHandle();
  SOCKET s = WSASocket(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  if (s == INVALID_SOCKET) return false;
  // On with a zero timeout: closesocket discards unsent data instead of waiting for it to go out.
  linger l{1, 0};
  ULONG on = 1;
  if (setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l) != 0 ||
      ioctlsocket(s, FIONBIO, &on) != 0) {
    closesocket(s);
    return false;
  }
  // Stored only once both options are set, so a failed Create leaves no handle behind.
  m_handle = s;
  m_boundPort = 0;
  m_state.store(SOCKET_STATE_CREATED);
  return true;
}

uintptr_t CSocket::DetachHandle() {
  const uintptr_t h = m_handle;
  m_handle = kNoHandle;
  return h;
}

int CSocket::CloseHandle() {
  if (m_handle == kNoHandle) return 0;
  // The handle is given up before it is closed, so a second call finds none and returns 0.
  const SOCKET s = DetachHandle();
  shutdown(s, SD_BOTH);
  return closesocket(s) == 0 ? 0 : WSAGetLastError();
}

bool CSocket::Bind(const IpEndPoint& entry) {
  if (m_handle == kNoHandle) return false;
  sockaddr_in a;
  ToSockaddr(entry, &a);
  if (bind(m_handle, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return false;
  // For port 0 the system picks the port, yet 0 is kept here; GetLocalAddress tells the real one.
  m_boundPort = entry.port;
  return true;
}

bool CSocket::Listen(int backlog) { return m_handle != kNoHandle && listen(m_handle, backlog) == 0; }

bool CSocket::GetLocalAddress(IpEndPoint* out) const {
  if (m_handle == kNoHandle) return false;
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  int len = sizeof a;
  if (getsockname(m_handle, reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
  *out = FromSockaddr(a);
  return true;
}

bool CSocket::GetPeerAddress(IpEndPoint* out) const {
  if (m_handle == kNoHandle) return false;
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  int len = sizeof a;
  if (getpeername(m_handle, reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
  *out = FromSockaddr(a);
  return true;
}
