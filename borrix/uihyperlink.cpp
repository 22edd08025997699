/*
 * Runs a hyperlink as a small child window of its own class. Create makes the font, the window and
 * the tooltip; messages then reach the static WindowProc, which finds the object in the window's
 * user data and passes them to OnMessage. A click or the space key leads to Open, which checks the
 * URL, calls the opener or the shell, and either marks the link visited or reports through Fail.
 * SetText needs the window to exist, while a URL set before Create is kept and picked up by the
 * tooltip. The opener is shared by all links and guarded by a lock.
 */
#include "borrix/uihyperlink.h"

#include <cwchar>
#include <mutex>
#include <vector>

#include "platform/shell/shellexecute.h"
#include "platform/ui/resource.h"
#include "platform/ui/ui.h"
#include "platform/ui/winuser.h"
#include "platform/win32/text.h"

namespace {

constexpr wchar_t kClassName[] = L"ZepHyperLink";
constexpr COLORREF kLinkColour = RGB(0, 0, 255);
// Also the result for a URL that IsWebUrl turns down, so the user then reads the text of case 31.
constexpr int kNoAssociation = 31;

// Allocated once and not freed, so a link that is still alive while the process exits can lock it.
std::mutex& OpenerLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

CUIHyperLink::Opener& TheOpener() {
  static auto* o = new CUIHyperLink::Opener;
  return *o;
}

// The hand cursor, taken once per process; null leaves the cursor as it is.
HCURSOR HandCursor() {
  static const HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
  return hand;
}

bool IsWebUrl(const std::wstring& url) {
  // Shown as the link's text and tip: nothing may make it read otherwise.
  for (wchar_t c : url)
    if (shell::IsDisguisingCharacter(c)) return false;
  for (const wchar_t* scheme : {L"http://", L"https://"}) {
    const size_t n = std::wcslen(scheme);
    if (url.size() > n && platform::EqualsFoldAZ(std::wstring_view(url).substr(0, n), scheme)) return true;
  }
  return false;
}

}  // namespace

// An empty opener brings back the shell, since Open tests it before the call.
void CUIHyperLink::SetOpener(Opener opener) {
  std::lock_guard<std::mutex> g(OpenerLock());
  TheOpener() = std::move(opener);
}

std::wstring CUIHyperLink::FailureReason(int r) {
  switch (r) {
    case 0:
      return L"The operating system is out\nof memory or resources.";
    case 2:
      return L"The specified file was not found.";
    case 3:
      return L"The specified path was not found.";
    case 5:
      return L"The operating system denied\naccess to the specified file.";
    case 8:
      return L"There was not enough memory to complete the operation.";
    case 11:
      return L"The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image).";
    case 26:
      return L"A sharing violation occurred. ";
    case 27:
      return L"The filename association is\nincomplete or invalid.";
    case 28:
      return L"The DDE transaction could not\nbe completed because the request timed out.";
    case 29:
      return L"The DDE transaction failed.";
    case 30:
      return L"The DDE transaction could not\nbe completed because other DDE transactions\nwere being processed.";
    case 31:
      return L"There is no application associated\nwith the given filename extension.";
    case 32:
      return L"The specified dynamic-link library was not found.";
    default: {
      // The longest int, -2147483648, makes 15 + 11 + 11 = 37 characters, which fits with the
      // terminator.
      wchar_t text[64];
      std::swprintf(text, 64, L"Unknown Error (%d) occurred.", r);
      return text;
    }
  }
}

CUIHyperLink::~CUIHyperLink() {
  if (m_tooltip) DestroyWindow(m_tooltip);
  if (m_hwnd) {
    // Cleared first, so that messages sent while the window is destroyed go to the default
    // procedure and not into an object that is going away.
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hwnd);
  }
  if (m_font) DeleteObject(m_font);
}

bool CUIHyperLink::Create(HWND parent, int id, const RECT& rect, DWORD style) {
  if (m_hwnd) return false;
  m_centred = (style & kCentred) != 0;
  // Kept from the first rectangle, so that repeated changes of text stay around the same point and
  // rounding does not add up. Edges 10 and 370 give 190.
  m_centreX = (rect.left + rect.right) / 2;
  WNDCLASSW wc{};
  // The class is registered by the first link; later ones find it already there.
  if (!GetClassInfoW(platform::ui::ThisModuleInstance(), kClassName, &wc)) {
    wc.lpfnWndProc = &CUIHyperLink::WindowProc;
    wc.lpszClassName = kClassName;
    wc.hInstance = platform::ui::ThisModuleInstance();
    RegisterClassW(&wc);
  }
  // The font outlives a failed window creation, and a second try uses it again.
  if (!m_font) {
    LOGFONTW lf{};
    if (!GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf)) lf.lfHeight = 13;
    lf.lfUnderline = 1;
    m_font = CreateFontIndirectW(&lf);
  }
  // The last argument comes back in WM_NCCREATE, where WindowProc ties the window to this object.
  m_hwnd =
      CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, rect.left, rect.top,
                      rect.right - rect.left, rect.bottom - rect.top, parent,
                      reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), platform::ui::ThisModuleInstance(), this);
  if (!m_hwnd) return false;
  MakeTooltip(parent);
  return true;
}

void CUIHyperLink::MakeTooltip(HWND parent) {
  m_tooltip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0, 0,
                              parent, nullptr, platform::ui::ThisModuleInstance(), nullptr);
  if (!m_tooltip) return;  // the link works without its tip
  TOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  // TTF_IDISHWND says that uId is the link's window handle. TTF_SUBCLASS lets the tooltip watch
  // that window's mouse messages itself, so none need to be relayed.
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = parent;
  ti.uId = reinterpret_cast<UINT_PTR>(m_hwnd);
  ti.hinst = platform::ui::ThisModuleInstance();
  ti.lpszText = const_cast<LPWSTR>(m_url.c_str());
  // A tooltip without its tool is dropped, and the null handle makes SetURL skip the update.
  if (!SendMessageW(m_tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti))) {
    DestroyWindow(m_tooltip);
    m_tooltip = nullptr;
  }
}

