// The Windows Sockets 2 subset the transport and the heartbeat use: IPv4 TCP
// and UDP sockets with Windows semantics, overlapped WSARecv/WSASend that
// report to a completion port (iocp.h), and the address helpers.
//
// A SOCKET is an opaque id from the layer's handle table, never a descriptor:
// ids are not reused within a process, so a stale id fails with WSAENOTSOCK
// instead of reaching another socket. Functions return SOCKET_ERROR (or
// INVALID_SOCKET) on failure and set the thread's WSAGetLastError.
//
// Names that the C library already gives to other things (fd_set, u_long,
// the FD_ macros) are the Winsock forms here: the set type is FD_SET (the
// Winsock typedef of its fd_set) and the FD_ macros work on it. A translation
// unit that uses this header does not also include the system's socket
// headers.
#pragma once

#include <sys/select.h>  // struct timeval; its FD_ macros are replaced below

#include "platform/net/iocp.h"
#include "platform/net/netapi.h"
#include "platform/net/wsaerror.h"

using SOCKET = ULONG_PTR;
constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
constexpr int SOCKET_ERROR = -1;
using GROUP = unsigned int;

// Address families, types, protocols.
constexpr int AF_UNSPEC = 0;
constexpr int AF_INET = 2;
constexpr int PF_INET = AF_INET;
constexpr int SOCK_STREAM = 1;
constexpr int SOCK_DGRAM = 2;
constexpr int IPPROTO_IP = 0;
constexpr int IPPROTO_TCP = 6;
constexpr int IPPROTO_UDP = 17;

constexpr ULONG INADDR_ANY = 0x00000000u;
constexpr ULONG INADDR_LOOPBACK = 0x7F000001u;
constexpr ULONG INADDR_NONE = 0xFFFFFFFFu;
constexpr ULONG INADDR_BROADCAST = 0xFFFFFFFFu;

// Socket options (levels SOL_SOCKET and IPPROTO_TCP).
constexpr int SOL_SOCKET = 0xFFFF;
constexpr int SO_REUSEADDR = 0x0004;
constexpr int SO_KEEPALIVE = 0x0008;
constexpr int SO_BROADCAST = 0x0020;
constexpr int SO_LINGER = 0x0080;
constexpr int SO_SNDBUF = 0x1001;
constexpr int SO_RCVBUF = 0x1002;
constexpr int SO_ERROR = 0x1007;
constexpr int SO_TYPE = 0x1008;
constexpr int TCP_NODELAY = 0x0001;

// shutdown.
constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;

constexpr int SOMAXCONN = 0x7FFFFFFF;

// ioctlsocket: FIONBIO switches the Winsock blocking mode.
constexpr LONG FIONBIO = static_cast<LONG>(0x8004667Eu);

// WSASocket flags.
constexpr DWORD WSA_FLAG_OVERLAPPED = 0x01;

struct in_addr {
  ULONG s_addr;  // network byte order
};

struct sockaddr {
  USHORT sa_family;
  CHAR sa_data[14];
};

struct sockaddr_in {
  SHORT sin_family;
  USHORT sin_port;  // network byte order
  in_addr sin_addr;
  CHAR sin_zero[8];
};
static_assert(sizeof(sockaddr) == 16 && sizeof(sockaddr_in) == 16, "Winsock address sizes");

using SOCKADDR = sockaddr;
using SOCKADDR_IN = sockaddr_in;
using PSOCKADDR = sockaddr*;
using LPSOCKADDR = sockaddr*;

struct linger {
  USHORT l_onoff;
  USHORT l_linger;  // seconds
};

struct WSABUF {
  ULONG len;
  CHAR* buf;
};
using LPWSABUF = WSABUF*;

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;
struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  USHORT iMaxSockets;
  USHORT iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
};
using LPWSADATA = WSADATA*;

// select's socket set: up to FD_SETSIZE sockets, each at most once.
#undef FD_SETSIZE
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
#undef FD_ZERO
#define FD_SETSIZE 64
struct FD_SET {
  UINT fd_count;
  SOCKET fd_array[FD_SETSIZE];
};
using PFD_SET = FD_SET*;
ZEPNET_API void WSAFDSetAdd(SOCKET s, FD_SET* set);
ZEPNET_API void WSAFDSetRemove(SOCKET s, FD_SET* set);
ZEPNET_API int WSAFDIsSet(SOCKET s, const FD_SET* set);
#define FD_ZERO(set) ((set)->fd_count = 0)
#define FD_SET(s, set) WSAFDSetAdd((s), (set))
#define FD_CLR(s, set) WSAFDSetRemove((s), (set))
#define FD_ISSET(s, set) WSAFDIsSet((s), (set))

using LPWSAOVERLAPPED_COMPLETION_ROUTINE = void (*)(DWORD dwError, DWORD cbTransferred,
                                                    LPWSAOVERLAPPED lpOverlapped, DWORD dwFlags);

// Library start and stop, counted. socket and WSASocket fail with
// WSANOTINITIALISED while the count is 0. Sockets stay open across the last
// WSACleanup. WSAStartup returns its error instead of setting it.
ZEPNET_API int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
ZEPNET_API int WSACleanup();
ZEPNET_API int WSAGetLastError();
ZEPNET_API void WSASetLastError(int iError);

// IPv4 only (WSAEAFNOSUPPORT otherwise); TCP streams and UDP datagrams. A
// new socket is in blocking mode; overlapped operations work in either mode.
ZEPNET_API SOCKET socket(int af, int type, int protocol);
// lpProtocolInfo must be null; g and dwFlags are accepted and ignored.
ZEPNET_API SOCKET WSASocket(int af, int type, int protocol, void* lpProtocolInfo, GROUP g, DWORD dwFlags);

