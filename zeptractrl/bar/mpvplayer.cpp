/*
 * Plays a stream through the mpv core in a child window and answers the bar's player calls. Create
 * makes the window first, since the core is opened with it. What the core reports comes back as a
 * wakeup message to that window, where Proc has Deliver drain the notices and pass them to the
 * event sink. Close and the window's destruction both set m_closed, after which calls that need
 * the core fail with E_FAIL.
 */
#include "zeptractrl/bar/mpvplayer.h"

#include <mutex>

#include "platform/ui/resource.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui.h"

namespace {

using platform::wmp::Notice;

constexpr wchar_t kPlayerClass[] = L"ZepMpvPlayer";
constexpr HRESULT kDispatchException = static_cast<HRESULT>(0x80020009);  // DISP_E_EXCEPTION

// Registers once per process, so the procedure given by the first call stays in use; a class
// already known under this name is left as it is.
void RegisterPlayerClass(WNDPROC proc) {
  static std::once_flag once;
  std::call_once(once, [proc] {
    WNDCLASSW wc{};
    if (GetClassInfoW(platform::ui::ThisModuleInstance(), kPlayerClass, &wc)) return;
    // Without this style Windows sends two plain clicks and no double-click message.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.hInstance = platform::ui::ThisModuleInstance();
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = kPlayerClass;
    RegisterClassW(&wc);
  });
}

CMpvPlayer* PlayerOf(HWND hwnd) { return reinterpret_cast<CMpvPlayer*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

}  // namespace

// The sink goes first, so nothing that happens while closing reaches the host. The user data is
// zeroed before DestroyWindow so that Proc finds no half-destroyed object. The parent may have
// destroyed the child window already, hence the IsWindow test.
CMpvPlayer::~CMpvPlayer() {
  m_events = nullptr;
  m_core.Close();
  if (m_hwnd && IsWindow(m_hwnd)) {
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hwnd);
  }
}

bool CMpvPlayer::Create(HWND parent, int id, const wchar_t* name) {
  if (m_hwnd) return false;
  RegisterPlayerClass(&CMpvPlayer::Proc);
  // `this` travels as the creation parameter, which Proc stores at WM_NCCREATE, before
  // CreateWindowExW returns.
  m_hwnd = CreateWindowExW(0, kPlayerClass, name ? name : L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), platform::ui::ThisModuleInstance(),
                           this);
  if (!m_hwnd) return false;
  platform::wmp::OutputSetup setup;
  if (platform::ui::screen::OnScreen()) {
    setup.wid = platform::ui::screen::NativeWindow(m_hwnd);
    setup.audio = true;
  }
  m_core.Open(setup, m_hwnd);  // failing, the player has no controls
  return true;
}

LRESULT CMpvPlayer::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  // Null for messages that come before WM_NCCREATE or after the destructor cleared the pointer, so
  // each use below tests it.
  CMpvPlayer* self = PlayerOf(hwnd);
  if (message == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  if (message == WM_DESTROY && self) {
    // The video output goes before the window it draws into.
    self->m_closed = true;
    self->m_core.Close();
  }
  if (message == platform::wmp::CMpvCore::WakeupMessage()) {
    if (self) Deliver(hwnd, self);
    return 0;
  }
  if (ReportPlayerMouse(self ? self->m_events : nullptr, message, wParam, lParam)) return 0;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool CMpvPlayer::Deliver(HWND hwnd, CMpvPlayer* self) {
  // The notices are moved into a local list first, so a handler that closes the player cannot
  // disturb the loop.
  const std::vector<Notice> notices = self->m_core.Drain();
  for (const Notice& n : notices) {
    // The events may close or destroy the player: look it up again each time.
    if (!IsWindow(hwnd) || PlayerOf(hwnd) != self) return false;
    // Read anew for each notice, as an earlier handler may have cleared the sink.
    IMediaPlayerEvents* events = self->m_events;
    if (!events) continue;
    if (n.kind == Notice::kError) {
      events->OnPlayerError(n.code, n.text);
    } else {
      events->OnPlayerStateChange(n.state);
    }
  }
  return true;
}

HRESULT CMpvPlayer::PutURL(const std::wstring& url) {
  if (!HasControls()) return E_FAIL;
  return m_core.Load(url);
}

HRESULT CMpvPlayer::Play() {
  if (!HasControls()) return E_FAIL;
  return m_core.Play();
}

HRESULT CMpvPlayer::Stop() {
  if (!HasControls()) return E_FAIL;
  return m_core.Stop();
}

HRESULT CMpvPlayer::PutVolume(long volume) {
  if (!HasControls()) return E_FAIL;
  return m_core.SetVolume(volume);
}

HRESULT CMpvPlayer::PutMute(bool mute) {
  if (!HasControls()) return E_FAIL;
  return m_core.SetMute(mute);
}

// Needs just the window, so it still answers after Close, while PutFullScreen then fails.
HRESULT CMpvPlayer::GetFullScreen(bool* fullScreen) {
  if (!fullScreen) return E_INVALIDARG;
  if (!m_hwnd) return kDispatchException;
  *fullScreen = platform::ui::screen::OnScreen() ? platform::ui::screen::IsNativeFullScreen(m_hwnd) : m_fullScreen;
  return S_OK;
}

HRESULT CMpvPlayer::PutFullScreen(bool fullScreen) {
  if (!m_hwnd || m_closed) return kDispatchException;
  if (platform::ui::screen::OnScreen()) {
    return platform::ui::screen::SetNativeFullScreen(m_hwnd, fullScreen) ? S_OK : kDispatchException;
  }
  m_fullScreen = fullScreen;
  return S_OK;
}

HRESULT CMpvPlayer::PutUiMode(const std::wstring& mode) {
  m_uiMode = mode;
  return S_OK;
}

HRESULT CMpvPlayer::PutStretchToFit(bool stretch) {
  if (!HasControls()) return E_FAIL;
  return m_core.SetStretchToFit(stretch);
}

HRESULT CMpvPlayer::PutEnableContextMenu(bool enable) {
  m_contextMenu = enable;
  return S_OK;
}

HRESULT CMpvPlayer::Close() {
  if (m_closed) return S_OK;
  m_closed = true;
  if (m_hwnd && platform::ui::screen::OnScreen() && platform::ui::screen::IsNativeFullScreen(m_hwnd)) {
    // Called directly because PutFullScreen refuses once m_closed is set.
    platform::ui::screen::SetNativeFullScreen(m_hwnd, false);
  }
  m_fullScreen = false;
  m_core.Close();
  return S_OK;
}

MediaPlayerFactory MpvPlayerFactory() {
  return [](HWND parent, int id, const wchar_t* name) -> std::unique_ptr<IMediaPlayer> {
    auto player = std::make_unique<CMpvPlayer>();
    // Null means that the window could not be made; a core that failed to open still yields a
    // player, one whose HasControls is false.
    if (!player->Create(parent, id, name)) return nullptr;
    return player;
  };
}
