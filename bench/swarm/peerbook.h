// What the swarm's channel server knows of the viewers, learnt from their
// service reports (code 48): each viewer's peer entry and its last service
// type. From it the server's peer-list answer (code 47) is kept current:
// the source as the channel's media server, then the viewers that serve
// (the most recent reports first, at most 24), as a channel server lists
// the members of a channel. A viewer whose last report is BeOut (its
// leaving report) is listed no more; one that vanished without a report
// stays listed, as a real server would keep it until it times out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "shared/endpoint.h"
#include "testing/servers/fakekernelserver.h"

class CPeerBook {
 public:
  explicit CPeerBook(uint16_t sourcePort) : m_sourcePort(sourcePort) {}

  // Reads the requests the server saw since the last call; sets the peer
  // list answer anew when it changed.
  void Update(fakeservers::CFakeKernelServer* server);
  // Leaving reports (service type 0) received from the viewer at `address`.
  size_t LeavingReports(uint32_t address) const;
  size_t ListedViewers() const;

 private:
  struct Viewer {
    ModeEndPoint entry{};
    uint32_t serviceType = 0;
    uint64_t order = 0;  // report sequence: later reports are listed first
    size_t leaving = 0;
  };
  std::vector<uint8_t> PeerListMembers() const;

  uint16_t m_sourcePort;
  size_t m_seen = 0;
  uint64_t m_reports = 0;
  std::map<uint32_t, Viewer> m_viewers;  // by peer entry address
};
