// When a play holding a media header under which no package is held is
// given up: it holds the header, no package at all, for
// kMostHeaderAloneMs, counted afresh whenever a package is held (packages
// dropped later as misfits of the header do not count once gone). With
// the channel-living time-out off (0xFFFFFFFF) the rule is off too: a
// play is then ended only by a rejection. A pure step over a snapshot.
#pragma once

#include <cstdint>

constexpr uint32_t kMostHeaderAloneMs = 15000;

struct HeaderAloneView {
  bool headerHeld = false;
  bool packagesHeld = false;
  uint32_t livingTimeout = 0;
  uint32_t aloneSince = 0xFFFFFFFFu;  // 0xFFFFFFFF: not alone
  uint32_t now = 0;
};

struct HeaderAloneStep {
  uint32_t aloneSince = 0xFFFFFFFFu;  // (or lost since)
  bool giveUp = false;
};

HeaderAloneStep JudgeHeaderAlone(const HeaderAloneView& view);

// When a play whose header nobody left can give is given up: no header is
// held, the header judge has named liars (a header that lost, or one the
// player could not use), and no party that is not a liar lists a header
// not held or still owes its first status, for kMostHeaderAloneMs. With
// the channel-living time-out off the rule is off too.
struct HeaderLostView {
  bool headerHeld = false;
  bool liarsNamed = false;
  bool listerLeft = false;
  uint32_t livingTimeout = 0;
  uint32_t lostSince = 0xFFFFFFFFu;  // 0xFFFFFFFF: not lost
  uint32_t now = 0;
};

HeaderAloneStep JudgeHeaderLost(const HeaderLostView& view);
