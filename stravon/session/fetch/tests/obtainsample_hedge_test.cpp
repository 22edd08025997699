// A header request that goes unanswered for a few seconds is asked of every
// other party that lists the header, on the frozen test clock: each at
// most once while the header is slow; the answers go to the judge, and the
// slow request runs on with its reservation.
#include "stravon/session/fetch/tests/fetchfixture.h"

namespace fetchtest {
namespace {

using Hedge = FetchFixture;

constexpr uint32_t kHedgeMs = CPhasePart_ObtainSample2::kHeaderHedgeMs;

// Header ids asked of `comm` and still pending.
std::vector<uint32_t> HeadersAsked(CPartyComm* comm) {
  std::vector<uint32_t> ids;
  for (auto& m : comm->Pending(63)) {
    CGetHeadersRequest request;
    ReadBody(m.Get(), &request);
    for (size_t i = 0; i < request.HeaderIds.Value().Size(); ++i) ids.push_back(request.HeaderIds.Value()[i]);
  }
  return ids;
}

void TimeOutHeaders(CPartyComm* comm) {
  for (auto& m : comm->Pending(63)) comm->Timeout(SequenceOf(m.Get()));
}

TEST_F(Hedge, ASlowHeaderIsAskedOfEveryOtherPartyThatListsItOnce) {
  // The silent party comes first and takes the current header.
  CQKPtr<CPartyComm> silent = MakeParty(false);
  Take(silent.Get());
  AnswerStatus(silent.Get(), Holdings({0, 48}).Get());
  Tick();
  ASSERT_EQ(HeadersAsked(silent.Get()), std::vector<uint32_t>{1});
  // Three more parties; the first does not list the header.
  std::vector<CQKPtr<CPartyComm>> others;
  for (uint32_t i = 0; i < 3; ++i) {
    CQKPtr<CPartyComm> other = MakeParty(false);
    other->target = IpEndPoint{0x0A000002u + i, 9000};
    Take(other.Get());
    AnswerStatus(other.Get(), Holdings({0, 96}, i == 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>{1}).Get());
    Tick();
    others.push_back(other);
  }
  auto asked = [&] {
    std::vector<size_t> n;
    for (auto& other : others) n.push_back(HeadersAsked(other.Get()).size());
    return n;
  };
  ASSERT_EQ(asked(), (std::vector<size_t>{0, 0, 0}));

  tclock::Advance(kHedgeMs - 1);
  Tick();
  EXPECT_EQ(asked(), (std::vector<size_t>{0, 0, 0}));
  tclock::Advance(1);
  Tick();
  Tick();
  // Every party that lists it, at once: a silent one does not queue the
  // one that answers.
  EXPECT_EQ(asked(), (std::vector<size_t>{0, 1, 1}));

  // One times out: it is not asked again, nor is the other.
  tclock::Advance(28000 - kHedgeMs);
  TimeOutHeaders(others[1].Get());
  PollSessions();
  Tick();
  Tick();
  EXPECT_EQ(asked(), (std::vector<size_t>{0, 0, 1}));
  EXPECT_EQ(HeadersAsked(silent.Get()), std::vector<uint32_t>{1});
  EXPECT_EQ(Occupied().first, 1u);  // an ended hedge leaves the slow reservation

  // The other's answer is judged (no package under the header came to
  // prove it, so it is not stored however long it waits); the slow
  // request runs on, and nobody else is asked.
  AnswerSamples(others[2].Get());
  PollSessions();
  Tick();
  EXPECT_FALSE(HasHeader(1));
  tclock::Advance(CHeaderJudge::kMostWaitForPeersMs);
  Tick();
  EXPECT_FALSE(HasHeader(1));
  EXPECT_EQ(HeadersAsked(silent.Get()), std::vector<uint32_t>{1});
  Tick();
  tclock::Advance(kHedgeMs);
  Tick();
  Tick();
  EXPECT_EQ(asked(), (std::vector<size_t>{0, 0, 0}));
  EXPECT_EQ(silent->CloseCount(), 0);
}

// A party asked beside a slow request is not asked the same header by a
// session of its own meanwhile, even once the slow reservation is gone.
TEST_F(Hedge, TheHedgedPartyIsNotAskedTwice) {
  CQKPtr<CPartyComm> silent = MakeParty(false);
  Take(silent.Get());
  AnswerStatus(silent.Get(), Holdings({0, 48}).Get());
  Tick();
  CQKPtr<CPartyComm> other = MakeParty(false);
  other->target = IpEndPoint{0x0A000002u, 9000};
  Take(other.Get());
  AnswerStatus(other.Get(), Holdings({0, 96}, {1}).Get());
  Tick();
  tclock::Advance(kHedgeMs);
  Tick();
  ASSERT_EQ(HeadersAsked(other.Get()), std::vector<uint32_t>{1});
  // The silent party's request ends; the other party's session ends and
  // the next one starts while the hedge still runs.
  TimeOutHeaders(silent.Get());
  PollSessions();
  for (auto& m : other->Pending(64)) other->Timeout(SequenceOf(m.Get()));
  PollSessions();
  Tick();
  tclock::Advance(2400);
  Tick();
  Tick();
  EXPECT_EQ(HeadersAsked(other.Get()), std::vector<uint32_t>{1});
}

// A header answered by one peer whose word alone does not settle it (a
// media server that lists it is still to be heard) is asked at once of
// that server, not when its next session starts; the server's answer then
// stores it.
TEST_F(Hedge, AHeaderTheJudgeWaitsOnIsAskedAtOnceOfAnotherPartyThatListsIt) {
  CQKPtr<CPartyComm> peer = MakeParty(false);
  Take(peer.Get());
  AnswerStatus(peer.Get(), Holdings({0, 48}).Get());
  Tick();
  ASSERT_EQ(HeadersAsked(peer.Get()), std::vector<uint32_t>{1});
  CQKPtr<CPartyComm> server = MakeParty(true);
  server->target = IpEndPoint{0x0A000002u, 9000};
  Take(server.Get());
  AnswerStatus(server.Get(), Holdings({0, 96}).Get());
  Tick();
  ASSERT_TRUE(HeadersAsked(server.Get()).empty());

  AnswerSamples(peer.Get());
  PollSessions();
  Tick();
  EXPECT_FALSE(HasHeader(1));
  EXPECT_EQ(HeadersAsked(server.Get()), std::vector<uint32_t>{1});
  AnswerSamples(server.Get());
  PollSessions();
  Tick();
  EXPECT_TRUE(HasHeader(1));
}

}  // namespace
}  // namespace fetchtest
