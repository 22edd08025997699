// The benchmark's load client: plain non-blocking sockets with the 28-byte
// framing (the load suite's peer framing), a few threads each driving its
// share of the connections over epoll. Ping-pong keeps one request
// outstanding per connection, pipelined keeps a window of them. Round trips
// are counted and their latencies (request written to reply read) sampled
// after a warm-up.
#pragma once

#include <cstdint>

namespace benchclient {

struct Case {
  uint16_t port = 0;
  uint32_t connections = 1;
  uint32_t bodySize = 64;
  uint32_t window = 1;  // requests outstanding per connection
  double warmupSeconds = 0.2;
  double seconds = 1.0;
};

struct Outcome {
  double roundTripsPerSecond = 0;
  double medianMicros = 0;
  double p99Micros = 0;
  uint64_t roundTrips = 0;
  uint64_t errors = 0;  // connections that failed or replies that were wrong
};

Outcome Run(const Case& c);

}  // namespace benchclient