void CUIHyperLink::SetURL(const std::wstring& url) {
  m_url = url;
  if (!m_tooltip) return;
  TOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  // The tooltip finds its tool by hwnd and uId together, so both must match what MakeTooltip
  // registered.
  ti.hwnd = GetParent(m_hwnd);
  ti.uId = reinterpret_cast<UINT_PTR>(m_hwnd);
  ti.lpszText = const_cast<LPWSTR>(m_url.c_str());
  SendMessageW(m_tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
}

void CUIHyperLink::SetText(const std::wstring& text) {
  if (!m_hwnd) return;
  SetWindowTextW(m_hwnd, text.c_str());
  SizeToText();
  InvalidateRect(m_hwnd, nullptr, TRUE);
}

// Measures the window's own text in the link font and sets the width to it; the height stays as
// created.
void CUIHyperLink::SizeToText() {
  const int n = GetWindowTextLengthW(m_hwnd);
  // One more than the length, because GetWindowTextW counts the terminator in the size it is
  // given.
  std::vector<wchar_t> text(static_cast<size_t>(n) + 1, L'\0');
  GetWindowTextW(m_hwnd, text.data(), n + 1);
  HDC dc = GetDC(m_hwnd);
  if (!dc) return;
  // The extent depends on the selected font, so it must be the one Paint uses. The old font goes
  // back before the DC is released.
  HGDIOBJ old = SelectObject(dc, m_font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.data(), n, &size);
  SelectObject(dc, old);
  ReleaseDC(m_hwnd, dc);
  RECT rc{};
  GetWindowRect(m_hwnd, &rc);
  const int height = rc.bottom - rc.top;
  if (!m_centred) {
    SetWindowPos(m_hwnd, nullptr, 0, 0, size.cx, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  // GetWindowRect answers in screen coordinates, but a child is placed in its parent's client
  // coordinates. Only the y value is used from here.
  POINT topLeft{rc.left, rc.top};
  if (HWND parent = GetParent(m_hwnd)) ScreenToClient(parent, &topLeft);
  // With a centre of 190 and text 100 wide, the link starts at 140 and ends at 240.
  SetWindowPos(m_hwnd, nullptr, m_centreX - size.cx / 2, topLeft.y, size.cx, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CUIHyperLink::Open() {
  Opener opener;
  {
    std::lock_guard<std::mutex> g(OpenerLock());
    // Copied so that the lock is not held during the call: an opener may take long or call
    // SetOpener itself.
    opener = TheOpener();
  }
  constexpr int kShowNormal = 1;  // SW_SHOWNORMAL
  int result = kNoAssociation;
  if (IsWebUrl(m_url)) {
    result = opener ? opener(m_url)
                    : static_cast<int>(shell::ShellExecuteW(m_hwnd, L"open", m_url.c_str(), nullptr, nullptr,
                                                            kShowNormal));
  }
  // A later failure leaves m_visited set, while a success wipes the message of an earlier failure.
  if (result > 32) {
    m_visited = true;
    m_failure.clear();
    if (m_hwnd) InvalidateRect(m_hwnd, nullptr, TRUE);
    return;
  }
  Fail(result);
}

void CUIHyperLink::Fail(int shellResult) {
  // Stored before the box opens, so LastFailure already answers while the box is on the screen.
  m_failure = L"Can't open link:\n\n" + FailureReason(shellResult);
  MessageBeep(MB_ICONEXCLAMATION);
  MessageBoxW(m_hwnd ? GetParent(m_hwnd) : nullptr, m_failure.c_str(), nullptr, MB_OK | MB_ICONEXCLAMATION);
}

void CUIHyperLink::Paint() {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(m_hwnd, &ps);
  if (dc) {
    const int n = GetWindowTextLengthW(m_hwnd);
    std::vector<wchar_t> text(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(m_hwnd, text.data(), n + 1);
    RECT rc{};
    GetClientRect(m_hwnd, &rc);
    HGDIOBJ old = SelectObject(dc, m_font);
    SetTextColor(dc, kLinkColour);
    SetBkMode(dc, TRANSPARENT);
    // DT_NOPREFIX keeps an ampersand, common in URLs, as a visible character instead of an
    // underline mark.
    DrawTextW(dc, text.data(), n, &rc, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
  }
  // Each BeginPaint needs its EndPaint, so this stays outside the test for a DC.
  EndPaint(m_hwnd, &ps);
}

LRESULT CUIHyperLink::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<CUIHyperLink*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // The pointer was read above, so the object still gets this last message, and nothing after it.
  // Messages that arrive before WM_NCCREATE find null and take the default path.
  if (message == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  return self ? self->OnMessage(message, wParam, lParam) : DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CUIHyperLink::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_SETCURSOR:
      if (HCURSOR hand = HandCursor()) {
        SetCursor(hand);
        // TRUE ends the handling of the message, so the cursor just set is not replaced.
        return TRUE;
      }
      return DefWindowProcW(m_hwnd, message, wParam, lParam);
    case WM_LBUTTONDOWN:
      // Without the focus the window would not get the WM_CHAR that opens the link by keyboard.
      SetFocus(m_hwnd);
      return 0;
    case WM_LBUTTONUP:
      Open();
      return 0;
    case WM_CHAR:
      if (wParam == VK_SPACE) Open();
      return 0;
    default:
      return DefWindowProcW(m_hwnd, message, wParam, lParam);
  }
}
