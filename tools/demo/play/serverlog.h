// What the demo's channel server has seen, one line per request as it
// comes: handshakes, viewers entering, the queries, and the service reports
// with the reporting viewer's peer entry (or its leaving).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/servers/fakekernelserver.h"

// True for a service report of service type 0 (a viewer leaving).
bool IsLeavingReport(const fakeservers::SeenRequest& seen);
// One line for one request the server saw.
std::string DescribeRequest(const fakeservers::SeenRequest& seen);

class CServerLog {
 public:
  // Prints (and flushes) a line for each request of `server` not printed
  // yet; the count printed now.
  size_t PrintNew(fakeservers::CFakeKernelServer* server);
  size_t Entered() const { return m_entered; }
  size_t Left() const { return m_left; }

 private:
  size_t m_printed = 0;
  size_t m_entered = 0;
  size_t m_left = 0;
};
