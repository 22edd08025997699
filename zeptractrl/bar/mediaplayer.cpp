/*
 * Makes the bar's media player: the factory's when one is set, otherwise a headless player that
 * has a real child window but plays nothing and records what it is told. The window keeps its
 * player's pointer in GWLP_USERDATA, through which PlayerProc turns mouse messages into player
 * events. m_playing links the rest: URL, play, stop, error and close calls change it, and entering
 * full screen depends on it.
 */
#include "zeptractrl/bar/mediaplayer.h"

#include <mutex>

#include "platform/ui/resource.h"
#include "platform/ui/ui.h"

namespace {

constexpr wchar_t kPlayerClass[] = L"ZepMediaPlayer";
constexpr HRESULT kDispatchException = static_cast<HRESULT>(0x80020009);  // DISP_E_EXCEPTION

std::mutex& FactoryLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

MediaPlayerFactory& Factory() {
  static auto* f = new MediaPlayerFactory;
  return *f;
}

// Modifier bits of a mouse message's wParam.
constexpr WPARAM kMouseShift = 0x0004;
constexpr WPARAM kMouseControl = 0x0008;
// The middle button's messages (WM_MBUTTONUP, WM_MBUTTONDBLCLK).
constexpr UINT kMiddleButtonUp = 0x0208;
constexpr UINT kMiddleButtonDoubleClick = 0x0209;

bool IsDoubleClick(UINT message) {
  return message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK || message == kMiddleButtonDoubleClick;
}

// Gives 1 for Shift and 2 for Control, added together: a wParam of 0x000C gives 3. Other bits,
// such as held mouse buttons, are dropped.
short ShiftStateOf(WPARAM keys) {
  short state = 0;
  if (keys & kMouseShift) state |= 1;
  if (keys & kMouseControl) state |= 2;
  return state;
}

// The player's button bit of a button-up or double-click message; 0 for
// other messages.
short ButtonOf(UINT message) {
  switch (message) {
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
      return 1;
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
      return 2;
    case kMiddleButtonUp:
    case kMiddleButtonDoubleClick:
      return 4;
    default:
      return 0;
  }
}

LRESULT PlayerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    // lpCreateParams is the `this` that Create passes to CreateWindowExW. A message that comes
    // before this one finds a null pointer and goes to DefWindowProcW.
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<CHeadlessPlayer*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  if (ReportPlayerMouse(self ? self->Events() : nullptr, message, wParam, lParam)) return 0;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void RegisterPlayerClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSW wc{};
    // A class already registered under this name is kept, since registering it a second time would
    // fail.
    if (GetClassInfoW(platform::ui::ThisModuleInstance(), kPlayerClass, &wc)) return;
    // Without this style Windows sends the window no double-click messages, and
    // OnPlayerDoubleClick would not be reached from it.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &PlayerProc;
    wc.hInstance = platform::ui::ThisModuleInstance();
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = kPlayerClass;
    RegisterClassW(&wc);
  });
}

}  // namespace

bool ReportPlayerMouse(IMediaPlayerEvents* events, UINT message, WPARAM wParam, LPARAM lParam) {
  const short button = ButtonOf(message);
  // False tells the window procedure to pass the message on to DefWindowProcW; without a receiver
  // that holds for button messages too.
  if (button == 0 || events == nullptr) return false;
  const short shift = ShiftStateOf(wParam);
  // The macros keep the sign, which matters for points left of or above the window's origin: a low
  // word of 0xFFFB is -5, not 65531.
  const long x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
  if (IsDoubleClick(message)) {
    events->OnPlayerDoubleClick(button, shift, x, y);
  } else {
    events->OnPlayerMouseUp(button, shift, x, y);
  }
  return true;
}

void SetMediaPlayerFactory(MediaPlayerFactory factory) {
  std::lock_guard<std::mutex> g(FactoryLock());
  Factory() = std::move(factory);
}

