// The reported state and the progress of CPlayChannelAdv.
#include <algorithm>

#include "platform/win32/tick.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/player/playchanneladv.h"

namespace playadv {

// Works in 64 bits and clamps the quotient to 0..100, so 4 of 10 gives 40 and 15 of 10 gives 100.
// A zero divisor becomes 1 or -1 with the sign of x: zero of nothing is then 0, and a nonzero
// amount of nothing is 100, with no division by zero.
uint32_t Percent(int64_t x, int64_t d) {
  if (d == 0) d = x < 0 ? -1 : 1;
  const int64_t p = x * 100 / d;
  return static_cast<uint32_t>(std::clamp<int64_t>(p, 0, 100));
}

// Takes the smaller of two shares, time and fill. With a window of 200 and a full percentage of
// 50, 100 packages count as full, so 30 packages cap the result at 30 even when 40 percent of the
// time has passed. Without a header, packages or a usable full count the cap is 0.
uint32_t BufferingPercent(const BufferingInputs& in) {
  const uint64_t full =
      in.fullPercent <= 0 ? 0 : static_cast<uint64_t>(in.fullPercent) * in.windowSize / 100;
  const uint32_t cap = (in.hasHeader && full != 0 && in.realPackageCount != 0)
                           ? Percent(in.realPackageCount, static_cast<int64_t>(full))
                           : 0;
  // The unsigned difference read as signed survives a wrap of the tick counter: from 0xFFFFFFF0 to
  // 0x10 is 32 ms.
  const int64_t elapsed = static_cast<int32_t>(in.now - in.bufferingTick);
  int64_t span = static_cast<int32_t>(in.expectPlayingTick - in.bufferingTick);
  int64_t share = 0;
  // Keeps the division below defined. With no time passed the share is still 0, and from the first
  // millisecond on it is at least 100.
  if (span == 0) span = elapsed >= 0 ? 1 : -1;
  if (span < 0 && elapsed >= 0) {
    // Buffering began after the expected playing time: the time share is
    // complete and only the fill share counts.
    share = 100;
  } else {
    share = elapsed * 100 / span;
  }
  if (share < 0) return 0;
  return static_cast<uint32_t>(std::min<int64_t>({share, 100, cap}));
}

}  // namespace playadv

// Having no server, or one whose IsPlayed fails, counts as not holding the state back. The failure
// itself is caught earlier in the step, by StepMediaPlayerServer.
bool CPlayChannelAdv::ServerNotPlayedYet() {
  if (!m_server) return false;
  bool played = true;
  return SUCCEEDED(m_server->IsPlayed(&played)) && !played;
}

// Derives the state to show from m_state without changing it, so stored and reported state can
// differ.
uint32_t CPlayChannelAdv::ReportedState() {
  switch (m_state) {
    case PLAYADV_BUFFERING: {
      bool hasHeader = false;
      if (!m_playChannel ||
          FAILED(m_playChannel->GetSampleStatus(nullptr, &hasHeader, nullptr, nullptr, nullptr)) ||
          !hasHeader) {
        return PLAYADV_CONNECTING;
      }
      return PLAYADV_BUFFERING;
    }
    case PLAYADV_PLAYING:
      // Held back until the player has been fed enough, and again while
      // the play starves.
      return ServerNotPlayedYet() || m_starving ? PLAYADV_BUFFERING : PLAYADV_PLAYING;
    default:
      return m_state;
  }
}

HRESULT CPlayChannelAdv::UpdateProgress() {
  uint32_t progress = 0;
  HRESULT hr = S_OK;
  switch (ReportedState()) {
    case PLAYADV_BUFFERING:
      hr = BufferingProgress(&progress);
      break;
    case PLAYADV_PLAYING:
      hr = PlayingProgress(&progress);
      break;
    default:
      break;
  }
  // On failure m_progress keeps its old value here; StateStep then resets the object.
  if (FAILED(hr)) return hr;
  m_progress = progress;
  return S_OK;
}

HRESULT CPlayChannelAdv::BufferingProgress(uint32_t* out) {
  const uint32_t now = GetTickCount();
  // Reached when playing is held back and no buffering was recorded, as with a given channel that
  // goes straight in. The stored state returns to buffering, and the next step that finds the
  // channel in enters playing again.
  if (m_ticks[Buffering] == 0xFFFFFFFFu) {
    m_ticks[Buffering] = now;
    m_state = PLAYADV_BUFFERING;
  }
  if (!m_playChannel) return E_UNEXPECTED;
  HRESULT hr = S_OK;
  // Worked out once per play and kept until Reset clears the ticks, so the time share runs against
  // a fixed goal.
  if (m_ticks[ExpectPlaying] == 0xFFFFFFFFu) {
    uint32_t stdTick = 0;
    hr = m_playChannel->GetStreamStatus(&stdTick, nullptr);
    if (FAILED(hr)) return hr;
    m_ticks[ExpectPlaying] =
        stdTick + static_cast<uint32_t>(g_kernParameters.adv_params.PlayChannelAdv_Delay_Playing.Get());
  }
  playadv::BufferingInputs in{};
  hr = m_playChannel->GetSampleStatus(&in.windowSize, &in.hasHeader, nullptr, &in.realPackageCount, nullptr);
  if (FAILED(hr)) return hr;
  in.now = now;
  in.bufferingTick = m_ticks[Buffering];
  in.expectPlayingTick = m_ticks[ExpectPlaying];
  in.fullPercent = g_kernParameters.adv_params.PlayChannelAdv_Full_PackageCount_Percent;
  uint32_t progress = playadv::BufferingPercent(in);
  const int64_t notPlayedMax =
      std::clamp<int64_t>(g_kernParameters.adv_params.PlayChannelAdv_Max_2LvlProgPerc_Buffering_When_CanNot_Played, 0, 100);
  // The server is asked only when the limit matters: with a limit of 90, a progress of 97 shows as
  // 90 until the player has been fed.
  if (progress > notPlayedMax && ServerNotPlayedYet()) progress = static_cast<uint32_t>(notPlayedMax);
  *out = progress;
  return S_OK;
}

HRESULT CPlayChannelAdv::PlayingProgress(uint32_t* out) {
  if (!m_playChannel) return E_UNEXPECTED;
  uint32_t windowSize = 0;
  uint32_t realCount = 0;
  uint32_t occupiedCount = 0;
  const HRESULT hr = m_playChannel->GetSampleStatus(&windowSize, nullptr, nullptr, &realCount, &occupiedCount);
  if (FAILED(hr)) return hr;
  *out = playadv::Percent(static_cast<int64_t>(realCount) + occupiedCount, windowSize);
  return S_OK;
}
