// Socket creation, options, naming, connect and the plain data calls.
#include <cstring>
#include <limits>

#include "platform/net/internal.h"
#include "platform/net/mswsock.h"

using zepnet::Fail;
using zepnet::Handles;
using zepnet::SocketObject;
namespace sys = zepnet::sys;

namespace zepnet {

// Returns 0 or a positive WSA code, ready for Fail. Address and port stay in network byte order.
// The copy avoids relying on the alignment of the caller's buffer, and a namelen larger than
// sockaddr_in is accepted.
int ReadAddress(const sockaddr* name, int namelen, sys::Addr4* out) {
  if (!name || namelen < static_cast<int>(sizeof(sockaddr_in))) return WSAEFAULT;
  sockaddr_in sa;
  std::memcpy(&sa, name, sizeof(sa));
  if (sa.sin_family != AF_INET) return WSAEAFNOSUPPORT;
  out->addr = sa.sin_addr.s_addr;
  out->port = sa.sin_port;
  return 0;
}

// The length is both input and output: it must hold at least the size of sockaddr_in on entry and
// is set to exactly that on success. On WSAEFAULT neither the buffer nor the length is touched.
int WriteAddress(const sys::Addr4& a, sockaddr* name, int* namelen) {
  if (!name || !namelen || *namelen < static_cast<int>(sizeof(sockaddr_in))) return WSAEFAULT;
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sin_family = AF_INET;
  sa.sin_port = a.port;
  sa.sin_addr.s_addr = a.addr;
  std::memcpy(name, &sa, sizeof(sa));
  *namelen = sizeof(sa);
  return 0;
}

}  // namespace zepnet

namespace {

// The returned pointer keeps the object alive while another thread closes the handle. That is why
// callers look at IsClosed or the state again once they hold the lock.
std::shared_ptr<SocketObject> Find(SOCKET s) { return Handles().FindSocket(s); }

// Waits until a blocking connect is decided.
int WaitConnected(SocketObject& sock) {
  // Each pass reads the state under the lock but polls without it, so that closesocket can get in
  // and end the wait with WSAEINTR. The poll result is ignored, because the next pass decides from
  // the state alone.
  for (;;) {
    int fd;
    {
      std::lock_guard<std::mutex> guard(sock.lock);
      if (sock.IsClosed()) return WSAEINTR;
      sock.UpdateConnectState();
      if (sock.state == SocketObject::State::Connected) return 0;
      if (sock.state == SocketObject::State::ConnectFailed) return sock.connectError;
      fd = sock.fd;
    }
    sys::PollItem item{fd, false, true, false, false, false};
    sys::Poll(&item, 1, 100);
  }
}

// Accepts a longer buffer and reads only its first int. The copy allows an unaligned pointer.
bool ReadIntOption(const char* optval, int optlen, int* value) {
  if (!optval || optlen < static_cast<int>(sizeof(int))) return false;
  std::memcpy(value, optval, sizeof(int));
  return true;
}

// Option numbers are unique only within their level, so both are compared. On false *o is left
// unset and callers answer WSAENOPROTOOPT. Options without a plain int mapping, such as SO_LINGER,
// SO_ERROR and SO_TYPE, have to be handled before this is called.
bool MapOption(int level, int optname, sys::Option* o) {
  if (level == SOL_SOCKET) {
    switch (optname) {
      case SO_REUSEADDR: *o = sys::Option::ReuseAddr; return true;
      case SO_KEEPALIVE: *o = sys::Option::KeepAlive; return true;
      case SO_BROADCAST: *o = sys::Option::Broadcast; return true;
      case SO_SNDBUF: *o = sys::Option::SendBuffer; return true;
      case SO_RCVBUF: *o = sys::Option::ReceiveBuffer; return true;
      default: return false;
    }
  }
  if (level == IPPROTO_TCP && optname == TCP_NODELAY) {
    *o = sys::Option::NoDelay;
    return true;
  }
  return false;
}

}  // namespace

