// When a play ends: the rule the channel-living watcher (CChannelLivingWatcher)
// acts on, as a pure function of what the watcher saw. No clock is read and
// no object is asked here: the watcher fills a PlayEndView on its visit and
// acts on the cause this gives.
//
// In order:
// - the living time-out: the sample window has not changed for
//   Timeout_ChannelLiving ms -> PLAYERR_NO_MEDIA;
// - a rejection by one of the channel's servers -> PLAYERR_SERVER_UNREACHABLE;
// - with the living time-out off (0xFFFFFFFF) nothing else ends a play;
// - a start no party can help, judged again now (startBehind) ->
//   PLAYERR_NO_MEDIA;
// - a lost channel: a play in the channel that had media, to which no new
//   package has come for kPlayLostMs, and whose channel server has given no
//   valid answer within its span (ChannelServerAnswers) ->
//   PLAYERR_CONNECTION_LOST. Whether its connections closed or merely went
//   silent does not matter: a frozen source keeps its sockets open. While
//   the channel server answers, the play waits for parties to come back
//   (the living time-out still bounds the wait).
#pragma once

#include <cstdint>

// How long a start no party holds is borne.
constexpr uint32_t kPlayStartBehindMs = 8000;
// How long a channel that had media may go without a new package while its
// channel server gives no answer, before the play counts as lost.
constexpr uint32_t kPlayLostMs = 20000;
// What an answer of the channel server is good for past its asking
// interval (the answer takes its time to come).
constexpr uint32_t kPlayAnswerGraceMs = 5000;

struct PlayEndView {
  uint32_t now = 0;
  uint32_t livingTimeoutMs = 0xFFFFFFFFu;  // Timeout_ChannelLiving; 0xFFFFFFFF off
  uint32_t lastChangeTick = 0xFFFFFFFFu;   // the sample window last changed (0xFFFFFFFF: not watching)
  bool rejected = false;                   // a server rejected this node
  bool startBehind = false;                // the start rule holds now, for kPlayStartBehindMs or more
  bool inChannel = false;                  // the play channel is in the channel
  bool hadMedia = false;                   // a package was ever held
  uint32_t lastMediaTick = 0xFFFFFFFFu;    // a new package last came (or the watch began)
  uint32_t serverAnswerTick = 0xFFFFFFFFu;  // the channel server last answered validly (0xFFFFFFFF: never)
  uint32_t askIntervalMs = 0xFFFFFFFFu;     // Interval_GetSeed: how often it is asked; 0xFFFFFFFF never
};

// The cause (a PLAYERR_ code) when the play ends now, else 0.
uint32_t PlayEndCause(const PlayEndView& view);

// Whether an answer of the channel server at `answered` still counts at
// `now`: for kPlayLostMs, or for the asking interval and a grace when that
// is longer, so that a long interval does not make the server look silent
// between two questions.
bool ChannelServerAnswers(uint32_t now, uint32_t answered, uint32_t askIntervalMs);
