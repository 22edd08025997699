/*
 * Shows a waiting page in a child window. Navigate reads the page, then Show puts the waiting
 * texts into a copy of it, loads that copy into the view, lays it out to the client area and asks
 * for a repaint, which WM_PAINT carries out later. The page itself stays as read, so new texts
 * replace the old ones cleanly. The window finds its object through GWLP_USERDATA, which is
 * cleared by whichever of the two goes first. Create must succeed before Navigate can work, while
 * waiting texts may be given earlier and are kept.
 */
#include "zeptractrl/ctrl/htmlbrowser.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/ui/resource.h"
#include "platform/win32/text.h"
#include "platform/ui/ui.h"

namespace {

constexpr wchar_t kHtmlBrowserClass[] = L"ZepHtmlBrowser";

// A failed registration is not reported here; it shows up as a null window in Create.
void RegisterHtmlBrowserClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSW wc{};
    if (GetClassInfoW(platform::ui::ThisModuleInstance(), kHtmlBrowserClass, &wc)) return;
    wc.lpfnWndProc = &CHtmlBrowser::WindowProc;
    wc.hInstance = platform::ui::ThisModuleInstance();
    wc.hbrBackground = nullptr;  // the page paints all of the window
    wc.lpszClassName = kHtmlBrowserClass;
    RegisterClassW(&wc);
  });
}

}  // namespace

CHtmlBrowser::CHtmlBrowser() = default;

CHtmlBrowser::~CHtmlBrowser() {
  // The handle is already null when the window went first, because WM_NCDESTROY clears it.
  if (m_hwnd && IsWindow(m_hwnd)) {
    // The window may outlive this object for a while (its parent is being
    // destroyed): what still reaches it goes to the default procedure.
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hwnd);
  }
}

bool CHtmlBrowser::Create(HWND parent, int id, const wchar_t* name) {
  if (m_hwnd) return false;
  RegisterHtmlBrowserClass();
  // The window starts at size zero, so its owner has to size it. WindowProc receives "this"
  // through the creation parameters and sets m_hwnd before this call returns.
  m_hwnd = CreateWindowExW(0, kHtmlBrowserClass, name ? name : L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), platform::ui::ThisModuleInstance(),
                           this);
  return m_hwnd != nullptr;
}

HRESULT CHtmlBrowser::Navigate(const std::wstring& url) {
  if (!m_hwnd || !IsWindow(m_hwnd)) return E_FAIL;
  // The address is recorded before the page is read, so one whose page cannot be read is listed
  // too.
  m_pages.push_back(url);
  while (m_pages.size() > kKeptPages) m_pages.pop_front();
  m_page = htmlbrowser::LoadPage(url);
  m_shown = m_page.kind;
  Show();
  return S_OK;
}

HRESULT CHtmlBrowser::ShowWaitingText(const std::wstring& state, const std::wstring& hint) {
  m_stateText = platform::WideToUtf8(state);
  m_hintText = platform::WideToUtf8(hint);
  m_hasTexts = true;
  // Without a window the texts only wait in the members; the next Navigate shows them.
  if (!m_hwnd || !IsWindow(m_hwnd)) return S_OK;
  Show();
  return S_OK;
}

void CHtmlBrowser::Show() {
  std::string html = m_page.html;
  // Pages of another kind are shown just as LoadPage gave them.
  if (m_hasTexts && m_page.kind == htmlbrowser::PageKind::kLocal) {
    html = htmlbrowser::WithElementText(html, "zep-state", m_stateText);
    html = htmlbrowser::WithElementText(html, "zep-hint", m_hintText);
  }
  m_view.Load(html, m_page.folder);
  RECT client{};
  GetClientRect(m_hwnd, &client);
  Relayout(client.right - client.left, client.bottom - client.top);
  InvalidateRect(m_hwnd, nullptr, FALSE);
}

void CHtmlBrowser::Relayout(int width, int height) {
  m_view.Layout(width, height);
  m_layoutWidth = width;
}

void CHtmlBrowser::Paint() {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(m_hwnd, &ps);
  if (dc) {
    RECT client{};
    GetClientRect(m_hwnd, &client);
    m_view.Draw(dc, client);
  }
  EndPaint(m_hwnd, &ps);
}

LRESULT CHtmlBrowser::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    if (create && create->lpCreateParams) {
      auto* self = static_cast<CHtmlBrowser*>(create->lpCreateParams);
      self->m_hwnd = hwnd;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
  }
  auto* self = reinterpret_cast<CHtmlBrowser*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  // This is the last message a window gets, so the handle must not be used after it; a null m_hwnd
  // makes Navigate fail instead.
  if (message == WM_NCDESTROY) {
    // The window can go with its parent before the browser object does.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->m_hwnd = nullptr;
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  return self->OnMessage(message, wParam, lParam);
}

LRESULT CHtmlBrowser::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE: {
      // The low word is the width and the high word the height: 0x00C80140 means 320 by 200.
      const int width = LOWORD(static_cast<uintptr_t>(lParam));
      const int height = HIWORD(static_cast<uintptr_t>(lParam));
      Relayout(width, height);
      InvalidateRect(m_hwnd, nullptr, FALSE);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the page paints every pixel
    case WM_PAINT:
      Paint();
      return 0;
    default:
      return DefWindowProcW(m_hwnd, message, wParam, lParam);
  }
}

std::unique_ptr<IWebBrowser> CreateHtmlBrowser(HWND parent, int id, const wchar_t* name) {
  auto browser = std::make_unique<CHtmlBrowser>();
  // On failure the unique_ptr frees the browser object and the caller gets null.
  if (!browser->Create(parent, id, name)) return nullptr;
  return browser;
}

void InstallHtmlBrowser() {
  const char* choice = std::getenv("ZEP_WEB_BROWSER");
  if (choice && std::strcmp(choice, "standin") == 0) return;
  SetWebBrowserFactory(&CreateHtmlBrowser);
}