// The checks run from startup to family, type and protocol, and the first failure sets the error.
// Protocol 0 means the default of the type; otherwise it must match, so SOCK_DGRAM with
// IPPROTO_TCP gives WSAEPROTONOSUPPORT.
SOCKET socket(int af, int type, int protocol) {
  if (!zepnet::IsStarted()) {
    WSASetLastError(WSANOTINITIALISED);
    return INVALID_SOCKET;
  }
  int error = 0;
  if (af != AF_INET)
    error = WSAEAFNOSUPPORT;
  else if (type != SOCK_STREAM && type != SOCK_DGRAM)
    error = WSAESOCKTNOSUPPORT;
  else if (protocol != 0 && protocol != (type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP))
    error = WSAEPROTONOSUPPORT;
  if (error != 0) {
    WSASetLastError(error);
    return INVALID_SOCKET;
  }
  int fd = sys::Socket(type);
  // The sys calls report failure as a negated WSA code, so the sign is flipped before it is
  // stored. The same convention holds throughout this file.
  if (fd < 0) {
    WSASetLastError(-fd);
    return INVALID_SOCKET;
  }
  auto sock = std::make_shared<SocketObject>(fd, type);
  return static_cast<SOCKET>(Handles().Insert(sock));
}

// The group and the flags have no effect. A protocol info block is refused, not ignored, because
// the socket it describes would not be the one created.
SOCKET WSASocket(int af, int type, int protocol, void* lpProtocolInfo, GROUP, DWORD) {
  if (lpProtocolInfo) {
    WSASetLastError(WSAEINVAL);
    return INVALID_SOCKET;
  }
  return socket(af, type, protocol);
}

// The handle leaves the table first, so later calls no longer find the socket, while calls that
// already hold the object see it closed under its lock. CloseLocked collects the related accept
// work, which is carried out after the lock is released, so this function never holds two socket
// locks at once.
int closesocket(SOCKET s) {
  std::shared_ptr<zepnet::Object> o = Handles().Remove(s, zepnet::Object::Kind::Socket);
  if (!o) return Fail(WSAENOTSOCK);
  auto sock = std::static_pointer_cast<SocketObject>(o);
  std::vector<std::shared_ptr<SocketObject>> targets;
  uint64_t owner = 0;
  {
    std::lock_guard<std::mutex> guard(sock->lock);
    sock->CloseLocked(&targets, &owner);
  }
  // The sockets this one was accepting into may take part in a new AcceptEx.
  for (const auto& t : targets) {
    std::lock_guard<std::mutex> guard(t->lock);
    // Cleared only if the target still names this socket as its owner; a different owner is left
    // alone.
    if (t->acceptOwner == s) t->acceptOwner = 0;
  }
  if (owner != 0) zepnet::AbortAcceptFor(owner, sock.get());
  return 0;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  auto sock = Find(s);
  if (!sock) return Fail(WSAENOTSOCK);
  std::lock_guard<std::mutex> guard(sock->lock);
  if (sock->IsClosed()) return Fail(WSAENOTSOCK);
  // Accepted without looking at optval or optlen, so it has to come before the checks of the
  // value.
  if (level == SOL_SOCKET && optname == SO_UPDATE_ACCEPT_CONTEXT) return 0;
  // SO_LINGER carries a struct instead of an int and so takes its own path. The fields are stored
  // only after the system accepted the values, since getsockopt answers from them.
  if (level == SOL_SOCKET && optname == SO_LINGER) {
    if (!optval || optlen < static_cast<int>(sizeof(linger))) return Fail(WSAEFAULT);
    linger l;
    std::memcpy(&l, optval, sizeof(l));
    int r = sys::SetLinger(sock->fd, l.l_onoff != 0, l.l_linger);
    if (r != 0) return Fail(-r);
    sock->lingerOn = l.l_onoff != 0;
    sock->lingerSeconds = l.l_linger;
    return 0;
  }
  sys::Option o;
  if (!MapOption(level, optname, &o)) return Fail(WSAENOPROTOOPT);
  int value;
  if (!ReadIntOption(optval, optlen, &value)) return Fail(WSAEFAULT);
  // Stream sockets keep SO_REUSEADDR on (see bind); the caller's value is
  // recorded only.
  if (o == sys::Option::ReuseAddr) return 0;
  int r = sys::SetOption(sock->fd, o, value);
  if (r != 0) return Fail(-r);
  // Keeps one entry for each option: setting SO_SNDBUF to 8192 and then to 16384 leaves a single
  // entry with 16384. Refused values never get this far.
  for (auto& entry : sock->options) {
    if (entry.first == o) {
      entry.second = value;
      return 0;
    }
  }
  sock->options.emplace_back(o, value);
  return 0;
}

