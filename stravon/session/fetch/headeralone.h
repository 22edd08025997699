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
  uint32_t aloneSince = 0xFFFFFFFFu;
  bool giveUp = false;
};

HeaderAloneStep JudgeHeaderAlone(const HeaderAloneView& view);
