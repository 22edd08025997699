// When a play holding its header and no package is given up, step by step
// over a table of snapshots.
#include "stravon/session/fetch/headeralone.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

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
      HeaderAloneView view;
      view.livingTimeout = c.livingTimeout;
      for (const AloneMoment& m : c.moments) {
        view.now = start + m.at;
        view.headerHeld = m.header;
        view.packagesHeld = m.packages;
        const HeaderAloneStep step = JudgeHeaderAlone(view);
        EXPECT_EQ(step.giveUp, m.giveUp) << c.name << " at " << m.at;
        view.aloneSince = step.aloneSince;
      }
    }
  }
}

}  // namespace