// Apart from SO_LINGER every answer is one int. A shorter buffer gives WSAEFAULT, and a longer one
// has its length cut down to the size written.
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
  auto sock = Find(s);
  if (!sock) return Fail(WSAENOTSOCK);
  if (!optval || !optlen) return Fail(WSAEFAULT);
  std::lock_guard<std::mutex> guard(sock->lock);
  if (sock->IsClosed()) return Fail(WSAENOTSOCK);
  if (level == SOL_SOCKET && optname == SO_LINGER) {
    if (*optlen < static_cast<int>(sizeof(linger))) return Fail(WSAEFAULT);
    linger l{static_cast<USHORT>(sock->lingerOn ? 1 : 0), static_cast<USHORT>(sock->lingerSeconds)};
    std::memcpy(optval, &l, sizeof(l));
    *optlen = sizeof(l);
    return 0;
  }
  if (*optlen < static_cast<int>(sizeof(int))) return Fail(WSAEFAULT);
  int value = 0;
  if (level == SOL_SOCKET && optname == SO_ERROR) {
    // Brings the state up to date first, so that a non-blocking connect that failed meanwhile is
    // reported. Its error comes from the stored connectError, which this call does not clear, so
    // asking twice gives the same answer.
    sock->UpdateConnectState();
    value = sock->state == SocketObject::State::ConnectFailed ? sock->connectError : sys::TakeError(sock->fd);
  } else if (level == SOL_SOCKET && optname == SO_TYPE) {
    value = sock->type;
  } else if (level == SOL_SOCKET && optname == SO_REUSEADDR) {
    value = 0;
    for (const auto& entry : sock->options)
      if (entry.first == sys::Option::ReuseAddr) value = entry.second;
  } else {
    sys::Option o;
    if (!MapOption(level, optname, &o)) return Fail(WSAENOPROTOOPT);
    int r = sys::GetOption(sock->fd, o, &value);
    if (r != 0) return Fail(-r);
  }
  std::memcpy(optval, &value, sizeof(value));
  *optlen = sizeof(value);
  return 0;
}

int ioctlsocket(SOCKET s, LONG cmd, ULONG* argp) {
  auto sock = Find(s);
  if (!sock) return Fail(WSAENOTSOCK);
  if (cmd != FIONBIO) return Fail(WSAEINVAL);
  if (!argp) return Fail(WSAEFAULT);
  std::lock_guard<std::mutex> guard(sock->lock);
  // Only the flag in the object changes, not the descriptor. A value of 0 makes the socket
  // blocking, any other value non-blocking; connect reads the flag to choose between waiting and
  // WSAEWOULDBLOCK.
  sock->blocking = *argp == 0;
  return 0;
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
  auto sock = Find(s);
  if (!sock) return Fail(WSAENOTSOCK);
  sys::Addr4 a;
  // The address is checked before the lock is taken, as it needs nothing from the socket.
  int error = zepnet::ReadAddress(name, namelen, &a);
  if (error != 0) return Fail(error);
  std::lock_guard<std::mutex> guard(sock->lock);
  if (sock->IsClosed()) return Fail(WSAENOTSOCK);
  // Windows lets a stream socket take a port that a closed connection still
  // holds in TIME_WAIT; Linux needs SO_REUSEADDR for that. Datagram sockets
  // keep the exclusive binding of both systems.
  if (sock->IsStream()) sys::SetOption(sock->fd, sys::Option::ReuseAddr, 1);
  int r = sys::Bind(sock->fd, a);
  return r == 0 ? 0 : Fail(-r);
}

int listen(SOCKET s, int backlog) {
  auto sock = Find(s);
  if (!sock) return Fail(WSAENOTSOCK);
  std::lock_guard<std::mutex> guard(sock->lock);
  if (sock->IsClosed()) return Fail(WSAENOTSOCK);
  if (!sock->IsStream()) return Fail(WSAEOPNOTSUPP);
  // A listening socket may call listen again, for instance with another backlog. Sockets that are
  // connecting, connected or failed are turned away with WSAEISCONN.
  if (sock->state != SocketObject::State::Open && sock->state != SocketObject::State::Listening)
    return Fail(WSAEISCONN);
  // Zero and negative values are raised to 1, so a backlog of -5 asks for 1.
  if (backlog < 1) backlog = 1;
  int r = sys::Listen(sock->fd, backlog);
  if (r != 0) return Fail(-r);
  sock->state = SocketObject::State::Listening;
  return 0;
}

