#include "platform/wmp/mpvcore.h"

#include <cstring>

#include "platform/ui/ui.h"
#include "platform/win32/log.h"
#include "platform/wmp/loopbackurl.h"
#include "platform/wmp/reaper.h"

namespace platform {
namespace wmp {

namespace {

HRESULT FromMpv(int rc) { return rc >= 0 ? S_OK : MpvErrorCode(rc); }

// The media library's own messages, from warnings up, go to the process's
// log (it writes nothing to the terminal itself: "terminal" is off).
constexpr const char* kLogLevel = "warn";

}  // namespace

bool IsEndOfStreamLine(const mpv_event_log_message& m) {
  return m.text != nullptr && std::strstr(m.text, "Stream ends prematurely") != nullptr;
}

log::Level LibraryLogLevel(const mpv_event_log_message& m, bool stopping) {
  if (stopping && IsEndOfStreamLine(m)) return log::kDebug;
  const bool error = m.level != nullptr && (std::strcmp(m.level, "error") == 0 || std::strcmp(m.level, "fatal") == 0);
  return error ? log::kError : log::kWarning;
}

namespace {

void ToLog(const mpv_event_log_message& m, bool stopping) {
  log::Write(LibraryLogLevel(m, stopping), std::string("mpv/") + (m.prefix ? m.prefix : ""), m.text ? m.text : "");
}

// Events read per Drain before the rest wait for the next wake-up, so a
// flood cannot hold the UI thread.
constexpr int kEventsPerDrain = 256;

}  // namespace

UINT CMpvCore::WakeupMessage() {
  static const UINT message = RegisterWindowMessageW(L"ZepMpvWakeup");
  return message;
}

CMpvCore::~CMpvCore() { Close(); }

void CMpvCore::OnWakeup(void* context) {
  auto* w = static_cast<Wakeup*>(context);
  // One message at a time: Drain clears the flag before reading. A window
  // that is gone refuses the message, which is fine.
  if (!w->posted.exchange(true)) {
    if (!PostMessageW(w->window, w->message, 0, 0)) w->posted = false;
  }
}

HRESULT CMpvCore::Open(const OutputSetup& setup, HWND notify) {
  m_owner.Check("CMpvCore::Open");
  if (m_mpv || m_closed) return E_UNEXPECTED;
  mpv_handle* h = mpv_create();
  if (!h) return E_FAIL;
  m_drawing = setup.wid != 0;
  mpv_request_log_messages(h, kLogLevel);
  for (const auto& option : ConfinedOptions(setup)) {
    if (mpv_set_option_string(h, option.first.c_str(), option.second.c_str()) < 0) {
      mpv_terminate_destroy(h);
      return E_FAIL;
    }
  }
  if (mpv_initialize(h) < 0) {
    mpv_terminate_destroy(h);
    return E_FAIL;
  }
  mpv_observe_property(h, kPausedForCacheId, kPausedForCache, MPV_FORMAT_FLAG);
  mpv_observe_property(h, kPauseId, kPause, MPV_FORMAT_FLAG);
  m_wakeup = std::make_unique<Wakeup>();
  m_wakeup->window = notify;
  m_wakeup->message = WakeupMessage();
  m_mpv = h;
  mpv_set_wakeup_callback(h, &CMpvCore::OnWakeup, m_wakeup.get());
  return S_OK;
}

HRESULT CMpvCore::Load(const std::wstring& url) {
  m_owner.Check("CMpvCore::Load");
  if (!IsOpen()) return E_UNEXPECTED;
  if (url.empty()) {
    m_url.clear();
    return Stop();
  }
  std::string ascii;
  if (!ParseLoopbackUrl(url, &ascii)) {
    Notice n;
    n.kind = Notice::kError;
    n.code = kUrlRefused;
    n.text = L"The address is not one of the local media server: " + url.substr(0, 256);
    m_pending.push_back(std::move(n));
    if (m_wakeup) OnWakeup(m_wakeup.get());
    return kUrlRefused;
  }
  m_url = ascii;
  return Play();
}

HRESULT CMpvCore::Play() {
  m_owner.Check("CMpvCore::Play");
  if (!IsOpen()) return E_UNEXPECTED;
  if (m_url.empty()) return E_FAIL;
  const long state = m_tracker.State();
  int no = 0;
  if (state == kStatePaused && m_issuedUrl == m_url) {
    return FromMpv(mpv_set_property_async(m_mpv, m_tracker.ReplyId(kRequestResume), kPause, MPV_FORMAT_FLAG, &no));
  }
  // This address is on its way or playing already (the bar puts the address
  // and then plays).
  const bool busy = m_startPending || state == kStatePlaying || state == kStateBuffering ||
                    state == kStateTransitioning;
  if (busy && m_issuedUrl == m_url) return S_OK;
  // A new play: what the library answers to earlier requests is not about it.
  m_tracker.NewPlay();
  mpv_set_property_async(m_mpv, m_tracker.ReplyId(kRequestResume), kPause, MPV_FORMAT_FLAG, &no);
  const char* cmd[] = {"loadfile", m_url.c_str(), "replace", nullptr};
  const HRESULT hr = FromMpv(mpv_command_async(m_mpv, m_tracker.ReplyId(kRequestLoad), cmd));
  if (hr == S_OK) {
    m_issuedUrl = m_url;
    m_startPending = true;
  }
  return hr;
}

HRESULT CMpvCore::Stop() {
  m_owner.Check("CMpvCore::Stop");
  if (!IsOpen()) return E_UNEXPECTED;
  // Only a file on its way or playing has a reader to stop (the control
  // also stops before its first play).
  if (m_startPending || !m_issuedUrl.empty()) m_stopping = true;
  m_startPending = false;
  m_issuedUrl.clear();
  m_tracker.NewPlay();
  const char* cmd[] = {"stop", nullptr};
  return FromMpv(mpv_command_async(m_mpv, m_tracker.ReplyId(kRequestStop), cmd));
}

HRESULT CMpvCore::SetVolume(long volume) {
  m_owner.Check("CMpvCore::SetVolume");
  if (!IsOpen()) return E_UNEXPECTED;
  double v = static_cast<double>(volume < 0 ? 0 : (volume > 100 ? 100 : volume));
  return FromMpv(mpv_set_property_async(m_mpv, m_tracker.ReplyId(kRequestVolume), "volume", MPV_FORMAT_DOUBLE, &v));
}

HRESULT CMpvCore::GetVolume(long* volume) {
  m_owner.Check("CMpvCore::GetVolume");
  if (!volume) return E_INVALIDARG;
  if (!IsOpen()) return E_UNEXPECTED;
  double v = 0;
  const int rc = mpv_get_property(m_mpv, "volume", MPV_FORMAT_DOUBLE, &v);
  if (rc < 0) return FromMpv(rc);
  *volume = static_cast<long>(v + 0.5);
  return S_OK;
}

HRESULT CMpvCore::SetMute(bool mute) {
  m_owner.Check("CMpvCore::SetMute");
  if (!IsOpen()) return E_UNEXPECTED;
  int flag = mute ? 1 : 0;
  return FromMpv(mpv_set_property_async(m_mpv, m_tracker.ReplyId(kRequestMute), "mute", MPV_FORMAT_FLAG, &flag));
}

HRESULT CMpvCore::GetMute(bool* mute) {
  m_owner.Check("CMpvCore::GetMute");
  if (!mute) return E_INVALIDARG;
  if (!IsOpen()) return E_UNEXPECTED;
  int flag = 0;
  const int rc = mpv_get_property(m_mpv, "mute", MPV_FORMAT_FLAG, &flag);
  if (rc < 0) return FromMpv(rc);
  *mute = flag != 0;
  return S_OK;
}

HRESULT CMpvCore::SetStretchToFit(bool stretch) {
  m_owner.Check("CMpvCore::SetStretchToFit");
  if (!IsOpen()) return E_UNEXPECTED;
  const char* value = stretch ? "no" : "downscale-big";
  return FromMpv(
      mpv_set_property_async(m_mpv, m_tracker.ReplyId(kRequestStretch), "video-unscaled", MPV_FORMAT_STRING, &value));
}

HRESULT CMpvCore::GetTimePos(double* seconds) {
  m_owner.Check("CMpvCore::GetTimePos");
  if (!seconds) return E_INVALIDARG;
  if (!IsOpen()) return E_UNEXPECTED;
  return mpv_get_property(m_mpv, "time-pos", MPV_FORMAT_DOUBLE, seconds) < 0 ? E_FAIL : S_OK;
}

std::string CMpvCore::PropertyText(const char* name) {
  m_owner.Check("CMpvCore::PropertyText");
  if (!IsOpen() || !name) return std::string();
  char* text = mpv_get_property_string(m_mpv, name);
  std::string value = text ? text : "";
  mpv_free(text);
  return value;
}

std::vector<Notice> CMpvCore::Drain() {
  m_owner.Check("CMpvCore::Drain");
  std::vector<Notice> out;
  out.swap(m_pending);
  if (!IsOpen()) return out;
  m_wakeup->posted = false;
  for (int i = 0; i < kEventsPerDrain; ++i) {
    const mpv_event* e = mpv_wait_event(m_mpv, 0);
    if (e == nullptr || e->event_id == MPV_EVENT_NONE) return out;
    switch (e->event_id) {
      case MPV_EVENT_START_FILE:
        // The next file: what comes now is about it (the stopped file's
        // reader may still speak after its END_FILE, while it is torn down).
        m_startPending = false;
        m_stopping = false;
        break;
      case MPV_EVENT_LOG_MESSAGE:
        if (e->data) ToLog(*static_cast<const mpv_event_log_message*>(e->data), m_stopping);
        continue;
      case MPV_EVENT_QUEUE_OVERFLOW:
        // Events were lost: ask whether a file is open; the answer puts the
        // state right.
        mpv_get_property_async(m_mpv, m_tracker.ReplyId(kRequestResync), "idle-active", MPV_FORMAT_FLAG);
        continue;
      default:
        break;
    }
    m_tracker.OnEvent(*e, &out);
    // The core ended by itself: nothing more comes (the handle stays until
    // Close, which ends it).
    if (m_tracker.ShutDown()) return out;
  }
  // More are waiting: come back for them after the rest of the queue.
  OnWakeup(m_wakeup.get());
  return out;
}

void CMpvCore::Close() {
  m_owner.Check("CMpvCore::Close");
  m_closed = true;
  if (!m_mpv) return;
  mpv_handle* h = m_mpv;
  m_mpv = nullptr;
  mpv_set_wakeup_callback(h, nullptr, nullptr);
  m_wakeup.reset();
  if (m_drawing) {
    // The window services put their X error handler back (libmpv's video
    // output leaves Xlib's default) before they next use the display.
    mpv_terminate_destroy(h);
    return;
  }
  const char* cmd[] = {"stop", nullptr};
  mpv_command_async(h, 0, cmd);
  DestroyLater(h);
}

}  // namespace wmp
}  // namespace platform
