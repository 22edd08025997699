/*
 * Decides from a view of ticks and flags whether a play must end and with which error code; the
 * checks run in order, the first that applies wins, and 0 lets the play go on.
 */
#include "stravon/session/play/playendrule.h"

#include <algorithm>

#include "platform/win32/tick.h"
#include "shared/playerrors.h"

bool ChannelServerAnswers(uint32_t now, uint32_t answered, uint32_t askIntervalMs) {
  if (answered == 0xFFFFFFFFu) return false;
  uint64_t span = kPlayLostMs;
  if (askIntervalMs != 0xFFFFFFFFu) span = std::max<uint64_t>(span, uint64_t{askIntervalMs} + kPlayAnswerGraceMs);
  // Unsigned subtraction survives the wrap of the tick: answered at 0xFFFFFFF0 and now 0x10 give
  // an age of 32 ms.
  return static_cast<uint32_t>(now - answered) < std::min<uint64_t>(span, 0xFFFFFFFEu);
}

uint32_t PlayEndCause(const PlayEndView& view) {
  if (IsTimeElapsedAt(view.now, view.lastChangeTick, view.livingTimeoutMs)) return PLAYERR_NO_MEDIA;
  if (view.rejected) return PLAYERR_SERVER_UNREACHABLE;
  // With the living time-out switched off only a rejection ends a play:
  // the quicker rules below are off too.
  if (view.livingTimeoutMs == 0xFFFFFFFFu) return 0;
  if (view.startBehind) return PLAYERR_NO_MEDIA;
  if (!view.hadMedia || !view.inChannel) return 0;
  if (IsTimeElapsedAt(view.now, view.lastMediaTick, kPlayLostMs) &&
      !ChannelServerAnswers(view.now, view.serverAnswerTick, view.askIntervalMs))
    return PLAYERR_CONNECTION_LOST;
  return 0;
}