// Decides under the lock what the attempt leads to and records it in the state, which later calls
// read. Only a blocking socket whose connect is still in progress goes on to WaitConnected, after
// the lock is released, because that function takes the same lock.
int connect(SOCKET s, const sockaddr* name, int namelen) {
  auto sock = Find(s);
  if (!sock) return Fail(WSAENOTSOCK);
  sys::Addr4 a;
  int error = zepnet::ReadAddress(name, namelen, &a);
  if (error != 0) return Fail(error);
  bool wait = false;
  {
    std::lock_guard<std::mutex> guard(sock->lock);
    using State = SocketObject::State;
    switch (sock->state) {
      case State::Closed: return Fail(WSAENOTSOCK);
      case State::Listening: return Fail(WSAEINVAL);
      // A datagram socket may connect again to change its peer; a stream socket may not.
      case State::Connected:
        if (sock->IsStream()) return Fail(WSAEISCONN);
        break;
      case State::Connecting:
      case State::Silent: return Fail(WSAEALREADY);
      // Open and ConnectFailed go on, so a failed connect can be tried again on the same socket.
      default: break;
    }
    // For a silent target no system connect is made. A blocking caller gets WSAETIMEDOUT at once,
    // without a real wait. A non-blocking one stays in Silent, where a second connect returns
    // WSAEALREADY.
    if (sock->IsStream() && zepnet::IsSilentTarget(a)) {
      if (sock->blocking) {
        sock->state = State::ConnectFailed;
        sock->connectError = WSAETIMEDOUT;
        return Fail(WSAETIMEDOUT);
      }
      sock->state = State::Silent;
      return Fail(WSAEWOULDBLOCK);
    }
    int r = sys::Connect(sock->fd, a);
    if (r == 0) {
      sock->state = State::Connected;
      return 0;
    }
    if (r == -WSAECONNREFUSED && sock->IsStream() && !sock->blocking) {
      // Windows reports a refusal through select, never at once.
      sock->state = State::ConnectFailed;
      sock->connectError = WSAECONNREFUSED;
      return Fail(WSAEWOULDBLOCK);
    }
    // Other errors return directly and leave the state as it was. A refusal on a blocking socket
    // takes this way too.
    if (r != -WSAEWOULDBLOCK) return Fail(-r);
    sock->state = State::Connecting;
    wait = sock->blocking;
  }
  if (!wait) return Fail(WSAEWOULDBLOCK);
  error = WaitConnected(*sock);
  return error == 0 ? 0 : Fail(error);
}

// Caller data, callee data and service quality are refused when given, so that nobody believes
// they were applied.
int WSAConnect(SOCKET s, const sockaddr* name, int namelen, LPWSABUF lpCallerData, LPWSABUF lpCalleeData,
               void* lpSQOS, void* lpGQOS) {
  if (lpCallerData || lpCalleeData || lpSQOS || lpGQOS) return Fail(WSAEOPNOTSUPP);
  return connect(s, name, namelen);
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
  auto sock = Find(s);
  if (!sock) return Fail(WSAENOTSOCK);
  sys::Addr4 a;
  {
    std::lock_guard<std::mutex> guard(sock->lock);
    if (sock->IsClosed()) return Fail(WSAENOTSOCK);
    int r = sys::LocalName(sock->fd, &a);
    if (r != 0) return Fail(-r);
  }
  // Works on the local copy, so the lock is no longer needed. A buffer that is too small is
  // therefore reported only after the socket itself has been checked.
  int error = zepnet::WriteAddress(a, name, namelen);
  return error == 0 ? 0 : Fail(error);
}

int getpeername(SOCKET s, sockaddr* name, int* namelen) {
  auto sock = Find(s);
  if (!sock) return Fail(WSAENOTSOCK);
  sys::Addr4 a;
  {
    std::lock_guard<std::mutex> guard(sock->lock);
    if (sock->IsClosed()) return Fail(WSAENOTSOCK);
    // Without this a non-blocking connect that has just finished would still be answered with
    // WSAENOTCONN.
    sock->UpdateConnectState();
    if (sock->state != SocketObject::State::Connected) return Fail(WSAENOTCONN);
    int r = sys::PeerName(sock->fd, &a);
    if (r != 0) return Fail(-r);
  }
  int error = zepnet::WriteAddress(a, name, namelen);
  return error == 0 ? 0 : Fail(error);
}

