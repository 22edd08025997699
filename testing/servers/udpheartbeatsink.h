// A heartbeat receiver for tests: a UDP socket on 127.0.0.1 that collects
// the datagrams sent to it and reads each as a transport message of code 49
// with a heartbeat body.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/net/winsock.h"
#include "shared/endpoint.h"
#include "shared/imessage.h"

namespace fakeservers {

struct SeenHeartbeat {
  MESSAGE_HEADER header{};
  bool checksumGood = false;
  bool bodyRead = false;
  uint32_t serviceType = 0xFFFFFFFFu;
  uint32_t chosenAddress = 0;
  std::vector<uint32_t> localAddresses;
  std::vector<ModeEndPoint> endPoints;
  size_t size = 0;
};

class CUdpHeartbeatSink {
 public:
  // Binds 127.0.0.1, any port (the network layer must be started).
  CUdpHeartbeatSink();
  ~CUdpHeartbeatSink();
  CUdpHeartbeatSink(const CUdpHeartbeatSink&) = delete;
  CUdpHeartbeatSink& operator=(const CUdpHeartbeatSink&) = delete;

  uint16_t Port() const { return m_port; }
  // The sink as a heartbeat end point.
  ModeEndPoint EndPoint() const { return ModeEndPoint{EPM_UDP, 0x7F000001u, m_port}; }

  // Every datagram that arrives within `waitMs` of the call (the wait ends
  // at the first one; whatever follows at once is taken too).
  std::vector<SeenHeartbeat> Collect(long waitMs);

 private:
  SOCKET m_socket = INVALID_SOCKET;
  uint16_t m_port = 0;
};

}  // namespace fakeservers
