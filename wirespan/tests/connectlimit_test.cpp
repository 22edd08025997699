// Outgoing connects under many connecters: their timers pin no pool thread,
// so every connect to a silent address is decided at its limit, and a
// connect to a live listener still gets through, on the test clock.
#include <gtest/gtest.h>

#include <vector>

#include "platform/net/testhooks.h"
#include "platform/win32/tick.h"
#include "shared/pooled.h"
#include "wirespan/connecter.h"
#include "wirespan/engine.h"
#include "wirespan/opcontext.h"
#include "wirespan/taskpool.h"
#include "wirespan/tests/rawpeer.h"
#include "wirespan/tests/recordingsinks.h"
#include "wirespan/tests/sockfixture.h"
#include "wirespan/wirecodes.h"

using recsink::CEventSink;
using recsink::Journal;
using socktest::Loopback;
using socktest::WaitUntil;

namespace {

constexpr size_t kConnecters = 15;  // more timers than the pool has threads
constexpr uint32_t kStepMs = TIMER_CONNECT_POLL_PERIOD;

class ConnectLimit : public ::testing::Test {
 protected:
  void SetUp() override { platform::testclock::Freeze(); }
  void TearDown() override {
    comms.clear();
    connecters.clear();
    CEngine::Instance().Stop();
    zepnet::test::ClearSilentTargets();
    platform::testclock::Thaw();
    EXPECT_EQ(0u, COpContext::LiveCount());
    EXPECT_EQ(0u, zepnet::test::OpenHandleCount());
  }
  std::vector<CQKPtr<CConnecter>> connecters;
  std::vector<CQKPtr<IComm>> comms;
};

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

TEST_F(ConnectLimit, ManyConnectersDecideEveryConnectAtItsLimit) {
  for (size_t i = 0; i < kConnecters; ++i) {
    connecters.push_back(CreatePooled<CConnecter>());
    ASSERT_EQ(S_OK, connecters.back()->Start(1));
  }
  uint16_t silentPort = 0;
  rawpeer::Close(rawpeer::Listen(&silentPort));
  zepnet::test::AddSilentTarget(LoopbackAddress(silentPort));

  Journal silent, live;
  auto silentEvents = CreatePooled<CEventSink>(&silent);
  auto liveEvents = CreatePooled<CEventSink>(&live);
  for (auto& c : connecters) {
    comms.emplace_back();
    ASSERT_EQ(S_OK, c->Connect(Loopback(silentPort), silentEvents.Get(), comms.back().Put(), 1, 1));
  }
  IpEndPoint bound{};
  ASSERT_EQ(S_OK, connecters.front()->Listen(Loopback(0), nullptr, &bound, 1, 1));
  comms.emplace_back();
  ASSERT_EQ(S_OK, connecters.back()->Connect(bound, liveEvents.Get(), comms.back().Put(), 1, 1));

  // Every connecter's two timers and every undecided connect's next check
  // are held by the pool. A step of the clock is taken once the timer thread
  // has looked at the clock since the last step and every check it handed
  // on is held again or decided.
  const size_t connects = kConnecters + 1;
  auto decided = [&] { return silent.Count("detached 0") + live.Count("attached") + live.Count("detached 0"); };
  auto settled = [&] { return CTaskPool::Instance().HeldCount() + decided() == 2 * kConnecters + connects; };
  uint32_t advanced = 0;
  while (silent.Count("detached 0") < kConnecters && advanced < CONNECT_LIMIT_MS + 1000) {
    const uint64_t round = CTaskPool::Instance().TimerRounds();
    WaitUntil([&] { return CTaskPool::Instance().TimerRounds() >= round + 2; }, 2000);
    WaitUntil(settled, 2000);
    if (advanced <= CONNECT_LIMIT_MS) {
      ASSERT_EQ(0u, silent.Count("detached 0")) << "decided early, at " << advanced << " ms";
    }
    platform::testclock::Advance(kStepMs);
    advanced += kStepMs;
  }
  ASSERT_TRUE(WaitUntil([&] { return silent.Count("detached 0") == kConnecters; }))
      << silent.Count("detached 0") << " of " << kConnecters << " connects decided";
  EXPECT_GT(advanced, CONNECT_LIMIT_MS);
  EXPECT_LE(advanced, CONNECT_LIMIT_MS + 2 * kStepMs);
  EXPECT_EQ(0u, silent.Count("attached"));
  EXPECT_EQ(1u, live.Count("attached"));
  EXPECT_EQ(0u, live.Count("detached 0"));

  comms.back()->Close();
  EXPECT_TRUE(WaitUntil([&] { return live.Count("detached 0") == 1; }));
}
