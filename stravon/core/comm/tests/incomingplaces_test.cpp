// Which incoming connection gives way to a newcomer: a table of snapshots
// and the one chosen.
#include "stravon/core/comm/incomingplaces.h"

#include <gtest/gtest.h>

#include "stravon/core/comm/lostplaces.h"
#include "stravon/core/testing/kernparameters_testing.h"

namespace {

// Builds IncomingPlace snapshots by hand and compares the index that ChooseIncomingToEvict returns
// with the expected one, where -1 means nobody gives way. Small helpers start from a silent
// connection and fill in only the fields a row is about. Ages are spans in ms rather than ticks,
// so the eviction tests need no clock. The last two tests check the numbers around that choice:
// how many seniors a capacity keeps, and how many places go to incoming connections. Only the last
// one touches the kern parameters, and it resets them when done.
constexpr uint32_t kNever = 0xFFFFFFFFu;
constexpr uint32_t kOld = 60000;

uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return (a << 24) | (b << 16) | (c << 8) | d; }

// A connection accepted kOld ago that never asked and was never used.
IncomingPlace Silent(uint32_t address, uint32_t since = kOld) {
  // The fields not set here keep the defaults of IncomingPlace, and the tables rely on those
  // meaning never answered, never served and no lost place.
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
// Here `since` counts from the last delivery and `accepted` from the start of the connection, so
// Served(A, 10, 9000) was accepted 9000 ms ago and delivered 10 ms ago.
IncomingPlace Served(uint32_t address, uint32_t since, uint32_t accepted = kOld) {
  IncomingPlace p = Silent(address, accepted);
  p.sinceServed = since;
  return p;
}

// `p` with its /24 having lost a place `since` ms ago.
IncomingPlace LostLately(IncomingPlace p, uint32_t since = 100) {
  p.sinceGroupLost = since;
  return p;
}

const uint32_t A = Ip(10, 0, 0, 1), B = Ip(10, 0, 0, 2), C = Ip(10, 0, 1, 1), D = Ip(192, 168, 7, 9),
               E = Ip(10, 0, 2, 1), F = Ip(10, 0, 3, 1);

struct Case {
  const char* what;
  uint32_t capacity;  // 3 keeps no senior, 4 one, 15 three
  std::vector<IncomingPlace> places;
  // Index into `places`, or -1 when nobody may be evicted. On a full tie the first entry goes, so
  // reordering a row can change its answer.
  int chosen;
};

TEST(IncomingPlaces, TheOneThatGaveLeastFromTheMostRepresentedGroupGivesWay) {
  // Most rows use capacity 3, which keeps no senior, so that the ordering shows by itself. In the
  // row where one address delivers on four places, capacity 4 lets delivery protect two of them,
  // those aged 9000 and 8000. Of the other two the one aged 7000 is older, hence index 2, and D
  // stays because A's group is larger.
  const Case cases[] = {
      {"nothing to choose from", 3, {}, -1},
      {"a lone silent connection", 3, {Silent(A)}, 0},
      {"the address with the most connections", 3, {Silent(C), Silent(A), Silent(A)}, 1},
      {"the /24 before the address: A and B share one", 3, {Silent(C), Silent(C), Silent(A), Silent(B), Silent(B)}, 3},
      {"asking earns nothing: in the group the one accepted longest ago, however often it was answered", 3,
       {Asked(A, 50, 10, 9000), Silent(A, 5000)}, 0},
      {"answered lately and often protects nothing", 3, {Asked(A, 50, 100), Silent(D)}, 0},
      {"a newcomer answered at once is no safer than the silent", 3, {Silent(A, 10), Asked(A, 9, 0, 20)}, 1},
      {"in the group, one that served long ago after one that never did", 3,
       {Served(A, kUsefulSpanMs + 1), Silent(A)}, 1},
      {"of those that served, the one whose last delivery is oldest", 3,
       {Served(A, kUsefulSpanMs + 1), Served(A, kUsefulSpanMs + 5000)}, 1},
      {"having served weighs more than requests answered", 3, {Served(A, kUsefulSpanMs), Asked(A, 9, 10)}, 1},
      {"ties: accepted longest ago", 3, {Silent(A, 5000), Silent(A, 9000), Silent(A, 7000)}, 1},
      {"ties of age: the first", 3, {Silent(A), Silent(A)}, 0},
      {"a newcomer that gave nothing goes last in its group", 3, {Silent(A, 0), Silent(A, 10), Silent(A, 5)}, 1},
      {"served lately is protected", 4, {Served(A, kUsefulSpanMs - 1), Served(A, 0), Silent(D)}, 2},
      {"all protected: nobody", 4, {Served(A, 0), Served(C, 10), Served(D, 10)}, -1},
      {"delivering protects half the places of one address (here 2 of 4), the longest held first", 4,
       {Served(A, 10, 9000), Served(A, 10, 8000), Served(A, 10, 7000), Served(A, 10, 6000), Silent(D, 100)}, 2},
      {"the senior: the longest held stays, the next oldest goes", 4, {Silent(A, 9000), Silent(C, 8000)}, 1},
      {"no senior under four places", 3, {Silent(A, 9000), Silent(C, 8000)}, 0},
      {"three seniors of three /24s; the fourth oldest goes", 15,
       {Silent(A, 9000), Silent(C, 8000), Silent(D, 7000), Silent(E, 6000), Silent(F, 100)}, 3},
      {"one senior per /24: the second oldest of A's /24 is none", 15,
       {Silent(A, 9000), Silent(B, 8500), Silent(C, 100), Silent(D, 50), Silent(E, 10), Silent(F, 5)}, 1},
      {"seniors and those that served all protected: nobody", 15,
       {Silent(A, 9000), Silent(C, 8000), Silent(D, 7000), Served(E, 10, 10)}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseIncomingToEvict(c.places, c.capacity), c.chosen) << c.what;
}

TEST(IncomingPlaces, A24ThatLostAPlaceLatelyGivesWayFirstAndTakesOnlyTheLikesPlace) {
  // A span of exactly kLostPlaceSpanMs already counts as worn off, the same boundary at which
  // LostPlaces::Since stops reporting a loss.
  const uint32_t lately = 100, wornOff = kLostPlaceSpanMs;
  const struct {
    const char* what;
    uint32_t capacity;
    std::vector<IncomingPlace> places;
    // How long ago the newcomer's own /24 lost a place; kNever makes it an ordinary newcomer.
    uint32_t newcomerLost;
    int chosen;
  } cases[] = {
      {"a /24 that lost a place gives way before a larger group", 3,
       {Silent(A), LostLately(Silent(C, 10)), Silent(A)}, kNever, 1},
      {"a loss a minute old weighs nothing", 3, {LostLately(Silent(C), wornOff), Silent(A), Silent(A)}, kNever, 1},
      {"among /24s that lost places, the usual order", 3,
       {LostLately(Silent(C, 9000)), LostLately(Silent(A, 50)), LostLately(Silent(A, 70))}, kNever, 2},
      {"a churning newcomer takes a churner's place, not an older one's", 3,
       {Silent(A, 9000), LostLately(Silent(C, 10)), Silent(D, 5000)}, lately, 1},
      {"nor a younger one's that kept its place: nobody", 3, {Silent(A, 10), Silent(D, 20)}, lately, -1},
      {"a newcomer whose /24's loss wore off is as any other", 3, {Silent(A, 10), Silent(D, 20)}, wornOff, 1},
      {"delivering protects a /24 that lost a place", 4,
       {Silent(A, 9000), LostLately(Served(C, 10, 20)), Silent(D, 30)}, kNever, 2},
      {"so does seniority: the senior stays, its newer neighbour goes", 4,
       {LostLately(Silent(A, 9000)), LostLately(Silent(B, 10)), Silent(D, 5000)}, kNever, 1},
      {"a churning newcomer among protected churners and a quiet peer: nobody", 4,
       {LostLately(Silent(A, 9000)), LostLately(Served(C, 10, 20)), Silent(D, 30)}, lately, -1},
  };
  // The same two places, A aged 10 and D aged 20, give -1 for a newcomer whose /24 lost a place
  // 100 ms ago, since neither of their groups lost one. Once that loss has worn off the usual
  // order applies and the older D goes, index 1.
  for (const auto& c : cases)
    EXPECT_EQ(ChooseIncomingToEvict(c.places, c.capacity, c.newcomerLost), c.chosen) << c.what;
}

// The quarter is rounded down before the cap: 3 gives 0, 15 gives 3, and 40 would give 10 but
// stops at 3.
TEST(IncomingPlaces, AQuarterOfThePlacesAtMostThreeKeepTheirSeniors) {
  const struct {
    uint32_t capacity, seniors;
  } cases[] = {{0, 0}, {3, 0}, {4, 1}, {8, 2}, {12, 3}, {15, 3}, {40, 3}};
  for (const auto& c : cases) EXPECT_EQ(SeniorPlaces(c.capacity), c.seniors) << c.capacity;
}

// Incoming connections get the total less the minimum, but no less than half the total: 20 - 5 is
// 15, while 6 - 5 would leave 1 and half of 6 gives 3. A total of 1 still yields one place, and
// zero or a negative total yields none.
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
  // The parameters outlive the test, so the last row's values would otherwise reach whatever runs
  // next in the process.
  ResetKernParametersForTest();
}

}  // namespace
