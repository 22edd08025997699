// Which incoming connection gives way to a newcomer: a table of snapshots
// and the one chosen.
#include "stravon/core/comm/incomingplaces.h"

#include <gtest/gtest.h>

#include "stravon/core/testing/kernparameters_testing.h"

namespace {

constexpr uint32_t kNever = 0xFFFFFFFFu;
constexpr uint32_t kOld = 60000;

uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return (a << 24) | (b << 16) | (c << 8) | d; }

// A connection accepted kOld ago that never asked and was never used.
IncomingPlace Silent(uint32_t address, uint32_t since = kOld) {
  IncomingPlace p;
  p.address = address;
  p.sinceAccepted = since;
  return p;
}
IncomingPlace Asked(uint32_t address, uint32_t answered, uint32_t sinceAnswered, uint32_t since = kOld) {
  IncomingPlace p = Silent(address, since);
  p.answered = answered;
  p.sinceAnswered = sinceAnswered;
  return p;
}
IncomingPlace Served(uint32_t address, uint32_t since) {
  IncomingPlace p = Silent(address);
  p.sinceServed = since;
  return p;
}

const uint32_t A = Ip(10, 0, 0, 1), B = Ip(10, 0, 0, 2), C = Ip(10, 0, 1, 1), D = Ip(192, 168, 7, 9);

struct Case {
  const char* what;
  std::vector<IncomingPlace> places;
  int chosen;
};

TEST(IncomingPlaces, TheOneThatGaveLeastFromTheMostRepresentedGroupGivesWay) {
  const Case cases[] = {
      {"nothing to choose from", {}, -1},
      {"a lone silent connection", {Silent(A)}, 0},
      {"the address with the most connections", {Silent(C), Silent(A), Silent(A)}, 1},
      {"the /24 before the address: A and B share one", {Silent(C), Silent(C), Silent(A), Silent(B), Silent(B)}, 3},
      {"in the group, fewest requests answered", {Asked(A, 1, 500), Silent(A), Asked(A, 1, 500)}, 1},
      {"in the group, one that served long ago after one that never did",
       {Served(A, kUsefulSpanMs + 1), Silent(A)}, 1},
      {"having served weighs more than requests answered",
       {Served(A, kUsefulSpanMs), Asked(A, 9, kUsefulSpanMs)}, 1},
      {"ties: accepted longest ago", {Silent(A, 5000), Silent(A, 9000), Silent(A, 7000)}, 1},
      {"ties of age: the first", {Silent(A), Silent(A)}, 0},
      {"a newcomer that gave nothing goes last in its group", {Silent(A, 0), Silent(A, 10), Silent(A, 5)}, 1},
      {"a newcomer answered once goes after the silent ones", {Asked(A, 1, 0, 0), Silent(A, 10)}, 1},
      {"answered lately and often enough is protected",
       {Asked(A, kUsefulRequests, kUsefulSpanMs - 1), Asked(A, 50, 100), Asked(D, 1, 100)}, 2},
      {"answered often but not lately is not",
       {Asked(A, kUsefulRequests, kUsefulSpanMs), Asked(D, 50, 100)}, 0},
      {"answered once is not useful", {Asked(A, 1, 10), Asked(D, kUsefulRequests, 10)}, 0},
      {"served lately is protected", {Served(A, kUsefulSpanMs - 1), Served(A, 0), Silent(D)}, 2},
      {"all protected: nobody", {Served(A, 0), Asked(C, 3, 0), Served(D, 10)}, -1},
      {"usefulness protects half the places of one address (here 2 of 4), the longest held first",
       {Asked(A, 9, 10, 9000), Asked(A, 9, 10, 8000), Asked(A, 9, 10, 7000), Asked(A, 9, 10, 6000), Silent(D)}, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseIncomingToEvict(c.places, 4), c.chosen) << c.what;
}

TEST(IncomingPlaces, AShareOfTheTotalStaysForOutgoingConnections) {
  const struct {
    int32_t total, min;
    uint32_t incoming;
  } cases[] = {{20, 5, 15}, {30, 5, 25}, {20, 0, 20}, {6, 5, 3}, {2, 5, 1}, {1, 5, 1}, {0, 5, 0}, {-3, 5, 0}};
  for (const auto& c : cases) {
    ResetKernParametersForTest();
    SetKernParameterForTest("TotalPeerCapability", c.total);
    SetKernParameterForTest("MinPeerCapability_Usable", c.min);
    EXPECT_EQ(IncomingPeerCapability(), c.incoming) << c.total << " " << c.min;
  }
  ResetKernParametersForTest();
}

}  // namespace
