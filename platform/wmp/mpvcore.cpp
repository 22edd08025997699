#include "platform/wmp/mpvcore.h"

#include <X11/Xlib.h>

#include "platform/ui/ui.h"
#include "platform/wmp/loopbackurl.h"
#include "platform/wmp/reaper.h"

namespace platform {
namespace wmp {

namespace {

HRESULT FromMpv(int rc) { return rc >= 0 ? S_OK : MpvErrorCode(rc); }

// libmpv's X11 video output sets Xlib's process-wide error handler while it
// runs and, when it ends, puts back Xlib's default, which ends the process
// on any X error. The handler the window services set is put back after.
XErrorHandler CurrentXErrorHandler() {
  XErrorHandler h = XSetErrorHandler(nullptr);
  XSetErrorHandler(h);
  return h;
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
  if (m_mpv || m_closed) return E_UNEXPECTED;
  mpv_handle* h = mpv_create();
  if (!h) return E_FAIL;
  if (setup.wid != 0) {
    m_drawing = true;
    m_xErrorHandler = reinterpret_cast<void*>(CurrentXErrorHandler());
  }
  for (const auto& option : ConfinedOptions(setup)) {
    if (mpv_set_option_string(h, option.first.c_str(), option.second.c_str()) < 0) {
      mpv_terminate_destroy(h);
      RestoreXErrorHandler();
      return E_FAIL;
    }
  }
  if (mpv_initialize(h) < 0) {
    mpv_terminate_destroy(h);
    RestoreXErrorHandler();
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
  if (!m_mpv) return E_UNEXPECTED;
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
  if (!m_mpv) return E_UNEXPECTED;
  if (m_url.empty()) return E_FAIL;
  const long state = m_tracker.State();
  int no = 0;
  if (state == kStatePaused && m_issuedUrl == m_url) {
    return FromMpv(mpv_set_property(m_mpv, kPause, MPV_FORMAT_FLAG, &no));
  }
  // This address is on its way or playing already (the bar puts the address
  // and then plays).
  const bool busy = m_startPending || state == kStatePlaying || state == kStateBuffering ||
                    state == kStateTransitioning;
  if (busy && m_issuedUrl == m_url) return S_OK;
  mpv_set_property_async(m_mpv, 0, kPause, MPV_FORMAT_FLAG, &no);
  const char* cmd[] = {"loadfile", m_url.c_str(), "replace", nullptr};
  const HRESULT hr = FromMpv(mpv_command_async(m_mpv, 0, cmd));
  if (hr == S_OK) {
    m_issuedUrl = m_url;
    m_startPending = true;
  }
  return hr;
}

HRESULT CMpvCore::Stop() {
  if (!m_mpv) return E_UNEXPECTED;
  m_startPending = false;
  m_issuedUrl.clear();
  const char* cmd[] = {"stop", nullptr};
  return FromMpv(mpv_command_async(m_mpv, 0, cmd));
}

HRESULT CMpvCore::SetVolume(long volume) {
  if (!m_mpv) return E_UNEXPECTED;
  double v = static_cast<double>(volume < 0 ? 0 : (volume > 100 ? 100 : volume));
  return FromMpv(mpv_set_property(m_mpv, "volume", MPV_FORMAT_DOUBLE, &v));
}

HRESULT CMpvCore::GetVolume(long* volume) {
  if (!volume) return E_INVALIDARG;
  if (!m_mpv) return E_UNEXPECTED;
  double v = 0;
  const int rc = mpv_get_property(m_mpv, "volume", MPV_FORMAT_DOUBLE, &v);
  if (rc < 0) return FromMpv(rc);
  *volume = static_cast<long>(v + 0.5);
  return S_OK;
}

HRESULT CMpvCore::SetMute(bool mute) {
  if (!m_mpv) return E_UNEXPECTED;
  int flag = mute ? 1 : 0;
  return FromMpv(mpv_set_property(m_mpv, "mute", MPV_FORMAT_FLAG, &flag));
}

HRESULT CMpvCore::GetMute(bool* mute) {
  if (!mute) return E_INVALIDARG;
  if (!m_mpv) return E_UNEXPECTED;
  int flag = 0;
  const int rc = mpv_get_property(m_mpv, "mute", MPV_FORMAT_FLAG, &flag);
  if (rc < 0) return FromMpv(rc);
  *mute = flag != 0;
  return S_OK;
}

HRESULT CMpvCore::SetStretchToFit(bool stretch) {
  if (!m_mpv) return E_UNEXPECTED;
  return FromMpv(mpv_set_property_string(m_mpv, "video-unscaled", stretch ? "no" : "downscale-big"));
}

HRESULT CMpvCore::GetTimePos(double* seconds) {
  if (!seconds) return E_INVALIDARG;
  if (!m_mpv) return E_UNEXPECTED;
  return mpv_get_property(m_mpv, "time-pos", MPV_FORMAT_DOUBLE, seconds) < 0 ? E_FAIL : S_OK;
}

std::string CMpvCore::PropertyText(const char* name) {
  if (!m_mpv || !name) return std::string();
  char* text = mpv_get_property_string(m_mpv, name);
  std::string value = text ? text : "";
  mpv_free(text);
  return value;
}

std::vector<Notice> CMpvCore::Drain() {
  std::vector<Notice> out;
  out.swap(m_pending);
  if (!m_mpv) return out;
  m_wakeup->posted = false;
  for (int i = 0; i < kEventsPerDrain; ++i) {
    const mpv_event* e = mpv_wait_event(m_mpv, 0);
    if (e == nullptr || e->event_id == MPV_EVENT_NONE) return out;
    if (e->event_id == MPV_EVENT_START_FILE) m_startPending = false;
    m_tracker.OnEvent(*e, &out);
  }
  // More are waiting: come back for them after the rest of the queue.
  OnWakeup(m_wakeup.get());
  return out;
}

void CMpvCore::Close() {
  m_closed = true;
  if (!m_mpv) return;
  mpv_handle* h = m_mpv;
  m_mpv = nullptr;
  mpv_set_wakeup_callback(h, nullptr, nullptr);
  m_wakeup.reset();
  if (m_drawing) {
    mpv_terminate_destroy(h);
    RestoreXErrorHandler();
    return;
  }
  const char* cmd[] = {"stop", nullptr};
  mpv_command_async(h, 0, cmd);
  DestroyLater(h);
}

void CMpvCore::RestoreXErrorHandler() {
  if (m_drawing) XSetErrorHandler(reinterpret_cast<XErrorHandler>(m_xErrorHandler));
}

}  // namespace wmp
}  // namespace platform
