// When a play holding its header and no package is given up, step by step
// over a table of snapshots.
#include "stravon/session/fetch/headeralone.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks two waits that end in giving up a play: one while a header is held without packages, the
// other while no header is held and only liars list one. Each judge reads the current tick and the
// wait's start from a view and returns the verdict with the start to keep. The caller carries that
// start into the next view. Both waits end exactly at kMostHeaderAloneMs, not one millisecond
// earlier.
struct AloneMoment {
  uint32_t at;  // ms after the start
  bool header;
  bool packages;
  bool giveUp;
};

TEST(HeaderAlone, TheWaitRunsWhileTheHeaderIsHeldAloneAndStartsAfreshAfterAPackage) {
  struct Case {
    const char* name;
    uint32_t livingTimeout;
    std::vector<AloneMoment> moments;
  };
  // Any value but 0xFFFFFFFF leaves the rule on; that one switches it off, however long the header
  // is alone.
  const uint32_t on = 300000;
  const Case cases[] = {
      {"the header alone", on, {{0, true, false, false}, {kMostHeaderAloneMs - 1, true, false, false},
                               {kMostHeaderAloneMs, true, false, true}}},
      // Packages held for a while, then dropped as misfits of the header:
      // the wait starts when they are gone, not never.
      {"packages held, then dropped", on, {{0, true, true, false}, {1000, true, false, false},
                                          {1000 + kMostHeaderAloneMs - 1, true, false, false},
                                          {1000 + kMostHeaderAloneMs, true, false, true}}},
      {"a package in between starts it afresh", on, {{0, true, false, false}, {10000, true, true, false},
                                                     {11000, true, false, false},
                                                     {11000 + kMostHeaderAloneMs - 1, true, false, false}}},
      {"no header", on, {{0, false, false, false}, {2 * kMostHeaderAloneMs, false, false, false}}},
      {"the living time-out off", 0xFFFFFFFFu, {{0, true, false, false}, {10 * kMostHeaderAloneMs, true, false, false}}},
  };
  for (const Case& c : cases) {
    // Across the wrap of the tick too.
    for (uint32_t start : {1000u, 0xFFFFFFFFu - 5000}) {
      // A fresh view for each start tick, so no wait leaks from one run into the next.
      HeaderAloneView view;
      view.livingTimeout = c.livingTimeout;
      for (const AloneMoment& m : c.moments) {
        // Unsigned addition wraps: from 0xFFFFFFFF - 5000, a moment at 10000 gives tick 4999.
        view.now = start + m.at;
        view.headerHeld = m.header;
        view.packagesHeld = m.packages;
        const HeaderAloneStep step = JudgeHeaderAlone(view);
        EXPECT_EQ(step.giveUp, m.giveUp) << c.name << " at " << m.at;
        // Without this the next moment would not know when the wait began, or that a package had
        // reset it.
        view.aloneSince = step.aloneSince;
      }
    }
  }
}

TEST(HeaderAlone, APlayWhoseHeaderOnlyLiarsListIsGivenUp) {
  struct Case {
    const char* name;
    bool headerHeld;
    bool liarsNamed;
    // One remaining lister is enough to keep the play, even with liars named.
    bool listerLeft;
    uint32_t livingTimeout;
    bool giveUp;
  };
  const Case cases[] = {
    {"only liars list a header", false, true, false, 300000, true},
    {"an honest party lists it", false, true, true, 300000, false},
    {"no liar: nobody has told us anything yet", false, false, false, 300000, false},
    {"a header is held", true, true, false, 300000, false},
    {"the living time-out off", false, true, false, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    HeaderLostView view;
    view.headerHeld = c.headerHeld;
    view.liarsNamed = c.liarsNamed;
    view.listerLeft = c.listerLeft;
    view.livingTimeout = c.livingTimeout;
    view.now = 0xFFFFFFFFu - 100;  // across the wrap
    // The first call only starts the wait; its start then stays fixed for both later checks.
    view.lostSince = JudgeHeaderLost(view).aloneSince;
    view.now += kMostHeaderAloneMs - 1;
    EXPECT_FALSE(JudgeHeaderLost(view).giveUp) << c.name;
    view.now += 1;
    EXPECT_EQ(JudgeHeaderLost(view).giveUp, c.giveUp) << c.name;
  }
}

}  // namespace