std::unique_ptr<IMediaPlayer> CreateMediaPlayer(HWND parent, int id, const wchar_t* name) {
  MediaPlayerFactory factory;
  {
    std::lock_guard<std::mutex> g(FactoryLock());
    factory = Factory();
  }
  // A factory that is set decides alone: when it returns null, no headless player is made instead.
  if (factory) return factory(parent, id, name);
  auto player = std::make_unique<CHeadlessPlayer>();
  if (!player->Create(parent, id, name)) return nullptr;
  return player;
}

CHeadlessPlayer::~CHeadlessPlayer() {
  m_events = nullptr;
  // The parent's destruction also destroys this child window while m_hwnd keeps its value, so the
  // handle is tested first.
  if (m_hwnd && IsWindow(m_hwnd)) {
    // Detached before DestroyWindow, whose messages would otherwise find a pointer to an object
    // already being destroyed.
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hwnd);
  }
}

bool CHeadlessPlayer::Create(HWND parent, int id, const wchar_t* name) {
  if (m_hwnd) return false;
  RegisterPlayerClass();
  // For a child window the menu argument carries the control id, hence the cast of `id`.
  m_hwnd = CreateWindowExW(0, kPlayerClass, name ? name : L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), platform::ui::ThisModuleInstance(),
                           this);
  return m_hwnd != nullptr;
}

HRESULT CHeadlessPlayer::PutURL(const std::wstring& url) {
  // Nothing here clears m_closed again except what the class does outside this method, so a closed
  // player keeps refusing URLs. An empty URL is accepted but leaves nothing playing.
  if (m_closed) return E_FAIL;
  m_url = url;
  m_playing = !url.empty();  // the player starts a new URL at once
  return S_OK;
}

HRESULT CHeadlessPlayer::Play() {
  if (!HasControls()) return E_FAIL;
  ++m_playCount;
  // Without a URL the call still succeeds and is counted, but nothing counts as playing.
  m_playing = !m_url.empty();
  return S_OK;
}

HRESULT CHeadlessPlayer::Stop() {
  if (!HasControls()) return E_FAIL;
  ++m_stopCount;
  m_playing = false;
  return S_OK;
}

HRESULT CHeadlessPlayer::PutVolume(long volume) {
  // Both ends are valid: 0 and 100 are stored, while -1 or 101 is refused and the former volume
  // stays.
  if (volume < 0 || volume > 100) return E_INVALIDARG;
  m_volume = volume;
  return S_OK;
}

HRESULT CHeadlessPlayer::PutMute(bool mute) {
  m_mute = mute;
  return S_OK;
}

HRESULT CHeadlessPlayer::GetFullScreen(bool* fullScreen) {
  if (!fullScreen) return E_INVALIDARG;
  if (m_fullScreenFails) return kDispatchException;
  *fullScreen = m_fullScreen;
  return S_OK;
}

// Leaving full screen needs no playing media; m_fullScreenFails refuses both directions.
HRESULT CHeadlessPlayer::PutFullScreen(bool fullScreen) {
  // The player refuses full screen while it shows nothing.
  if (m_fullScreenFails || (fullScreen && !m_playing)) return kDispatchException;
  m_fullScreen = fullScreen;
  return S_OK;
}

HRESULT CHeadlessPlayer::PutUiMode(const std::wstring& mode) {
  m_uiMode = mode;
  return S_OK;
}

HRESULT CHeadlessPlayer::PutStretchToFit(bool stretch) {
  m_stretch = stretch;
  return S_OK;
}

HRESULT CHeadlessPlayer::PutEnableContextMenu(bool enable) {
  m_contextMenu = enable;
  return S_OK;
}

HRESULT CHeadlessPlayer::Close() {
  // Only the state is reset; the window stays until the destructor.
  m_closed = true;
  m_playing = false;
  m_fullScreen = false;
  m_url.clear();
  return S_OK;
}

void CHeadlessPlayer::ReportError(HRESULT code, const std::wstring& description) {
  // Cleared before the event, so a handler that asks for full screen is already refused.
  m_playing = false;
  if (m_events) m_events->OnPlayerError(code, description);
}

void CHeadlessPlayer::ReportState(long state) {
  // Passes the state on without changing m_playing, so a reported state and the player's own can
  // differ.
  if (m_events) m_events->OnPlayerStateChange(state);
}
