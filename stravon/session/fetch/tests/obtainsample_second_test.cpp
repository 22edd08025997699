// The second connection of the sample-obtaining part on the frozen test
// clock: a peer that refuses it is asked again only after a back-off that
// doubles with each failure, and the main session never waits for it.
#include "stravon/session/fetch/tests/fetchfixture.h"

namespace fetchtest {
namespace {

using Second = FetchFixture;

// How a peer refuses a second connection.
enum class Refusal { kConnectFails, kClosedAtOnce };

class SecondBackOff : public FetchFixture, public ::testing::WithParamInterface<Refusal> {
 protected:
  // Every connect from now on is refused the chosen way.
  void RefuseConnects(size_t count) {
    if (GetParam() != Refusal::kClosedAtOnce) return;
    for (size_t i = 0; i < count; ++i) {
      CQKPtr<CPartyComm> refused = MakeParty(false);
      refused->state = COMM_STATE_CLOSED;
      center->next.push_back(refused);
    }
  }
  size_t Connects() const { return center->connects.size(); }
};

TEST_P(SecondBackOff, ARefusingPeerIsAskedAgainOnlyAfterADoublingBackOff) {
  RefuseConnects(16);
  CQKPtr<CPartyComm> comm = MakeParty(false);
  Take(comm.Get());
  // The party holds the header and one block: the main session asks for
  // both and is never answered, extra sessions find nothing left and end
  // at once, so more are wanted on every tick.
  AnswerStatus(comm.Get(), Holdings({0, kBlock}).Get());
  Tick();
  ASSERT_TRUE(View().mainRunning);
  EXPECT_EQ(Connects(), 1u);

  // Within the error delay (1200 ms) the peer is left alone. Extra
  // sessions go as after the failure: none when the connect failed, over
  // the first connection when the second one was refused.
  bool extraSeen = false;
  for (int i = 0; i < 5; ++i) {
    tclock::Advance(200);
    Tick();
    extraSeen = extraSeen || View().extras > 0;
  }
  EXPECT_EQ(Connects(), 1u);
  EXPECT_EQ(extraSeen, GetParam() == Refusal::kClosedAtOnce);
  EXPECT_FALSE(View().second);
  EXPECT_EQ(comm->CloseCount(), 0);

  // Then 1200, 2400, 4800, 9600 and 19200 ms after each failure, and never
  // longer: each step waits on from the one before.
  const struct {
    uint32_t wait;
    size_t connects;
  } steps[] = {
      {200, 2},           // 1200 ms after the first failure
      {2399, 2}, {1, 3},  // 2400
      {4799, 3}, {1, 4},  // 4800
      {9599, 4}, {1, 5},  // 9600
      {19199, 5}, {1, 6}, // 19200
      {19199, 6}, {1, 7}, // 19200 again
  };
  for (const auto& step : steps) {
    tclock::Advance(step.wait);
    Tick();
    Tick();
    EXPECT_EQ(Connects(), step.connects) << "after " << step.wait << " ms more";
  }
  EXPECT_EQ(part->EntryCount(), 1u);
  EXPECT_EQ(comm->CloseCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Refusals, SecondBackOff, ::testing::Values(Refusal::kConnectFails, Refusal::kClosedAtOnce),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                           return info.param == Refusal::kConnectFails ? "ConnectFails" : "ClosedAtOnce";
                         });

TEST_F(Second, ASecondConnectionThatDeliversEndsTheBackOff) {
  // One sample per session; without the first-connection flag no extra
  // session runs while the second connection is backed off.
  g_kernParameters.ExpectSegCount = 1;
  g_kernParameters.ExpectSegCount_LeastSeed = 1;
  g_kernParameters.MoreTask_Expect_SegCount_OnPeer = 1;
  g_kernParameters.MoreTask_UseFirstComm_When_SecondNotReady_Flag = false;
  CQKPtr<CPartyComm> refused = MakeParty(false);
  refused->state = COMM_STATE_CLOSED;
  CQKPtr<CPartyComm> accepted = MakeParty(false);
  CQKPtr<CPartyComm> third = MakeParty(false);
  center->next = {refused, accepted, third};
  CQKPtr<CPartyComm> comm = MakeParty(false);
  Take(comm.Get());
  AnswerStatus(comm.Get(), Holdings({0, 160}).Get());
  Tick();  // the first second connection is refused
  ASSERT_EQ(center->connects.size(), 1u);
  auto round = [&] {
    AnswerSamples(comm.Get());
    AnswerSamples(accepted.Get());
    PollSessions();
    Tick();
  };
  for (int i = 0; i < 6; ++i) {
    tclock::Advance(200);
    round();
  }
  ASSERT_EQ(center->connects.size(), 2u);  // 1200 ms after the refusal
  ASSERT_EQ(View().second.Get(), static_cast<IComm*>(accepted.Get()));
  round();
  ASSERT_GT(accepted->messages.size(), 0u);

  // It delivered; when it dies, the next one is tried after the first
  // delay again, not after a doubled one.
  accepted->state = COMM_STATE_CLOSED;
  round();
  ASSERT_FALSE(View().second);
  tclock::Advance(1199);
  round();
  EXPECT_EQ(center->connects.size(), 2u);
  tclock::Advance(1);
  round();
  EXPECT_EQ(center->connects.size(), 3u);
  EXPECT_EQ(comm->CloseCount(), 0);
}

TEST_F(Second, WithoutTheFirstConnectionFlagTheMainSessionStillGoesOverTheFirst) {
  g_kernParameters.ExpectSegCount = 1;
  g_kernParameters.ExpectSegCount_LeastSeed = 1;
  g_kernParameters.MoreTask_UseFirstComm_When_SecondNotReady_Flag = false;
  CQKPtr<CPartyComm> comm = MakeParty(false);
  CQKPtr<CPartyComm> second = MakeParty(false);
  second->state = COMM_STATE_CONNECTING;
  center->next.push_back(second);
  Take(comm.Get());
  AnswerStatus(comm.Get(), Holdings({0, 64}).Get());
  Tick();
  ASSERT_EQ(View().second.Get(), static_cast<IComm*>(second.Get()));
  EXPECT_EQ(View().extras, 0u);  // the extra session waits for the second connection

  // The main session delivers and the next one starts at once, while the
  // second connection is still connecting: over the first connection.
  AnswerSamples(comm.Get());
  PollSessions();
  Tick();
  ASSERT_EQ(part->EntryCount(), 1u);
  EXPECT_TRUE(View().mainRunning);
  EXPECT_EQ(comm->CloseCount(), 0);
  EXPECT_GT(comm->Pending(64).size(), 0u);
  EXPECT_EQ(second->messages.size(), 0u);

  // Once it is connected, sessions go over it.
  second->state = COMM_STATE_CONNECTED;
  AnswerSamples(comm.Get());
  PollSessions();
  Tick();
  EXPECT_GT(second->messages.size(), 0u);
}

}  // namespace
}  // namespace fetchtest
