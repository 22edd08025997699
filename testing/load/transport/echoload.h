// The load suite's echo client: many connections on plain non-blocking
// sockets, driven by one thread over epoll. Every connection connects first
// (all of them are open together before the first request goes out), then
// sends its requests with up to its window outstanding, checks that each
// reply is the one expected next (sequence, status, kind, code, length and
// every body byte) and closes once all are answered. Keep-alives from the
// host are answered.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace echoload {

struct Plan {
  uint16_t port = 0;
  uint32_t connections = 1;
  uint32_t requests = 1;  // per connection (at least; see keepGoing)
  // Body bytes of request i of connection c (at most 1048576 - 28).
  std::function<uint32_t(uint32_t c, uint32_t i)> size = [](uint32_t, uint32_t) { return 0u; };
  // Requests a connection keeps outstanding (at least 1).
  std::function<uint32_t(uint32_t c)> window = [](uint32_t) { return 1u; };
  // Once every connection is open, the requests wait until this says so
  // (for instance until the server has them all attached).
  std::function<bool()> gate = [] { return true; };
  // While this says so, connections keep sending past `requests` (a
  // background load that lasts as long as a test needs it); once it turns
  // false each connection ends after the replies it still waits for. Read
  // once per turn of the client's loop; once false it is not asked again.
  std::function<bool()> keepGoing = [] { return false; };
  // Counts the correct replies as they come (optional).
  std::atomic<uint64_t>* answeredSoFar = nullptr;
  uint32_t salt = 0;          // varies the bodies between runs
  unsigned limitMs = 45000;   // the whole run, connects included
};

struct Result {
  uint32_t connected = 0;     // connections whose connect succeeded
  uint32_t completed = 0;     // connections that got every reply
  uint64_t requested = 0;     // requests framed
  uint64_t sent = 0;          // requests written completely
  uint64_t answered = 0;      // correct replies
  uint64_t keepAlives = 0;    // the host's keep-alives, each answered
  uint64_t faults = 0;        // wrong or unexpected replies, early ends, failed connects
  std::string firstFault;
  bool timedOut = false;
  double seconds = 0;

  bool Clean(uint64_t expected) const { return faults == 0 && !timedOut && answered == expected; }
  bool Clean() const { return Clean(requested); }
  std::string Describe() const;
};

Result Run(const Plan& plan);

// Byte k of the body of request i on connection c.
uint8_t BodyByte(uint32_t salt, uint32_t c, uint32_t i, uint32_t k);

}  // namespace echoload
