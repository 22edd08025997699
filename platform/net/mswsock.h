// The Microsoft extensions the listener uses: AcceptEx and
// GetAcceptExSockaddrs.
#pragma once

#include "platform/net/winsock.h"

// setsockopt option for an accepted socket; nothing to do here, accepted.
constexpr int SO_UPDATE_ACCEPT_CONTEXT = 0x700B;

// Accepts the next connection of the listening socket sListenSocket into
// sAcceptSocket, a fresh stream socket that is neither bound nor connected:
// after the completion sAcceptSocket (same id, same completion key) is the
// connected socket, with the options set on it before. The local and the peer
// address are written into lpOutputBuffer (two areas of dwLocalAddressLength
// and dwRemoteAddressLength bytes, each at least sizeof(sockaddr_in) + 16,
// after dwReceiveDataLength bytes of data, which must be 0 here); read them
// with GetAcceptExSockaddrs. The completion packet carries the listening
// socket's key and 0 bytes. TRUE when it completed at once (its packet is
// queued all the same); FALSE with ERROR_IO_PENDING when pending; FALSE with
// another error when refused (no packet). When the process runs out of
// descriptors the accept stays pending and is retried on a timer.
ZEPNET_API BOOL AcceptEx(SOCKET sListenSocket, SOCKET sAcceptSocket, PVOID lpOutputBuffer,
                         DWORD dwReceiveDataLength, DWORD dwLocalAddressLength,
                         DWORD dwRemoteAddressLength, LPDWORD lpdwBytesReceived, LPOVERLAPPED lpOverlapped);

// Points into an AcceptEx output buffer at the local and the peer address.
// The pointers may be unaligned: copy the addresses out with memcpy.
ZEPNET_API void GetAcceptExSockaddrs(PVOID lpOutputBuffer, DWORD dwReceiveDataLength,
                                     DWORD dwLocalAddressLength, DWORD dwRemoteAddressLength,
                                     sockaddr** LocalSockaddr, LPINT LocalSockaddrLength,
                                     sockaddr** RemoteSockaddr, LPINT RemoteSockaddrLength);
