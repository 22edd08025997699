// What the demo's channel server has seen, one line per request as it
// comes: handshakes, viewers entering, the queries, and the service reports
// with the reporting viewer's peer entry (or its leaving).
#pragma once

#include <chrono>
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
  // With `stamped`, each line starts with the seconds since the log began.
  explicit CServerLog(bool stamped = false) : m_stamped(stamped) {}

  // Prints (and flushes) a line for each request of `server` not printed
  // yet; the count printed now.
  size_t PrintNew(fakeservers::CFakeKernelServer* server);
  size_t Entered() const { return m_entered; }
  size_t Left() const { return m_left; }

 private:
  bool m_stamped = false;
  std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
  size_t m_printed = 0;
  size_t m_entered = 0;
  size_t m_left = 0;
};
