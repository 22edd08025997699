/*
 * Receives UDP datagrams on a loopback socket and turns each into a SeenHeartbeat. The constructor
 * binds the socket and learns its port; if that fails, the port stays 0 and Collect returns
 * nothing. Collect waits with select, then passes each datagram to Parse, which records how far
 * reading got instead of dropping bad input.
 */
#include "testing/servers/udpheartbeatsink.h"

#include <cstring>

#include "stravon/core/heartbeat/heartbeatrecords.h"

namespace fakeservers {

namespace {

// Winsock ignores select's first argument. A timeout and an error both come back as false.
bool Readable(SOCKET s, long ms) {
  FD_SET set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval wait{ms / 1000, (ms % 1000) * 1000};
  return select(0, &set, nullptr, nullptr, &wait) == 1;
}

SeenHeartbeat Parse(const uint8_t* data, size_t size) {
  SeenHeartbeat seen;
  seen.size = size;
  if (size < MESSAGE_HEADER_SIZE) return seen;
  std::memcpy(&seen.header, data, sizeof(seen.header));
  // A wrong checksum is only noted; the body is still read, so a test can see both results.
  seen.checksumGood =
      ComputeHeaderChecksum(data, MESSAGE_CHECKED_SIZE, kMessageHeaderChecksumSeed) == seen.header.checksum;
  // The length must match exactly: a datagram with missing or extra bytes keeps bodyRead false.
  if (seen.header.bodyLength != size - MESSAGE_HEADER_SIZE) return seen;
  CHeartbeatMessage body;
  if (!body.ReadFrom(data + MESSAGE_HEADER_SIZE, data + size)) return seen;
  seen.bodyRead = true;
  seen.serviceType = body.Entries.ServiceType.Get();
  seen.chosenAddress = body.Addresses.ChosenAddress.Get();
  const auto& local = body.Addresses.LocalAddresses.Value();
  seen.localAddresses.assign(local.begin(), local.end());
  const auto& points = body.Entries.EndPoints.Value();
  seen.endPoints.assign(points.begin(), points.end());
  return seen;
}

}  // namespace

CUdpHeartbeatSink::CUdpHeartbeatSink() {
  m_socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (m_socket == INVALID_SOCKET) return;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(at);
  if (bind(m_socket, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 ||
      getsockname(m_socket, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    closesocket(m_socket);
    m_socket = INVALID_SOCKET;
    return;
  }
  m_port = ntohs(at.sin_port);
}

CUdpHeartbeatSink::~CUdpHeartbeatSink() {
  if (m_socket != INVALID_SOCKET) closesocket(m_socket);
}

std::vector<SeenHeartbeat> CUdpHeartbeatSink::Collect(long waitMs) {
  std::vector<SeenHeartbeat> out;
  if (m_socket == INVALID_SOCKET) return out;
  // Larger than any UDP payload, so no datagram is cut.
  std::vector<uint8_t> buffer(65536);
  // Only the first datagram is waited for; later rounds poll with 0 ms. The cap of 1000 ends the
  // loop even if a sender never pauses.
  for (int i = 0; i < 1000 && Readable(m_socket, out.empty() ? waitMs : 0); ++i) {
    const int n = recvfrom(m_socket, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0, nullptr, nullptr);
    if (n <= 0) break;
    out.push_back(Parse(buffer.data(), static_cast<size_t>(n)));
  }
  return out;
}

}  // namespace fakeservers
