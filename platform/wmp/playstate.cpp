/*
 * Turns libmpv events into notices for the host: a new play state or an error. OnEvent takes them
 * in the order CMpvCore::Drain reads them, keeps the loaded, waiting and paused flags, and derives
 * the state of an open file from these. Replies are matched by id to the current play, so a late
 * failure from an earlier one is only logged.
 */
#include "platform/wmp/playstate.h"

#include <cstring>

#include "platform/win32/log.h"
#include "platform/win32/text.h"

namespace platform {
namespace wmp {

// Drops the sign and adds the low eight bits to the base, so -13 gives kMpvErrorBase + 13. The sum
// is unsigned to keep clear of signed overflow.
HRESULT MpvErrorCode(int mpvError) {
  const int n = mpvError < 0 ? -mpvError : mpvError;
  return static_cast<HRESULT>(static_cast<uint32_t>(kMpvErrorBase) + static_cast<uint32_t>(n & 0xFF));
}

HRESULT PlayerEndedCode() { return MpvErrorCode(MPV_ERROR_UNINITIALIZED); }

namespace {

const char* RequestName(uint64_t id) {
  switch (id) {
    case kRequestVolume: return "Setting the volume";
    case kRequestMute: return "Muting";
    case kRequestResume: return "Resuming";
    case kRequestStretch: return "Scaling the picture";
    case kRequestLoad: return "Opening the stream";
    case kRequestStop: return "Stopping";
    default: return "A player request";
  }
}

// A set that only adjusts the play (volume, mute, scaling): its failure
// leaves the stream playing.
bool AdjustsThePlay(uint64_t kind) {
  return kind == kRequestVolume || kind == kRequestMute || kind == kRequestStretch;
}

}  // namespace

void CPlayStateTracker::OnReply(const mpv_event& event, std::vector<Notice>* out) {
  if (event.error >= 0) return;
  // The low kRequestKindBits bits of a reply id hold the kind of request; Current gets the whole
  // id, since the kind alone does not tell one play from another.
  const uint64_t kind = event.reply_userdata & ((uint64_t{1} << kRequestKindBits) - 1);
  const char* reason = mpv_error_string(event.error);
  const std::string text = std::string(RequestName(kind)) + " failed: " + (reason ? reason : "");
  if (!Current(event.reply_userdata)) {
    // About a play that is gone: nothing of the current one.
    log::Write(log::kDebug, "player", text + " (an earlier play)");
    return;
  }
  if (AdjustsThePlay(kind)) {
    log::Warning("player", text);
    return;
  }
  Notice n;
  n.kind = Notice::kError;
  n.code = MpvErrorCode(event.error);
  n.text = Utf8ToWide(text);
  out->push_back(std::move(n));
}

// The answer to the question asked after lost events: whether a file is
// open. The observed flags are current (property changes are not lost).
void CPlayStateTracker::OnResync(const mpv_event& event, std::vector<Notice>* out) {
  const auto* p = static_cast<const mpv_event_property*>(event.data);
  if (event.error < 0 || p == nullptr || p->format != MPV_FORMAT_FLAG || p->data == nullptr) return;
  const bool idle = *static_cast<const int*>(p->data) != 0;
  if (idle) {
    m_loaded = false;
    m_waiting = false;
    // Just the states that claim an open file move to stopped; one such as kStateMediaEnded
    // already fits an idle player and is kept.
    if (m_state == kStatePlaying || m_state == kStateBuffering || m_state == kStatePaused ||
        m_state == kStateTransitioning)
      Set(kStateStopped, out);
    return;
  }
  m_loaded = true;
  Set(m_paused ? kStatePaused : (m_waiting ? kStateBuffering : kStatePlaying), out);
}

// An unchanged state adds no notice, so callers may set the derived state after every event.
void CPlayStateTracker::Set(long state, std::vector<Notice>* out) {
  if (state == m_state) return;
  m_state = state;
  Notice n;
  n.kind = Notice::kState;
  n.state = state;
  out->push_back(std::move(n));
}

void CPlayStateTracker::OnEvent(const mpv_event& event, std::vector<Notice>* out) {
  switch (event.event_id) {
    case MPV_EVENT_START_FILE:
      // m_paused is not reset here: it mirrors a property of the player, not of the file.
      m_loaded = false;
      m_waiting = false;
      Set(kStateTransitioning, out);
      break;
    case MPV_EVENT_FILE_LOADED:
      m_loaded = true;
      Set(m_paused ? kStatePaused : kStateBuffering, out);
      break;
    case MPV_EVENT_PLAYBACK_RESTART:
      // While the cache is still filling the state stays as it is; the property change that clears
      // m_waiting then moves it on.
      if (m_loaded && !m_waiting) Set(m_paused ? kStatePaused : kStatePlaying, out);
      break;
    case MPV_EVENT_END_FILE: {
      m_loaded = false;
      m_waiting = false;
      const auto* end = static_cast<const mpv_event_end_file*>(event.data);
      if (end == nullptr) break;
      // The error notice goes out before the state change, so the host has the reason first. An
      // end for another reason, such as a redirect, changes no state.
      if (end->reason == MPV_END_FILE_REASON_ERROR) {
        Notice n;
        n.kind = Notice::kError;
        n.code = MpvErrorCode(end->error);
        const char* text = mpv_error_string(end->error);
        n.text = Utf8ToWide(text ? text : "");
        out->push_back(std::move(n));
        Set(kStateReady, out);
      } else if (end->reason == MPV_END_FILE_REASON_EOF) {
        Set(kStateMediaEnded, out);
      } else if (end->reason == MPV_END_FILE_REASON_STOP || end->reason == MPV_END_FILE_REASON_QUIT) {
        Set(kStateStopped, out);
      }
      break;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
      const auto* p = static_cast<const mpv_event_property*>(event.data);
      // An unavailable property arrives without flag data, and the last known value is then kept.
      if (p == nullptr || p->format != MPV_FORMAT_FLAG || p->data == nullptr) break;
      const bool on = *static_cast<const int*>(p->data) != 0;
      if (event.reply_userdata == kPausedForCacheId) {
        m_waiting = on;
      } else if (event.reply_userdata == kPauseId) {
        m_paused = on;
      } else {
        break;
      }
      // Pause outranks waiting: with both on the state is paused, with pause off it is buffering,
      // with both off playing. Before a file is loaded the flags are just remembered for
      // FILE_LOADED.
      if (m_loaded) Set(m_paused ? kStatePaused : (m_waiting ? kStateBuffering : kStatePlaying), out);
      break;
    }
    case MPV_EVENT_SET_PROPERTY_REPLY:
    case MPV_EVENT_COMMAND_REPLY:
      OnReply(event, out);
      break;
    case MPV_EVENT_GET_PROPERTY_REPLY:
      // The whole id is compared, so an answer asked for before a new play began is dropped.
      if (event.reply_userdata == ReplyId(kRequestResync)) OnResync(event, out);
      break;
    case MPV_EVENT_SHUTDOWN: {
      // A repeated shutdown event must not report the error twice.
      if (m_shutDown) break;
      m_shutDown = true;
      m_loaded = false;
      m_waiting = false;
      Notice n;
      n.kind = Notice::kError;
      n.code = PlayerEndedCode();
      n.text = L"The media player ended";
      out->push_back(std::move(n));
      Set(kStateUndefined, out);
      break;
    }
    default:
      break;
  }
}

}  // namespace wmp
}  // namespace platform
