/*
 * Makes the waiting page's browser window through a factory the host may set or, without one,
 * through a headless window that records what it is told. One mutex guards the process-wide
 * factory. The headless object refuses pages until Create has succeeded, and destroys its window
 * when it goes.
 */
#include "zeptractrl/ctrl/webbrowser.h"

#include <mutex>

#include "platform/ui/resource.h"
#include "platform/ui/ui.h"

namespace {

constexpr wchar_t kBrowserClass[] = L"ZepWebBrowser";

// Allocated once and never freed, so the lock still works for callers that run during static
// destruction; the factory is kept the same way.
std::mutex& FactoryLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

WebBrowserFactory& Factory() {
  static auto* f = new WebBrowserFactory;
  return *f;
}

void RegisterBrowserClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSW wc{};
    if (GetClassInfoW(platform::ui::ThisModuleInstance(), kBrowserClass, &wc)) return;
    wc.lpfnWndProc = &DefWindowProcW;
    wc.hInstance = platform::ui::ThisModuleInstance();
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kBrowserClass;
    RegisterClassW(&wc);
  });
}

}  // namespace

void SetWebBrowserFactory(WebBrowserFactory factory) {
  std::lock_guard<std::mutex> g(FactoryLock());
  Factory() = std::move(factory);
}

std::unique_ptr<IWebBrowser> CreateWebBrowser(HWND parent, int id, const wchar_t* name) {
  WebBrowserFactory factory;
  {
    // The factory is copied under the lock and called after its release, so a factory that itself
    // calls SetWebBrowserFactory does not deadlock.
    std::lock_guard<std::mutex> g(FactoryLock());
    factory = Factory();
  }
  if (factory) return factory(parent, id, name);
  auto browser = std::make_unique<CHeadlessBrowser>();
  if (!browser->Create(parent, id, name)) return nullptr;
  return browser;
}

CHeadlessBrowser::~CHeadlessBrowser() {
  // The parent may already have destroyed this child window, so the handle is checked first.
  if (m_hwnd && IsWindow(m_hwnd)) DestroyWindow(m_hwnd);
}

bool CHeadlessBrowser::Create(HWND parent, int id, const wchar_t* name) {
  if (m_hwnd) return false;
  RegisterBrowserClass();
  m_hwnd = CreateWindowExW(0, kBrowserClass, name ? name : L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), platform::ui::ThisModuleInstance(),
                           nullptr);
  return m_hwnd != nullptr;
}

HRESULT CHeadlessBrowser::Navigate(const std::wstring& url) {
  if (!m_hwnd || !IsWindow(m_hwnd)) return E_FAIL;
  m_pages.push_back(url);
  return S_OK;
}

HRESULT CHeadlessBrowser::ShowWaitingText(const std::wstring& state, const std::wstring& hint) {
  m_texts.emplace_back(state, hint);
  // The latest are enough: a long session changes them without end.
  constexpr size_t kKept = 16;
  // The 17th text pushes out the oldest.
  if (m_texts.size() > kKept) m_texts.erase(m_texts.begin());
  return S_OK;
}
