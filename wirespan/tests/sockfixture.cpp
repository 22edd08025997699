/*
 * Runs the transport for one test and checks that nothing is left of it afterwards. SetUp opens
 * the completion port before it starts the two workers that serve it, then creates the managers
 * from which MakeConn and MakeMessage draw. TearDown goes the other way: it waits until everything
 * has settled while the workers still run, and only then stops them, clears the managers and
 * closes the port.
 */
#include "wirespan/tests/sockfixture.h"

#include <chrono>

#include "platform/net/testhooks.h"
#include "platform/net/winsock.h"
#include "platform/win32/sync.h"
#include "wirespan/completion.h"
#include "wirespan/iocport.h"
#include "wirespan/opcontext.h"

namespace socktest {

// Measures real time on the steady clock, so a frozen test clock does not stall it. The condition
// is looked at before the deadline, so it is tried at least once even with `ms` at 0.
bool WaitUntil(const std::function<bool()>& done, unsigned ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

IpEndPoint Loopback(uint16_t port) { return IpEndPoint{0x7F000001u, port}; }

void SockTest::SetUp() {
  WSADATA data;
  ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
  ASSERT_EQ(S_OK, CreateCompletionPort());
  ASSERT_EQ(S_OK, CTaskPool::Instance().Start());
  for (int i = 0; i < 2; ++i)
    m_workers.emplace_back([this] {
      while (!m_stop.load()) {
        // The pause is noticed only between two dequeue calls. A parked worker also watches
        // m_stop, so it can still be joined.
        if (m_paused.load()) {
          ++m_parked;
          while (m_paused.load() && !m_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          --m_parked;
          continue;
        }
        if (DequeueCompletion(10) < 0) break;
      }
    });
  sockManager = CreatePooled<CSockManager>();
  messageManager = CreatePooled<CMessageManager>();
  processorManager = CreatePooled<standin::CProcessorManager>();
  commManager = CreatePooled<standin::CCommManager>();
}

void SockTest::PauseWorkers() {
  m_paused.store(true);
  WaitUntil([&] { return m_parked.load() == static_cast<int>(m_workers.size()); });
}

bool SockTest::AllSocksBack() { return sockManager->GetFreeCount() == sockManager->GetRegisteredCount(); }

void SockTest::TearDown() {
  // Parked workers would leave packets in the queue, and the wait below could not succeed.
  ResumeWorkers();
  EXPECT_TRUE(WaitUntil([&] {
    return AllSocksBack() && COpContext::LiveCount() == 0 && zepnet::test::PendingOperationCount() == 0;
  })) << "socks out " << (sockManager->GetRegisteredCount() - sockManager->GetFreeCount()) << ", contexts "
      << COpContext::LiveCount() << ", pending " << zepnet::test::PendingOperationCount();
  m_stop.store(true);
  for (auto& t : m_workers) t.join();
  CTaskPool::Instance().Stop();
  sockManager->Clear();
  processorManager->Clear();
  commManager->Clear();
  messageManager->Clear();
  CloseCompletionPort();
  EXPECT_EQ(0u, zepnet::test::OpenHandleCount());
  WSACleanup();
}

SockTest::Conn SockTest::MakeConn() {
  Conn c;
  EXPECT_EQ(S_OK, sockManager->GetObject(ISock::Iid(), c.sock.PutVoid()));
  EXPECT_EQ(S_OK, processorManager->GetObject(IProcessor::Iid(), c.processor.PutVoid()));
  EXPECT_EQ(S_OK, commManager->GetObject(ICommLink::Iid(), c.comm.PutVoid()));
  // The links run both ways between sock and processor, and the comm is tied to both.
  c.processor->SetSock(c.sock.Get());
  c.processor.Query<IProcessorLink>()->SetComm(c.comm.Get());
  c.comm.Query<ICommLink>()->SetTransport(c.sock.Get());
  c.sock->SetProcessor(c.processor.Get());
  c.sock->SetMessageFactory(messageManager.Get());
  return c;
}

CQKPtr<IMessage> SockTest::MakeMessage(uint32_t bodySize, uint16_t code) {
  CQKPtr<IMessage> m;
  EXPECT_EQ(S_OK, messageManager->GetObject(IMessage::Iid(), m.PutVoid()));
  m->SetCode(code);
  CQKPtr<IBufferBuilder> b;
  m->GetBufferBuilder(b.Put());
  EXPECT_NE(nullptr, b->Append(nullptr, bodySize));
  // Code and body are in place before the message is finalized, and the checksum is computed last,
  // when neither changes any more.
  m->Finalize();
  m->ComputeChecksum();
  return m;
}

}  // namespace socktest
