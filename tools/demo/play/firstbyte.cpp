#include "tools/demo/play/firstbyte.h"

#include <cstring>

bool CFirstByteProbe::Connect() {
  m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (m_socket == INVALID_SOCKET) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(m_known);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  static const char kRequest[] = "GET / HTTP/1.0\r\nUser-Agent: zepplay-timeline\r\n\r\n";
  ULONG nonBlocking = 1;
  if (connect(m_socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
      send(m_socket, kRequest, static_cast<int>(std::strlen(kRequest)), 0) <= 0 ||
      ioctlsocket(m_socket, FIONBIO, &nonBlocking) != 0) {
    Drop();
    return false;
  }
  return true;
}

void CFirstByteProbe::Drop() {
  if (m_socket != INVALID_SOCKET) closesocket(m_socket);
  m_socket = INVALID_SOCKET;
}

bool CFirstByteProbe::Look() {
  if (m_known == 0 && (m_known = m_port()) == 0) return false;
  if (m_socket == INVALID_SOCKET) {
    m_head.clear();
    if (!Connect()) return false;
  }
  char bytes[512];
  const int got = recv(m_socket, bytes, sizeof bytes, 0);
  if (got > 0) {
    // The answer's head comes at once; what counts is a byte of the stream
    // after it.
    m_head.append(bytes, static_cast<size_t>(got));
    const size_t end = m_head.find("\r\n\r\n");
    if (end != std::string::npos && m_head.size() > end + 4) {
      Drop();
      return true;
    }
    if (m_head.size() > 16384) Drop();
    return false;
  }
  // Closed or failed before the stream was there: ask again on the next look.
  if (got == 0 || WSAGetLastError() != WSAEWOULDBLOCK) Drop();
  return false;
}
