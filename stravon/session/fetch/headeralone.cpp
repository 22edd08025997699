/*
 * Reduces each view to one condition and times both with the same wait, whose start the caller
 * must keep and pass back on its next call.
 */
#include "stravon/session/fetch/headeralone.h"

#include "platform/win32/tick.h"

namespace {

// The wait of a condition that holds (`holds`) since `since`.
HeaderAloneStep HeaderWaitStep(bool holds, uint32_t since, uint32_t now) {
  HeaderAloneStep step;
  // The default step clears the start tick, so a later wait begins from zero.
  if (!holds) return step;
  if (since == 0xFFFFFFFFu) {
    // 0xFFFFFFFF means no wait, so that tick is stored one lower.
    step.aloneSince = now == 0xFFFFFFFFu ? 0xFFFFFFFEu : now;
    return step;
  }
  step.aloneSince = since;
  step.giveUp = IsTimeElapsedAt(now, since, kMostHeaderAloneMs);
  return step;
}

}  // namespace

HeaderAloneStep JudgeHeaderAlone(const HeaderAloneView& view) {
  const bool holds = view.livingTimeout != 0xFFFFFFFFu && view.headerHeld && !view.packagesHeld;
  return HeaderWaitStep(holds, view.aloneSince, view.now);
}

HeaderAloneStep JudgeHeaderLost(const HeaderLostView& view) {
  const bool holds = view.livingTimeout != 0xFFFFFFFFu && !view.headerHeld && view.liarsNamed && !view.listerLeft;
  return HeaderWaitStep(holds, view.lostSince, view.now);
}
