// The fixture of the load suite: one run of the echo host (the transport-echo
// server over a connecter with one I/O worker, as the system runs it) on
// loopback, with the state that must come back once every connection ended:
// the host's attach and detach accounting, the operation contexts, the
// network layer's open handles and pending operations, and what the object
// managers and the block classes have in use. Cases end by themselves: every
// wait is bounded.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shared/qkptr.h"
#include "testing/load/transport/echoload.h"
#include "tools/transport-echo/echo.h"
#include "wirespan/connecter.h"

namespace loadtest {

// Waits up to `ms` real milliseconds for `done`.
bool WaitUntil(const std::function<bool()>& done, unsigned ms = 10000);

// A whole number from the environment, or `fallback` (also for junk).
uint32_t EnvNumber(const char* name, uint32_t fallback);

// The process's peak resident memory so far, in KiB (0 when unknown).
size_t PeakResidentKiB();

// What is in use across the engine at one moment.
struct Usage {
  size_t contexts = 0;       // operation contexts not yet freed
  size_t pendingOps = 0;     // overlapped operations waiting in the network layer
  size_t handles = 0;        // sockets and ports open in the network layer
  size_t socks = 0, messages = 0, processors = 0, comms = 0;  // handed out by their managers
  // Blocks in use per size class of the buffer allocator (block size,
  // count), ascending, for every class there is.
  std::vector<std::pair<uint32_t, size_t>> blocks;
  size_t largeBlocks = 0;      // 1048576-byte blocks in use
  size_t largeBlocksMade = 0;  // 1048576-byte blocks ever made
  // The bytes of the blocks in use.
  uint64_t BlockBytes() const;
  // "size x count" for each class with blocks in use ("none" when none).
  std::string DescribeBlocks() const;
  std::string Describe() const;
  bool operator==(const Usage& o) const;
};

// Well-behaved traffic beside a test's hostile peers: `connections`
// connections sending small and medium requests, two outstanding each, until
// Finish; their replies must all come back right.
class Background {
 public:
  Background(uint16_t port, uint32_t connections);
  ~Background();
  echoload::Result Finish();
  // Correct replies so far.
  uint64_t Answered() const { return m_answered.load(); }

 private:
  std::atomic<bool> m_going{true};
  std::atomic<uint64_t> m_answered{0};
  echoload::Result m_result;
  std::thread m_thread;
};

class EchoHost : public ::testing::Test {
 protected:
  // Descriptors this case needs open at once (both ends of its connections).
  virtual uint64_t DescriptorsNeeded() const { return 1024; }

  void SetUp() override;
  void TearDown() override;

  Usage Now();
  // Waits until every connection the host saw has detached and the usage is
  // back at the baseline taken after the host started listening.
  bool Settled(unsigned ms = 20000);

  CQKPtr<CConnecter> connecter;
  std::unique_ptr<CEchoServer> host;
  uint16_t port = 0;
  Usage baseline;

 private:
  bool m_started = false;
};

}  // namespace loadtest
