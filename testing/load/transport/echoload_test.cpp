// The load suite's own client: a connection that keeps sending while the
// plan's keepGoing says so ends once it turns false, whenever it turns.
#include <gtest/gtest.h>

#include <atomic>

#include "testing/load/transport/echoload.h"
#include "testing/load/transport/loadfixture.h"

using loadtest::EchoHost;

namespace {

class EchoClient : public EchoHost {};

// keepGoing turns false after its `n`-th answer, for every n over the first
// rounds of requests. Whatever the point, the connection ends after the
// reply it still waits for; it never waits for a reply that was not asked
// for. (Asked twice per reply, once for "done?" and once for "another?", a
// turn between the two left the connection stalled until its time ran out.)
TEST_F(EchoClient, EndsWheneverKeepGoingTurnsFalse) {
  for (int n = 0; n <= 24; ++n) {
    SCOPED_TRACE(n);
    std::atomic<int> asked{0};
    echoload::Plan plan;
    plan.port = port;
    plan.connections = 1;
    plan.requests = 1;
    plan.size = [](uint32_t, uint32_t i) { return i % 3 == 0 ? 0u : 40u * i; };
    plan.window = [](uint32_t) { return 1u; };
    plan.keepGoing = [&] { return asked.fetch_add(1) < n; };
    plan.salt = static_cast<uint32_t>(n);
    plan.limitMs = 4000;
    const echoload::Result r = echoload::Run(plan);
    EXPECT_TRUE(r.Clean()) << r.Describe();
    EXPECT_EQ(1u, r.completed);
    EXPECT_GE(r.answered, 1u);
  }
}

// Two connections with two requests outstanding each, stopped part-way
// through the traffic: both end, every request framed is answered.
TEST_F(EchoClient, WindowedConnectionsEndAfterTheirOutstandingReplies) {
  for (int n : {1, 2, 3, 5, 8, 13, 40}) {
    SCOPED_TRACE(n);
    std::atomic<int> asked{0};
    echoload::Plan plan;
    plan.port = port;
    plan.connections = 2;
    plan.requests = 3;
    plan.size = [](uint32_t c, uint32_t i) { return (c * 7 + i * 29) % 300; };
    plan.window = [](uint32_t) { return 2u; };
    plan.keepGoing = [&] { return asked.fetch_add(1) < n; };
    plan.limitMs = 4000;
    const echoload::Result r = echoload::Run(plan);
    EXPECT_TRUE(r.Clean()) << r.Describe();
    EXPECT_EQ(2u, r.completed);
    EXPECT_GE(r.answered, 6u);
  }
}

}  // namespace