// Completes every pending operation of the socket with
// ERROR_OPERATION_ABORTED (its receives, queued sends, the accepts of a
// listening socket, an AcceptEx that targets it), then closes it. Never
// blocks: a linger time other than 0 becomes a background close.
ZEPNET_API int closesocket(SOCKET s);

// Options: SO_REUSEADDR, SO_KEEPALIVE, SO_BROADCAST, SO_LINGER (struct
// linger), SO_SNDBUF, SO_RCVBUF, SO_ERROR and SO_TYPE (get only),
// SO_UPDATE_ACCEPT_CONTEXT (set only; accepted, nothing to do), and
// TCP_NODELAY at IPPROTO_TCP. Others: WSAENOPROTOOPT.
ZEPNET_API int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
ZEPNET_API int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
ZEPNET_API int ioctlsocket(SOCKET s, LONG cmd, ULONG* argp);

// A stream socket may bind an address still held by a closed connection in
// TIME_WAIT, as on Windows.
ZEPNET_API int bind(SOCKET s, const sockaddr* name, int namelen);
ZEPNET_API int listen(SOCKET s, int backlog);
// Non-blocking: SOCKET_ERROR with WSAEWOULDBLOCK while the connect is under
// way; select then reports it in writefds when it succeeded and in exceptfds
// when it failed (SO_ERROR keeps the reason). A blocking socket waits.
ZEPNET_API int connect(SOCKET s, const sockaddr* name, int namelen);
// The same with no caller or callee data (all four must be null).
ZEPNET_API int WSAConnect(SOCKET s, const sockaddr* name, int namelen, LPWSABUF lpCallerData,
                          LPWSABUF lpCalleeData, void* lpSQOS, void* lpGQOS);
ZEPNET_API int getsockname(SOCKET s, sockaddr* name, int* namelen);
ZEPNET_API int getpeername(SOCKET s, sockaddr* name, int* namelen);
ZEPNET_API int shutdown(SOCKET s, int how);

// Readiness of up to FD_SETSIZE sockets per set; timeout null waits for ever,
// {0, 0} polls. nfds is ignored. Returns the number of sockets left in the
// sets, 0 on time-out, SOCKET_ERROR (WSAENOTSOCK, WSAEINVAL) on failure.
ZEPNET_API int select(int nfds, FD_SET* readfds, FD_SET* writefds, FD_SET* exceptfds,
                      const timeval* timeout);

// Plain calls; in blocking mode they wait, in non-blocking mode they fail
// with WSAEWOULDBLOCK. A datagram larger than the buffer fills it and fails
// with WSAEMSGSIZE. Flags must be 0.
ZEPNET_API int send(SOCKET s, const char* buf, int len, int flags);
ZEPNET_API int recv(SOCKET s, char* buf, int len, int flags);
ZEPNET_API int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen);
ZEPNET_API int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen);

// Overlapped receive and send on a socket associated with a completion port
// (completion routines are not supported: WSAEINVAL).
// - Each call that returns 0, or SOCKET_ERROR with WSA_IO_PENDING, yields
//   exactly one packet; any other error yields none.
// - The operation is tried at once; 0 means it already finished (its packet
//   is queued all the same and *lpNumberOfBytes holds the count).
// - A receive completes with whatever arrived, 0 bytes at the end of the
//   stream; receives complete in post order.
// - A send completes only when all its bytes are out; sends complete in post
//   order per socket.
// Without lpOverlapped they act as recv/send. *lpFlags is set to 0.
ZEPNET_API int WSARecv(SOCKET s, LPWSABUF lpBuffers, DWORD dwBufferCount, LPDWORD lpNumberOfBytesRecvd,
                       LPDWORD lpFlags, LPWSAOVERLAPPED lpOverlapped,
                       LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine);
ZEPNET_API int WSASend(SOCKET s, LPWSABUF lpBuffers, DWORD dwBufferCount, LPDWORD lpNumberOfBytesSent,
                       DWORD dwFlags, LPWSAOVERLAPPED lpOverlapped,
                       LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine);

// Address conversions. inet_addr reads the classic forms a.b.c.d, a.b.c,
// a.b and a, each part decimal, octal (leading 0) or hex (0x); anything else
// (including empty text and trailing characters) gives INADDR_NONE. The
// result is in network byte order. inet_ntoa writes into a buffer of the
// calling thread, valid until its next call.
ZEPNET_API ULONG inet_addr(const char* cp);
ZEPNET_API char* inet_ntoa(in_addr in);

// A host name lookup, IPv4 only. The result lives in storage of the calling
// thread, valid until its next call; null with WSAHOST_NOT_FOUND (or
// WSATRY_AGAIN) when the name has no IPv4 address. Unlike Windows, an empty
// name is not looked up (it never stands for this machine's own addresses).
struct hostent {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;  // addresses in network byte order, null-terminated
};
ZEPNET_API hostent* gethostbyname(const char* name);
// The name registered for an address (`addr` points to `len` bytes of an IPv4
// address in network byte order, `type` AF_INET); the entry holds the name and
// that one address. Same storage and failures as gethostbyname.
ZEPNET_API hostent* gethostbyaddr(const char* addr, int len, int type);

constexpr USHORT htons(USHORT v) { return static_cast<USHORT>((v << 8) | (v >> 8)); }
constexpr USHORT ntohs(USHORT v) { return htons(v); }
constexpr ULONG htonl(ULONG v) {
  return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}
constexpr ULONG ntohl(ULONG v) { return htonl(v); }
