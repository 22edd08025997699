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

void RegisterPlayerClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSW wc{};
    if (GetClassInfoW(platform::ui::ThisModuleInstance(), kPlayerClass, &wc)) return;
    wc.lpfnWndProc = &DefWindowProcW;
    wc.hInstance = platform::ui::ThisModuleInstance();
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = kPlayerClass;
    RegisterClassW(&wc);
  });
}

}  // namespace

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
  if (factory) return factory(parent, id, name);
  auto player = std::make_unique<CHeadlessPlayer>();
  if (!player->Create(parent, id, name)) return nullptr;
  return player;
}

CHeadlessPlayer::~CHeadlessPlayer() {
  if (m_hwnd && IsWindow(m_hwnd)) DestroyWindow(m_hwnd);
}

bool CHeadlessPlayer::Create(HWND parent, int id, const wchar_t* name) {
  if (m_hwnd) return false;
  RegisterPlayerClass();
  m_hwnd = CreateWindowExW(0, kPlayerClass, name ? name : L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), platform::ui::ThisModuleInstance(),
                           nullptr);
  return m_hwnd != nullptr;
}

HRESULT CHeadlessPlayer::PutURL(const std::wstring& url) {
  if (m_closed) return E_FAIL;
  m_url = url;
  m_playing = !url.empty();  // the player starts a new URL at once
  return S_OK;
}

HRESULT CHeadlessPlayer::Play() {
  if (!HasControls()) return E_FAIL;
  ++m_playCount;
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
  m_closed = true;
  m_playing = false;
  m_fullScreen = false;
  m_url.clear();
  return S_OK;
}
