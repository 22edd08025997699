// The pop-up menu window: layout, drawing, and the modal loop that follows
// the mouse and the keyboard until an item is chosen or the menu dismissed.
#include "platform/ui/menuwindow.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/ui/screen.h"
#include "platform/ui/screen_route.h"
#include "platform/ui/ui.h"
#include "platform/ui/widgets.h"
#include "platform/win32/text.h"

namespace platform {
namespace ui {
namespace {

constexpr wchar_t kClassName[] = L"ZepPopupMenu";
constexpr int kCheckColumn = 22;   // left of the text: the check mark
constexpr int kRightMargin = 24;
constexpr int kMinWidth = 100;
constexpr int kSeparatorHeight = 9;
constexpr int kBorder = 2;
constexpr COLORREF kBackground = RGB(242, 242, 242);
constexpr COLORREF kFrame = RGB(128, 128, 128);
constexpr COLORREF kHighlight = RGB(0, 120, 215);
constexpr COLORREF kText = RGB(0, 0, 0);
constexpr COLORREF kHighlightText = RGB(255, 255, 255);
constexpr COLORREF kGrayText = RGB(160, 160, 160);
constexpr COLORREF kSeparator = RGB(200, 200, 200);

// State of one running menu. It lives on the stack of RunMenuWindow, and OpenMenus holds a pointer
// to it from just after the window is created until the modal loop has ended.
struct OpenMenu {
  HWND self = nullptr;
  HWND owner = nullptr;
  UINT flags = 0;
  std::vector<test::MenuItemView> items;
  // Filled by Layout with one rectangle per item in the same order, so an index into one vector
  // serves for the other.
  std::vector<RECT> rects;  // client coordinates
  // Index of the highlighted item, -1 for none.
  int hot = -1;
  // Ends the modal loop. Set while `chosen` is still 0, it means the menu was dismissed.
  bool done = false;
  UINT_PTR chosen = 0;
};

std::atomic<bool> g_useWindows{false};

// Guards the list of open menus as well as the observer.
std::mutex& ObserverLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::function<void(HWND)>& Observer() {
  static auto* o = new std::function<void(HWND)>;
  return *o;
}
// Open menus of every thread (one per thread at most).
std::vector<OpenMenu*>& OpenMenus() {
  static auto* v = new std::vector<OpenMenu*>;
  return *v;
}

// The result is used after the lock is released. That holds for MenuProc because a window's
// messages run on the thread that created it, the same one whose stack carries the OpenMenu. Null
// is normal while the window is being created, before it is listed, and after it is taken off the
// list.
OpenMenu* Of(HWND hwnd) {
  std::lock_guard<std::mutex> g(ObserverLock());
  for (OpenMenu* m : OpenMenus())
    if (m->self == hwnd) return m;
  return nullptr;
}

bool Selectable(const test::MenuItemView& i) { return !(i.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)); }

// The letter after a single '&' (A-Z folded), 0 when none.
wchar_t Mnemonic(const std::wstring& text) {
  // The bound leaves out an '&' at the very end, which has no letter after it. In "A && B&x" the
  // doubled '&' is skipped as a literal one and the folded x is returned.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != L'&') continue;
    if (text[i + 1] == L'&') {
      ++i;
      continue;
    }
    return platform::FoldAZ(text[i + 1]);
  }
  return 0;
}

// Separators and grey items are found too, so callers check Selectable; -1 means the point is on
// the border or outside.
int ItemAt(const OpenMenu& m, POINT p) {
  for (size_t i = 0; i < m.rects.size(); ++i)
    if (PtInRect(&m.rects[i], p)) return static_cast<int>(i);
  return -1;
}

void SetHot(OpenMenu& m, int hot) {
  // Repaints only the item losing the highlight and the one gaining it; an unchanged index costs
  // nothing.
  if (m.hot == hot) return;
  if (m.hot >= 0) InvalidateRect(m.self, &m.rects[m.hot], TRUE);
  m.hot = hot;
  if (m.hot >= 0) InvalidateRect(m.self, &m.rects[m.hot], TRUE);
}

void Choose(OpenMenu& m, int index) {
  // Items that cannot be chosen are ignored here, so callers may pass whatever lies under the
  // mouse and the menu stays open.
  if (index < 0 || index >= static_cast<int>(m.items.size()) || !Selectable(m.items[index])) return;
  m.chosen = m.items[index].id;
  m.done = true;
}

void Dismiss(OpenMenu& m) { m.done = true; }

// The next selectable item from `from` in direction `step`, wrapping.
int Step(const OpenMenu& m, int from, int step) {
  const int n = static_cast<int>(m.items.size());
  int i = from;
  for (int k = 0; k < n; ++k) {
    // A negative start enters at the first item going down or the last going up. Adding n keeps
    // the remainder from going negative: with 4 items, 0 going up gives (0 - 1 + 4) % 4 = 3, and 3
    // going down gives 0. After n tries a lone selectable item comes back to itself, and -1 means
    // there is none.
    i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
    if (Selectable(m.items[i])) return i;
  }
  return -1;
}

void OnKey(OpenMenu& m, UINT vk) {
  switch (vk) {
    case VK_ESCAPE:
    case VK_MENU:
    case VK_F10:
      Dismiss(m);
      return;
    case VK_UP:
      SetHot(m, Step(m, m.hot, -1));
      return;
    case VK_DOWN:
      SetHot(m, Step(m, m.hot, +1));
      return;
    case VK_HOME:
      // Starting from -1 finds the first selectable item, whichever one is highlighted now.
      SetHot(m, Step(m, -1, +1));
      return;
    case VK_END:
      SetHot(m, Step(m, -1, -1));
      return;
    case VK_RETURN:
    case VK_SPACE:
      // Without a highlighted item the key does nothing and the menu stays open.
      if (m.hot >= 0) Choose(m, m.hot);
      return;
    default:
      break;
  }
  if (!((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))) return;
  // The letter chooses its only item; with several, it moves between them.
  const wchar_t letter = platform::FoldAZ(static_cast<wchar_t>(vk));
  std::vector<int> matches;
  for (size_t i = 0; i < m.items.size(); ++i)
    if (Selectable(m.items[i]) && Mnemonic(m.items[i].text) == letter) matches.push_back(static_cast<int>(i));
  if (matches.size() == 1) {
    Choose(m, matches[0]);
  } else if (!matches.empty()) {
    // The matches are in ascending order, so this finds the next one after the highlight. With
    // matches 1 and 4, a highlight of -1 or 0 moves to 1, 1 moves to 4, and 4 wraps to 1.
    auto next = std::upper_bound(matches.begin(), matches.end(), m.hot);
    SetHot(m, next == matches.end() ? matches[0] : *next);
  }
}

void OnMouse(OpenMenu& m, const MSG& msg) {
  // The capture also brings in events outside the window, so coordinates can be negative and must
  // be read as signed.
  const POINT p{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
  RECT client{};
  GetClientRect(m.self, &client);
  const bool inside = PtInRect(&client, p) != FALSE;
  const int at = ItemAt(m, p);
  switch (msg.message) {
    case WM_MOUSEMOVE:
      SetHot(m, at >= 0 && Selectable(m.items[at]) ? at : -1);
      break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
      // A press inside does nothing yet; the item is chosen on release. This also lets the user
      // press, slide to another item and let go there.
      if (!inside) Dismiss(m);
      break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      // A right-button release chooses only when the caller passed TPM_RIGHTBUTTON.
      if (msg.message == WM_RBUTTONUP && !(m.flags & TPM_RIGHTBUTTON)) break;
      if (at >= 0) Choose(m, at);  // a release on a grey item or a separator keeps the menu open
      break;
    default:
      break;
  }
}

bool IsMouse(UINT message) {
  // WM_MOUSELEAVE lies outside the numeric range and is tested on its own.
  return (message >= WM_MOUSEMOVE && message <= WM_MBUTTONUP) || message == WM_MOUSELEAVE;
}
// The range also covers WM_CHAR and the key releases, which the modal loop consumes without acting
// on them.
bool IsKey(UINT message) { return message >= WM_KEYDOWN && message <= WM_SYSKEYUP; }

// Redraws the whole menu from `items`, `rects` and `hot`. Layout must have run first, since the
// rectangles are indexed by item.
void Paint(HWND hwnd, const OpenMenu& m) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  RECT client{};
  GetClientRect(hwnd, &client);
  widgets::Fill(dc, client, kBackground);
  widgets::Frame(dc, client, kFrame);
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  for (size_t i = 0; i < m.items.size(); ++i) {
    const test::MenuItemView& item = m.items[i];
    const RECT& r = m.rects[i];
    if (item.flags & MF_SEPARATOR) {
      const int y = (r.top + r.bottom) / 2;
      widgets::Line(dc, r.left + 2, y, r.right - 2, y, kSeparator);
      continue;
    }
    const bool hot = static_cast<int>(i) == m.hot;
    if (hot) widgets::Fill(dc, r, kHighlight);
    // Grey takes precedence over the highlight colour.
    const COLORREF ink = !Selectable(item) ? kGrayText : hot ? kHighlightText : kText;
    if (item.flags & MF_CHECKED) {
      // A tick in the check column.
      const int cy = (r.top + r.bottom) / 2;
      const int x = r.left + 6;
      widgets::Line(dc, x, cy, x + 3, cy + 3, ink, 2);
      widgets::Line(dc, x + 3, cy + 3, x + 10, cy - 4, ink, 2);
    }
    SetTextColor(dc, ink);
    RECT tr{r.left + kCheckColumn, r.top, r.right - kRightMargin / 2, r.bottom};
    DrawTextW(dc, item.text.c_str(), static_cast<int>(item.text.size()), &tr, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  }
  // The device context gets its earlier font back before EndPaint ends its use.
  SelectObject(dc, oldFont);
  EndPaint(hwnd, &ps);
}

// Handles painting and the ways a menu can be closed from outside. Mouse and key input is acted on
// in the modal loop of RunMenuWindow instead.
LRESULT MenuProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  OpenMenu* m = Of(hwnd);
  switch (message) {
    case WM_PAINT:
      if (!m) break;
      Paint(hwnd, *m);
      return 0;
    case WM_ERASEBKGND:
      // Reports the background as erased, because Paint fills the whole client area itself.
      return 1;
    // ReleaseCapture sends a zero lParam, so losing the capture to no window dismisses the menu as
    // well.
    case WM_CAPTURECHANGED:
      // Someone else took the mouse: the menu goes.
      if (m && reinterpret_cast<HWND>(lParam) != hwnd) Dismiss(*m);
      return 0;
    case WM_CANCELMODE:
    case WM_CLOSE:
    case WM_DESTROY:
      if (m) Dismiss(*m);
      // WM_CLOSE only marks the menu done and skips the default handling, which would destroy the
      // window; RunMenuWindow destroys it after the loop.
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Item places and the window's size for the menu's items.
SIZE Layout(OpenMenu& m) {
  int width = kMinWidth;
  int y = kBorder;
  const SIZE probe = widgets::MeasureText(m.self, L"Ag", DT_SINGLELINE);
  // Measured once from a sample so that all text items are equally high, at least 18: a sample 13
  // high gives 19.
  const int itemHeight = std::max<int>(18, probe.cy + 6);
  for (const test::MenuItemView& item : m.items) {
    if (item.flags & MF_SEPARATOR) {
      m.rects.push_back(RECT{kBorder, y, 0, y + kSeparatorHeight});
      y += kSeparatorHeight;
      continue;
    }
    const SIZE s = widgets::MeasureText(m.self, item.text, DT_SINGLELINE);
    // A text 80 wide needs 22 + 80 + 24 + 4 = 130, which exceeds the minimum of 100.
    width = std::max<int>(width, kCheckColumn + s.cx + kRightMargin + 2 * kBorder);
    m.rects.push_back(RECT{kBorder, y, 0, y + itemHeight});
    y += itemHeight;
  }
  // The right edges were left at 0 above, since the final width is known only after the widest
  // item has been measured.
  for (RECT& r : m.rects) r.right = width - kBorder;
  return SIZE{width, y + kBorder};
}

// Where the menu goes: its top left corner at the point, flipped to the other
// side of the point where it would leave the screen, then kept inside it.
RECT Place(POINT at, SIZE size) {
  const RECT s = widgets::ScreenRect();
  LONG x = at.x, y = at.y;
  // Flips only if the other side has room. On a screen ending at 1920, a menu 200 wide at 1800
  // would reach 2000, so it moves to 1600.
  if (x + size.cx > s.right && x - size.cx >= s.left) x -= size.cx;
  if (y + size.cy > s.bottom && y - size.cy >= s.top) y -= size.cy;
  return widgets::KeepOnScreen(RECT{x, y, x + size.cx, y + size.cy});
}

// A hidden top-level window counts as gone too. The desktop is exempt from the visibility test.
bool OwnerGone(const OpenMenu& m) {
  if (!IsWindow(m.owner)) return true;
  if (m.owner == GetDesktopWindow()) return false;
  return !IsWindowVisible(widgets::TopLevelWindow(m.owner));
}

}  // namespace

bool MenuWindowsOn() { return g_useWindows.load() || screen::OnScreen(); }

// Creates the window, lists it, lays it out, takes the capture and blocks in a modal loop.
// Handlers only set `done` and `chosen`; the cleanup after the loop is shared by all ways of
// ending. Returns 0 if the window cannot be created.
UINT_PTR RunMenuWindow(const std::vector<test::MenuItemView>& items, UINT flags, POINT at, HWND owner) {
  widgets::RegisterWidgetClass(kClassName, MenuProc, CS_DBLCLKS);
  OpenMenu m;
  m.owner = owner;
  m.flags = flags;
  m.items = items;
  HWND parent = owner == GetDesktopWindow() ? nullptr : widgets::TopLevelWindow(owner);
  // Starts at 1 by 1 because Layout needs an existing window to measure text; the real size is set
  // afterwards.
  m.self = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClassName, L"", WS_POPUP, at.x, at.y, 1, 1, parent,
                           nullptr, nullptr, nullptr);
  if (!m.self) return 0;
  {
    std::lock_guard<std::mutex> g(ObserverLock());
    OpenMenus().push_back(&m);
  }
  const RECT r = Place(at, Layout(m));
  // Shown without activation, since deactivating the owner would dismiss the menu.
  SetWindowPos(m.self, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  ShowWindow(m.self, SW_SHOWNA);
  // Brings presses outside the menu here, which OnMouse needs in order to dismiss it.
  SetCapture(m.self);
  const HWND focusBefore = GetFocus();
  if (!focusBefore) SetFocus(m.self);  // somewhere for the keys to arrive
  const HWND ownerTop = widgets::TopLevelWindow(owner);

  widgets::ModalLoop(
      [&] {
        // Checks the state directly, so the loop also ends when a window disappeared without the
        // menu being told.
        if (!m.done && (OwnerGone(m) || !IsWindow(m.self))) m.done = true;
        return m.done;
      },
      [&](const MSG& msg) {
        if (msg.hwnd == m.self && IsMouse(msg.message)) {
          OnMouse(m, msg);
          return true;
        }
        // Keys are taken whatever window they are addressed to, so the focus can stay with the
        // owner while the menu is open.
        if (IsKey(msg.message)) {
          if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) OnKey(m, static_cast<UINT>(msg.wParam));
          return true;
        }
        // The owner deactivated: by a window message, or on a screen by the
        // display's keyboard focus leaving its window.
        const bool deactivated =
            (msg.message == WM_ACTIVATE && msg.hwnd == m.owner && LOWORD(msg.wParam) == WA_INACTIVE) ||
            (msg.message == kScreenFocus && msg.wParam == 0 && msg.hwnd == ownerTop);
        if (deactivated) Dismiss(m);
        // Messages not consumed above are reported as unhandled, including the one that dismissed
        // the menu.
        return false;
      },
      [&] {
        std::function<void(HWND)> observer;
        {
          std::lock_guard<std::mutex> g(ObserverLock());
          // Copied and called without the lock, because the observer may use OpenMenuWindow or the
          // other test functions, which take the same lock.
          observer = Observer();
        }
        if (!observer) return false;
        observer(m.self);
        return true;
      });

  {
    std::lock_guard<std::mutex> g(ObserverLock());
    auto& open = OpenMenus();
    // Must happen before returning, as `m` dies with this function. Doing it before the capture
    // and the window are given up also means MenuProc no longer finds the menu for the messages
    // these cause.
    open.erase(std::remove(open.begin(), open.end(), &m), open.end());
  }
  // Another window may have taken the capture, and then it is left alone.
  if (GetCapture() == m.self) ReleaseCapture();
  if (IsWindow(m.self)) DestroyWindow(m.self);  // the focus it held (if any) goes with it
  return m.chosen;
}

namespace test {

void UseMenuWindows(bool on) { g_useWindows = on; }

// An empty function turns observing off.
void SetMenuWindowObserver(std::function<void(HWND)> observer) {
  std::lock_guard<std::mutex> g(ObserverLock());
  Observer() = std::move(observer);
}

HWND OpenMenuWindow() {
  std::lock_guard<std::mutex> g(ObserverLock());
  // With menus open on several threads, the one listed last is returned.
  return OpenMenus().empty() ? nullptr : OpenMenus().back()->self;
}

bool MenuWindowItemRect(HWND menu, int index, RECT* rect) {
  std::lock_guard<std::mutex> g(ObserverLock());
  for (OpenMenu* m : OpenMenus())
    if (m->self == menu && index >= 0 && index < static_cast<int>(m->rects.size())) {
      // A null `rect` just tests whether the item exists.
      if (rect) *rect = m->rects[index];
      return true;
    }
  return false;
}

int MenuWindowHotItem(HWND menu) {
  std::lock_guard<std::mutex> g(ObserverLock());
  for (OpenMenu* m : OpenMenus())
    if (m->self == menu) return m->hot;
  // Also the answer for an open menu without a highlighted item.
  return -1;
}

}  // namespace test
}  // namespace ui
}  // namespace platform
