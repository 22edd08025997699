// The listener: its 20 pending accepts, replacements, the bound address,
// and nothing announced once it is closed.
#include <thread>
#include <vector>

#include "platform/net/testhooks.h"
#include "shared/pooled.h"
#include "wirespan/listener.h"
#include "wirespan/tests/rawpeer.h"
#include "wirespan/tests/sockfixture.h"
#include "wirespan/tests/wire.h"

using namespace socktest;
using standin::Log;

class Listener : public SockTest {
 protected:
  CQKPtr<CListener> Open(const IpEndPoint& entry, IpEndPoint* bound, HRESULT expect = S_OK) {
    CQKPtr<CListener> l = CreatePooled<CListener>();
    EXPECT_EQ(expect, l->Open(entry, nullptr, commManager.Get(), sockManager.Get(), processorManager.Get(),
                              messageManager.Get(), 1, 1, bound));
    return l;
  }
  void CloseListener(CQKPtr<CListener>& l) {
    l->Close();
    EXPECT_TRUE(WaitUntil([&] { return l->PendingCount() == 0; }));
    l = nullptr;
  }
};

TEST_F(Listener, PortZeroGivesARealPortAndAFixedPortIsKept) {
  IpEndPoint bound{};
  CQKPtr<CListener> l = Open(Loopback(0), &bound);
  EXPECT_EQ(0x7F000001u, bound.address);
  EXPECT_NE(0, bound.port);
  EXPECT_EQ(static_cast<size_t>(CListener::kPendingAccepts), l->PendingCount());
  EXPECT_EQ(static_cast<size_t>(CListener::kPendingAccepts), zepnet::test::PendingOperationCount());
  // The same port again cannot be bound while it listens.
  IpEndPoint again{};
  CQKPtr<CListener> dup = Open(bound, &again, E_FAIL);
  dup = nullptr;
  CloseListener(l);

  // A fixed port is reported as given.
  uint16_t port = 0;
  rawpeer::Close(rawpeer::Listen(&port));
  IpEndPoint fixed{};
  l = Open(Loopback(port), &fixed);
  EXPECT_EQ(Loopback(port), fixed);
  CloseListener(l);
}

TEST_F(Listener, TwentyFiveClientsAtOnceAreAllAccepted) {
  IpEndPoint bound{};
  CQKPtr<CListener> l = Open(Loopback(0), &bound);
  std::vector<int> clients;
  for (int i = 0; i < 25; ++i) clients.push_back(rawpeer::Connect(bound.port));
  for (int fd : clients) {
    ASSERT_GE(fd, 0);
  }
  ASSERT_TRUE(Log::Get().WaitCount(CONTROL_ACCEPTED, 25, 10000));
  EXPECT_TRUE(WaitUntil([&] { return l->PendingCount() == static_cast<size_t>(CListener::kPendingAccepts); }));
  // Every accepted connection carries data to its own processor.
  const uint8_t junk[28] = {};
  for (int fd : clients) rawpeer::SendAll(fd, junk, sizeof junk);  // a bad header: each closes
  ASSERT_TRUE(Log::Get().WaitCount(CONTROL_CLOSED, 25, 10000));
  for (auto& e : Log::Get().Events()) {
    if (e.code == CONTROL_CLOSED) {
      EXPECT_EQ(SOCKET_STATE_ACCEPTED, e.before);
    }
  }
  for (int fd : clients) rawpeer::Close(fd);
  CloseListener(l);
}

TEST_F(Listener, NothingIsAnnouncedAfterTheListenerCloses) {
  IpEndPoint bound{};
  CQKPtr<CListener> l = Open(Loopback(0), &bound);
  // The accept completes while nobody dequeues; the listener closes before
  // its completion is handled.
  PauseWorkers();
  int client = rawpeer::Connect(bound.port);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(WaitUntil([&] {
    return zepnet::test::PendingOperationCount() < static_cast<size_t>(CListener::kPendingAccepts);
  }));
  l->Close();
  ResumeWorkers();
  EXPECT_TRUE(WaitUntil([&] { return l->PendingCount() == 0; }));
  EXPECT_TRUE(rawpeer::WaitClosed(client, 5000));
  EXPECT_EQ(0u, Log::Get().Count(CONTROL_ACCEPTED));
  // Socks closed while waiting in an accept report the state they had.
  for (auto& e : Log::Get().Events()) {
    EXPECT_EQ(SOCKET_STATE_ACCEPTING, e.before);
  }
  rawpeer::Close(client);
  l = nullptr;
}

TEST_F(Listener, AClientThatResetsBeforeItsAcceptLeavesTwentyPending) {
  IpEndPoint bound{};
  CQKPtr<CListener> l = Open(Loopback(0), &bound);
  PauseWorkers();
  for (int i = 0; i < 3; ++i) {
    int client = rawpeer::Connect(bound.port);
    ASSERT_GE(client, 0);
    rawpeer::Reset(client);
  }
  ResumeWorkers();
  // However each accept ended, the listener is back at 20 and every
  // connection that came through is closed.
  EXPECT_TRUE(WaitUntil([&] {
    return l->PendingCount() == static_cast<size_t>(CListener::kPendingAccepts) &&
           zepnet::test::PendingOperationCount() == static_cast<size_t>(CListener::kPendingAccepts) &&
           Log::Get().Count(CONTROL_CLOSED) == Log::Get().Count(CONTROL_ACCEPTED);
  }));
  // It still accepts.
  const size_t acceptedBefore = Log::Get().Count(CONTROL_ACCEPTED);
  int client = rawpeer::Connect(bound.port);
  ASSERT_TRUE(Log::Get().WaitCount(CONTROL_ACCEPTED, acceptedBefore + 1, 5000));
  rawpeer::Close(client);
  ASSERT_TRUE(WaitUntil([&] { return Log::Get().Count(CONTROL_CLOSED) == Log::Get().Count(CONTROL_ACCEPTED); }));
  CloseListener(l);
}

TEST_F(Listener, AcceptedConnectionsOutliveTheListener) {
  IpEndPoint bound{};
  CQKPtr<CListener> l = Open(Loopback(0), &bound);
  int client = rawpeer::Connect(bound.port);
  ASSERT_TRUE(Log::Get().WaitCount(CONTROL_ACCEPTED, 1, 5000));
  CloseListener(l);
  // The accepted connection still receives.
  const auto bytes = wiretest::Wire(wiretest::Fields{}, wiretest::Pattern(40));
  ASSERT_TRUE(rawpeer::SendAll(client, bytes.data(), bytes.size()));
  ASSERT_TRUE(Log::Get().WaitCount(0, 1, 5000));
  rawpeer::Close(client);
  EXPECT_TRUE(WaitUntil([&] {
    for (auto& e : Log::Get().Events())
      if (e.code == CONTROL_CLOSED && e.before == SOCKET_STATE_ACCEPTED) return true;
    return false;
  }));
}
