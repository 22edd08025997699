#include "stravon/session/fetch/headeralone.h"

#include "platform/win32/tick.h"

HeaderAloneStep JudgeHeaderAlone(const HeaderAloneView& view) {
  HeaderAloneStep step;
  if (view.livingTimeout == 0xFFFFFFFFu || !view.headerHeld || view.packagesHeld) return step;
  if (view.aloneSince == 0xFFFFFFFFu) {
    step.aloneSince = view.now == 0xFFFFFFFFu ? 0xFFFFFFFEu : view.now;
    return step;
  }
  step.aloneSince = view.aloneSince;
  step.giveUp = IsTimeElapsedAt(view.now, view.aloneSince, kMostHeaderAloneMs);
  return step;
}