int shutdown(SOCKET s, int how) {
  auto sock = Find(s);
  if (!sock) return Fail(WSAENOTSOCK);
  if (how != SD_RECEIVE && how != SD_SEND && how != SD_BOTH) return Fail(WSAEINVAL);
  std::lock_guard<std::mutex> guard(sock->lock);
  if (sock->IsClosed()) return Fail(WSAENOTSOCK);
  sock->UpdateConnectState();
  // Only stream sockets must be connected here; for datagram sockets the system decides.
  if (sock->IsStream() && sock->state != SocketObject::State::Connected) return Fail(WSAENOTCONN);
  int r = sys::Shutdown(sock->fd, how);  // SD_ values equal SHUT_ values
  return r == 0 ? 0 : Fail(-r);
}

// Carries send as well, which passes no address. A length of 0 is allowed even with a null buffer.
// The state is checked under the lock, which is released before RunBlocking, since a call that may
// wait must not keep closesocket out.
int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen) {
  auto sock = Find(s);
  if (!sock) return Fail(WSAENOTSOCK);
  if (flags != 0) return Fail(WSAEOPNOTSUPP);
  if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
  sys::Addr4 a;
  const sys::Addr4* target = nullptr;
  bool stream;
  {
    std::lock_guard<std::mutex> guard(sock->lock);
    stream = sock->IsStream();
    if (stream) sock->UpdateConnectState();
    if (stream && sock->state != SocketObject::State::Connected) return Fail(WSAENOTCONN);
  }
  if (!stream && to) {  // a stream socket ignores the address, as on Windows
    int error = zepnet::ReadAddress(to, tolen, &a);
    if (error != 0) return Fail(error);
    target = &a;
  }
  // The lambda makes one attempt and returns a byte count or a negated error. For a datagram
  // socket without an address the target stays null.
  long r = zepnet::RunBlocking(*sock, true, [&](int fd) -> long {
    if (!stream) return sys::SendTo(fd, buf, static_cast<size_t>(len), target);
    // IoVec serves both directions and so holds a mutable pointer; the cast is needed although the
    // data is only sent.
    sys::IoVec v{const_cast<char*>(buf), static_cast<size_t>(len)};
    return sys::SendV(fd, &v, 1);
  });
  return r < 0 ? Fail(static_cast<int>(-r)) : static_cast<int>(r);
}

int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen) {
  auto sock = Find(s);
  if (!sock) return Fail(WSAENOTSOCK);
  if (flags != 0) return Fail(WSAEOPNOTSUPP);
  if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
  // Checked before anything is received; otherwise a datagram would already be taken from the
  // queue when the bad address buffer was noticed.
  if (from && (!fromlen || *fromlen < static_cast<int>(sizeof(sockaddr_in)))) return Fail(WSAEFAULT);
  bool stream;
  {
    std::lock_guard<std::mutex> guard(sock->lock);
    stream = sock->IsStream();
    if (stream) sock->UpdateConnectState();
    if (stream && sock->state != SocketObject::State::Connected) return Fail(WSAENOTCONN);
  }
  sys::Addr4 source;
  bool truncated = false;
  long r = zepnet::RunBlocking(*sock, false, [&](int fd) -> long {
    if (!stream) return sys::ReceiveFrom(fd, buf, static_cast<size_t>(len), &source, &truncated);
    // A stream read of length 0 returns 0 without touching the stream, so here a 0 does not mean
    // that the peer has closed.
    if (len == 0) return 0;
    sys::IoVec v{buf, static_cast<size_t>(len)};
    return sock->ReadStream(&v, 1, static_cast<size_t>(len));
  });
  if (r < 0) return Fail(static_cast<int>(-r));
  if (from) {
    if (stream) {
      // The lock was not held during the receive, so the socket may have been closed since; the
      // descriptor is tested before it is used.
      std::lock_guard<std::mutex> guard(sock->lock);
      if (sock->fd >= 0) sys::PeerName(sock->fd, &source);
    }
    zepnet::WriteAddress(source, from, fromlen);
  }
  // Comes after the address is written, so the caller still learns the sender. With 10 bytes sent
  // into a 4-byte buffer, the first 4 bytes are there but the call returns SOCKET_ERROR.
  if (truncated) return Fail(WSAEMSGSIZE);
  return static_cast<int>(r);
}

int send(SOCKET s, const char* buf, int len, int flags) { return sendto(s, buf, len, flags, nullptr, 0); }

// Flags other than 0 fail with WSAEOPNOTSUPP in recvfrom, so peeking is not available. The sender
// of a datagram is dropped.
int recv(SOCKET s, char* buf, int len, int flags) { return recvfrom(s, buf, len, flags, nullptr, nullptr); }
