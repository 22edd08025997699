// The player's play state as the player control numbers it, followed from
// libmpv's events, and what the host is told about it.
#pragma once

#include <mpv/client.h>

#include <string>
#include <vector>

#include "platform/win32/types.h"

namespace platform {
namespace wmp {

enum PlayState : long {
  kStateUndefined = 0,
  kStateStopped = 1,
  kStatePaused = 2,
  kStatePlaying = 3,
  kStateBuffering = 6,
  kStateMediaEnded = 8,
  kStateTransitioning = 9,
  kStateReady = 10,
};

// Failures reported to the host: an address refused before playing, and
// libmpv's own errors as kMpvErrorBase plus mpv's (negative) error number
// negated, so the library's reason survives in the code.
constexpr HRESULT kUrlRefused = static_cast<HRESULT>(0x80070057);  // E_INVALIDARG
constexpr HRESULT kMpvErrorBase = static_cast<HRESULT>(0x80040200);
HRESULT MpvErrorCode(int mpvError);

// One thing to tell the host.
struct Notice {
  enum Kind { kState, kError } kind = kState;
  long state = kStateUndefined;
  HRESULT code = 0;
  std::wstring text;
};

// The property names the tracker wants observed (as MPV_FORMAT_FLAG), with
// their reply ids.
constexpr const char* kPausedForCache = "paused-for-cache";
constexpr uint64_t kPausedForCacheId = 1;
constexpr const char* kPause = "pause";
constexpr uint64_t kPauseId = 2;

// Kinds of the player's own requests to libmpv (asynchronous sets,
// commands and gets). A request's reply id carries its kind in the low
// kRequestKindBits bits and, above them, the play it was made in
// (CPlayStateTracker::ReplyId): a reply of an earlier play (a load or stop
// of a file that is gone) is dropped. A load, stop or resume that
// fails is told to the host as an error naming what failed; a volume, mute
// or scaling set that fails is written to the log and the play goes on.
constexpr unsigned kRequestKindBits = 8;
enum RequestId : uint64_t {
  kRequestVolume = 16,
  kRequestMute = 17,
  kRequestResume = 18,
  kRequestStretch = 19,
  kRequestLoad = 20,
  kRequestStop = 21,
  // After lost events: is a file open ("idle-active", MPV_FORMAT_FLAG)?
  kRequestResync = 22,
};

// The player's core ended by itself (MPV_EVENT_SHUTDOWN): told as an error.
HRESULT PlayerEndedCode();

// Turns libmpv's events into play states and errors. A state is told only
// when it changes.
class CPlayStateTracker {
 public:
  long State() const { return m_state; }
  // Sets the state from the host's side (a stop asked for, an address
  // refused); appends the notice when it changed.
  void Set(long state, std::vector<Notice>* out);
  // Follows one event; appends what the host is to be told.
  void OnEvent(const mpv_event& event, std::vector<Notice>* out);
  // The core has shut down: nothing more can be asked of it.
  bool ShutDown() const { return m_shutDown; }

  // A new play begins (a load or a stop is about to be asked): replies of
  // requests made before are stale from now on.
  void NewPlay() { ++m_play; }
  // The reply id of a request of `kind` made now.
  uint64_t ReplyId(RequestId kind) const { return (m_play << kRequestKindBits) | kind; }

 private:
  // Whether a reply belongs to the current play; a stale one is dropped.
  bool Current(uint64_t replyId) const { return (replyId >> kRequestKindBits) == m_play; }
  void OnReply(const mpv_event& event, std::vector<Notice>* out);
  void OnResync(const mpv_event& event, std::vector<Notice>* out);

  long m_state = kStateUndefined;
  uint64_t m_play = 0;  // the current play's number (ReplyId)
  bool m_shutDown = false;
  bool m_loaded = false;  // a file is open (between FILE_LOADED and END_FILE)
  bool m_waiting = false;  // paused for the cache
  bool m_paused = false;
};

}  // namespace wmp
}  // namespace platform
