/*
 * Finds out, over repeated calls of Look, when a loopback HTTP server sends its first stream byte.
 * Look parses the URL once and keeps its port and path, connects when no request is open, and
 * gathers the answer across calls. A zero m_known means no URL yet, and INVALID_SOCKET means the
 * next look must ask anew.
 */
#include "tools/demo/play/firstbyte.h"

#include <cstdlib>
#include <cstring>

bool CFirstByteProbe::Connect() {
  m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (m_socket == INVALID_SOCKET) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(m_known);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request = "GET " + m_path + " HTTP/1.0\r\nUser-Agent: zepplay-timeline\r\n\r\n";
  ULONG nonBlocking = 1;
  // The socket turns non-blocking last, so connect and send finish or fail within this call and
  // only the later recv returns at once.
  if (connect(m_socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
      send(m_socket, request.data(), static_cast<int>(request.size()), 0) <= 0 ||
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
  if (m_known == 0) {
    // "http://127.0.0.1:<port>[/<path>]"
    constexpr char kPrefix[] = "http://127.0.0.1:";
    const std::string url = m_url();
    if (url.rfind(kPrefix, 0) != 0) return false;
    char* end = nullptr;
    const unsigned long port = std::strtoul(url.c_str() + sizeof(kPrefix) - 1, &end, 10);
    if (port == 0 || port > 0xFFFF) return false;
    m_path = *end == '/' ? std::string(end) : std::string("/");
    m_known = static_cast<uint16_t>(port);
  }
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
    // The whole head gathered so far is searched, since the blank line may be split between two
    // reads.
    const size_t end = m_head.find("\r\n\r\n");
    // The blank line takes 4 bytes, so only a size beyond end + 4 proves a stream byte.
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
