// The fixture of the socket and listener tests: the network library, the
// transport's completion port served by worker threads (which a test can
// pause), the task pool, and the managers with stand-in processors and
// connections. At the end every connection must have settled: every sock
// back with its manager, no operation context, no pending operation, and
// after the port is closed no handle left open.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "shared/pooled.h"
#include "wirespan/messagemanager.h"
#include "wirespan/sockmanager.h"
#include "wirespan/tests/standins.h"

namespace socktest {

// Waits up to `ms` real milliseconds for `done`, looking every millisecond.
bool WaitUntil(const std::function<bool()>& done, unsigned ms = 5000);

// A loopback end point.
IpEndPoint Loopback(uint16_t port);

class SockTest : public ::testing::Test {
 public:
  // A sock linked to a stand-in processor and connection, as the connecter
  // links an outgoing connection.
  struct Conn {
    CQKPtr<ISock> sock;
    CQKPtr<IProcessor> processor;
    CQKPtr<IQKUnknown> comm;
    CSock* Sock() const { return static_cast<CSock*>(sock.Get()); }
  };

 protected:
  void SetUp() override;
  void TearDown() override;

  // Stops the workers from dequeuing (packets stay queued); returns once
  // every worker is parked.
  void PauseWorkers();
  void ResumeWorkers() { m_paused.store(false); }

  Conn MakeConn();
  // A finalized message of `bodySize` bytes from the message manager.
  CQKPtr<IMessage> MakeMessage(uint32_t bodySize, uint16_t code = 45);
  // True when every sock made so far is back on its manager's free stack.
  bool AllSocksBack();

  CQKPtr<CSockManager> sockManager;
  CQKPtr<CMessageManager> messageManager;
  CQKPtr<standin::CProcessorManager> processorManager;
  CQKPtr<standin::CCommManager> commManager;

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_paused{false};
  std::atomic<int> m_parked{0};
  std::vector<std::thread> m_workers;
};

}  // namespace socktest
