// Message boxes: the answer hook for tests, the default answer headless, and
// the box window with its text, icon mark and buttons.
#include <algorithm>
#include <atomic>
#include <cwchar>
#include <mutex>

#include "platform/ui/screen.h"
#include "platform/ui/ui.h"
#include "platform/ui/uitest.h"
#include "platform/ui/widgets.h"
#include "platform/win32/text.h"

namespace platform {
namespace ui {
namespace {

// The look of the box: sizes are in pixels, and Paint and Layout both use them, so a change here
// moves the drawing and the hit areas together.
constexpr wchar_t kBoxClassName[] = L"ZepMessageBox";
constexpr size_t kMaxText = 65536;
constexpr int kMargin = 14;
constexpr int kIconSize = 32;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 26;
constexpr int kButtonGap = 8;
constexpr int kMaxTextWidth = 560;
constexpr COLORREF kBoxBackground = RGB(255, 255, 255);
constexpr COLORREF kButtonStrip = RGB(240, 240, 240);
constexpr COLORREF kButtonFace = RGB(225, 225, 225);
constexpr COLORREF kButtonPressed = RGB(204, 228, 247);
constexpr COLORREF kButtonFrame = RGB(173, 173, 173);
constexpr COLORREF kFocusFrame = RGB(0, 120, 215);
constexpr COLORREF kBoxText = RGB(0, 0, 0);

struct ButtonKind {
  int id;
  const wchar_t* label;
};

// The buttons of a box type, and the answer when it is closed or Escape is
// pressed: Cancel where there is one, else the last button.
std::vector<ButtonKind> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, L"OK"}, {IDCANCEL, L"Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, L"&Abort"}, {IDRETRY, L"&Retry"}, {IDIGNORE, L"&Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, L"&Yes"}, {IDNO, L"&No"}, {IDCANCEL, L"Cancel"}};
    case MB_YESNO: return {{IDYES, L"&Yes"}, {IDNO, L"&No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, L"&Retry"}, {IDCANCEL, L"Cancel"}};
    default: return {{IDOK, L"OK"}};
  }
}

// Turns the MB_DEFBUTTON bits into an index and keeps it within the buttons there are.
// MB_DEFBUTTON3 is 0x200, so wanted is 2; with the two buttons of MB_OKCANCEL it becomes 1,
// Cancel. The count must be at least 1, which ButtonsOf ensures.
int DefaultIndex(UINT type, size_t count) {
  const int wanted = static_cast<int>((type & MB_DEFMASK) >> 8);
  return std::min(wanted, static_cast<int>(count) - 1);
}

// The list must not be empty, or back() has nothing to return. MB_YESNO has no Cancel, so closing
// that box answers IDNO.
int CloseAnswer(const std::vector<ButtonKind>& buttons) {
  for (const ButtonKind& b : buttons)
    if (b.id == IDCANCEL) return IDCANCEL;
  return buttons.back().id;
}

// One open box. It lives on RunBox's stack, and OpenBoxes holds a plain pointer to it, so RunBox
// has to take it off that list before it returns.
struct Box {
  HWND self = nullptr;
  std::wstring text;
  UINT type = 0;
  std::vector<ButtonKind> buttons;
  // Client coordinates, filled by Layout in the order of buttons; Paint uses one index for both
  // lists.
  std::vector<RECT> buttonRects;
  RECT textRect{0, 0, 0, 0};
  RECT iconRect{0, 0, 0, 0};
  int focus = 0;     // the button Return presses
  int pressed = -1;  // the button the mouse holds down
  bool done = false;
  int answer = 0;
};

// Guards the hook, the observer, the last text and the list of open boxes. Like the four objects
// below, the mutex is created on first use and never deleted, so it still works while other
// statics are destroyed at exit.
std::mutex& HookLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
test::MessageBoxAnswer& Hook() {
  static auto* h = new test::MessageBoxAnswer;
  return *h;
}
std::function<void(HWND)>& BoxObserver() {
  static auto* o = new std::function<void(HWND)>;
  return *o;
}
std::wstring& LastText() {
  static auto* t = new std::wstring;
  return *t;
}
std::vector<Box*>& OpenBoxes() {
  static auto* v = new std::vector<Box*>;
  return *v;
}
// Atomic because MessageBoxW reads it without taking HookLock.
std::atomic<bool> g_useBoxWindows{false};

// Gives null while the window is being created and after RunBox has unlisted the box; BoxProc then
// leaves the message to DefWindowProcW.
Box* BoxOf(HWND hwnd) {
  std::lock_guard<std::mutex> g(HookLock());
  for (Box* b : OpenBoxes())
    if (b->self == hwnd) return b;
  return nullptr;
}

// The first answer stands and later ones are ignored. Setting done is also what ends RunBox's
// modal loop.
void Answer(Box& b, int answer) {
  if (b.done) return;
  b.answer = answer;
  b.done = true;
}

// The icon as a coloured mark: its colour and the sign drawn on it.
bool IconOf(UINT type, COLORREF* colour, const wchar_t** sign) {
  switch (type & MB_ICONMASK) {
    case MB_ICONERROR: *colour = RGB(200, 30, 30); *sign = L"X"; return true;
    case MB_ICONQUESTION: *colour = RGB(30, 90, 200); *sign = L"?"; return true;
    case MB_ICONWARNING: *colour = RGB(240, 190, 0); *sign = L"!"; return true;
    case MB_ICONINFORMATION: *colour = RGB(30, 90, 200); *sign = L"i"; return true;
    default: return false;
  }
}

void Paint(HWND hwnd, const Box& b) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  RECT client{};
  GetClientRect(hwnd, &client);
  widgets::Fill(dc, client, kBoxBackground);
  // The strip starts 9 pixels above the buttons (14 / 2 + 2). Layout leaves the same 9 below them,
  // so with 26-pixel buttons the strip is 44 high.
  const int stripTop = b.buttonRects.empty() ? client.bottom : b.buttonRects[0].top - kMargin / 2 - 2;
  widgets::Fill(dc, RECT{0, stripTop, client.right, client.bottom}, kButtonStrip);
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  COLORREF iconColour = 0;
  const wchar_t* sign = nullptr;
  if (IconOf(b.type, &iconColour, &sign)) {
    widgets::Fill(dc, b.iconRect, iconColour);
    SetTextColor(dc, RGB(255, 255, 255));
    RECT r = b.iconRect;
    DrawTextW(dc, sign, 1, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
  }
  SetTextColor(dc, kBoxText);
  RECT tr = b.textRect;
  // DT_NOPREFIX shows an ampersand in the message as it is. The button labels below are drawn
  // without it, so their & underlines the next letter.
  DrawTextW(dc, b.text.c_str(), static_cast<int>(b.text.size()), &tr, DT_LEFT | DT_NOPREFIX);
  for (size_t i = 0; i < b.buttons.size(); ++i) {
    const RECT& r = b.buttonRects[i];
    // The cast to int matters: pressed is -1 when no button is held, and then no index matches it.
    widgets::Fill(dc, r, static_cast<int>(i) == b.pressed ? kButtonPressed : kButtonFace);
    widgets::Frame(dc, r, static_cast<int>(i) == b.focus ? kFocusFrame : kButtonFrame);
    RECT lr = r;
    DrawTextW(dc, b.buttons[i].label, -1, &lr, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  }
  SelectObject(dc, oldFont);
  EndPaint(hwnd, &ps);
}

// Returns -1 for a point in a gap or outside the buttons. The coordinates are read as signed
// because a captured mouse can be left of or above the window.
int ButtonAt(const Box& b, LPARAM lParam) {
  const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  for (size_t i = 0; i < b.buttonRects.size(); ++i)
    if (PtInRect(&b.buttonRects[i], p)) return static_cast<int>(i);
  return -1;
}

void OnKey(Box& b, UINT vk) {
  const int n = static_cast<int>(b.buttons.size());
  switch (vk) {
    case VK_RETURN:
    case VK_SPACE:
      Answer(b, b.buttons[b.focus].id);
      return;
    case VK_ESCAPE:
      Answer(b, CloseAnswer(b.buttons));
      return;
    case VK_TAB:
    case VK_RIGHT:
      // Wraps from the last button to the first: with three buttons, 2 goes to (2 + 1) % 3 = 0.
      b.focus = (b.focus + 1) % n;
      InvalidateRect(b.self, nullptr, TRUE);
      return;
    case VK_LEFT:
      // Adding n first keeps the value from going negative, since -1 % 3 is -1 in C++. With three
      // buttons, 0 goes to (0 + 3 - 1) % 3 = 2.
      b.focus = (b.focus + n - 1) % n;
      InvalidateRect(b.self, nullptr, TRUE);
      return;
    default:
      break;
  }
  // A button's underlined letter presses it.
  for (const ButtonKind& k : b.buttons) {
    // The key code of a letter key is its capital letter, so Y presses "&Yes". OK and Cancel have
    // no & and so no letter.
    const wchar_t* amp = std::wcschr(k.label, L'&');
    if (amp && amp[1] && platform::FoldAZ(amp[1]) == platform::FoldAZ(static_cast<wchar_t>(vk))) {
      Answer(b, k.id);
      return;
    }
  }
}

LRESULT BoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Box* b = BoxOf(hwnd);
  if (!b) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_PAINT:
      Paint(hwnd, *b);
      return 0;
    case WM_ERASEBKGND:
      // Tells the system the background is done; Paint fills the whole client area itself, and
      // erasing first would only flicker.
      return 1;
    case WM_KEYDOWN:
      OnKey(*b, static_cast<UINT>(wParam));
      return 0;
    case WM_LBUTTONDOWN:
    // The second press of a quick pair can arrive as a double click, and has to count as a press
    // too.
    case WM_LBUTTONDBLCLK:
      b->pressed = ButtonAt(*b, lParam);
      if (b->pressed >= 0) {
        b->focus = b->pressed;
        // With the capture, the release arrives here even when the mouse has left the window.
        SetCapture(hwnd);
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    case WM_LBUTTONUP: {
      const int was = b->pressed;
      // Cleared before ReleaseCapture, which brings WM_CAPTURECHANGED; that handler then finds
      // nothing pressed.
      b->pressed = -1;
      if (GetCapture() == hwnd) ReleaseCapture();
      InvalidateRect(hwnd, nullptr, TRUE);
      // A button answers only if the mouse goes down and up on the same one, so dragging off it
      // calls the press off.
      if (was >= 0 && ButtonAt(*b, lParam) == was) Answer(*b, b->buttons[was].id);
      return 0;
    }
    case WM_CAPTURECHANGED:
      if (b->pressed >= 0) {
        b->pressed = -1;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    case WM_CLOSE:
    case WM_DESTROY:
      // Closing only records the answer. RunBox destroys the window once its loop ends, and
      // WM_DESTROY covers a window destroyed by someone else.
      Answer(*b, CloseAnswer(b->buttons));
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// Places the icon, the text and the buttons; the box's client size.
SIZE Layout(Box& b) {
  const bool icon = (b.type & MB_ICONMASK) != 0;
  SIZE text = widgets::MeasureText(b.self, b.text, DT_LEFT | DT_NOPREFIX);
  text.cx = std::min<LONG>(text.cx, kMaxTextWidth);
  text.cy = std::min<LONG>(text.cy, 2000);
  const int textLeft = kMargin + (icon ? kIconSize + kMargin : 0);
  const int bodyHeight = std::max<int>(text.cy, icon ? kIconSize : 0);
  const int n = static_cast<int>(b.buttons.size());
  const int buttonsWidth = n * kButtonWidth + (n - 1) * kButtonGap;
  // Three buttons take 3 * 80 + 2 * 8 = 256, so the box is at least 284 wide. One button needs
  // just 108, and there the minimum of 180 applies.
  const int width = std::max<int>({textLeft + text.cx + kMargin, buttonsWidth + 2 * kMargin, 180});
  if (icon) b.iconRect = RECT{kMargin, kMargin, kMargin + kIconSize, kMargin + kIconSize};
  // Centres the text beside a taller icon: text 16 high next to the 32-pixel icon starts at 14 + 8
  // = 22.
  const int textTop = kMargin + (bodyHeight - text.cy) / 2;
  b.textRect = RECT{textLeft, textTop, textLeft + text.cx, textTop + text.cy};
  // For a body 32 high the buttons start at 14 + 32 + 14 + 7 = 67, and the box is 67 + 26 + 9 =
  // 102 high.
  const int buttonsTop = kMargin + bodyHeight + kMargin + kMargin / 2;
  // The row of buttons ends one margin short of the right edge.
  int x = width - kMargin - buttonsWidth;
  for (int i = 0; i < n; ++i) {
    b.buttonRects.push_back(RECT{x, buttonsTop, x + kButtonWidth, buttonsTop + kButtonHeight});
    x += kButtonWidth + kButtonGap;
  }
  return SIZE{width, buttonsTop + kButtonHeight + kMargin / 2 + 2};
}

// Shows the box and returns only when it has an answer, running a message loop on the calling
// thread meanwhile.
int RunBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
  widgets::RegisterWidgetClass(kBoxClassName, BoxProc);
  // The desktop counts as no owner: nothing is disabled, and the box is centred on the screen.
  HWND top = owner && owner != GetDesktopWindow() ? widgets::TopLevelWindow(owner) : nullptr;
  Box b;
  b.text = text;
  b.type = type;
  b.buttons = ButtonsOf(type);
  b.focus = DefaultIndex(type, b.buttons.size());
  // With a caption: on a screen the window manager frames it with the title.
  b.self = CreateWindowExW((type & MB_TOPMOST) ? WS_EX_TOPMOST : 0, kBoxClassName, caption.c_str(), WS_POPUP | WS_CAPTION,
                           0, 0, 1, 1, top, nullptr, nullptr, nullptr);
  // Without a window, the answer is the default button's, as it is headless.
  if (!b.self) return b.buttons[b.focus].id;
  {
    std::lock_guard<std::mutex> g(HookLock());
    // From here on BoxProc finds the box and handles its messages.
    OpenBoxes().push_back(&b);
  }
  // Centred on the owner's window, else on the screen.
  const SIZE size = Layout(b);
  RECT around = widgets::ScreenRect();
  if (top) GetWindowRect(top, &around);
  const LONG x = (around.left + around.right - size.cx) / 2;
  const LONG y = (around.top + around.bottom - size.cy) / 2;
  const RECT r = widgets::KeepOnScreen(RECT{x, y, x + size.cx, y + size.cy});
  SetWindowPos(b.self, nullptr, r.left, r.top, size.cx, size.cy, SWP_SHOWWINDOW);
  // Modal: the owner takes no input while the box is open; the focus comes
  // back where it was.
  const HWND focusBefore = GetFocus();
  // Remembered so that an owner which was already disabled stays disabled afterwards.
  const bool ownerWasEnabled = top && IsWindowEnabled(top);
  if (ownerWasEnabled) EnableWindow(top, FALSE);
  SetFocus(b.self);

  widgets::ModalLoop([&] { return b.done || !IsWindow(b.self); }, nullptr, [&] {
    std::function<void(HWND)> observer;
    {
      std::lock_guard<std::mutex> g(HookLock());
      // Copied under the lock and called after it is released: an observer may call
      // MessageBoxButtonRect, which takes the same mutex and would deadlock.
      observer = BoxObserver();
    }
    if (!observer) return false;
    observer(b.self);
    return true;
  });
  if (!b.done) Answer(b, CloseAnswer(b.buttons));  // destroyed with its owner, or WM_QUIT

  {
    std::lock_guard<std::mutex> g(HookLock());
    auto& open = OpenBoxes();
    // Unlisted before DestroyWindow, so the messages of the destruction no longer reach b.
    open.erase(std::remove(open.begin(), open.end(), &b), open.end());
  }
  // Enabled before the box is destroyed, since a disabled window cannot take the activation back.
  // The owner may have gone during the loop, hence IsWindow.
  if (ownerWasEnabled && IsWindow(top)) EnableWindow(top, TRUE);
  if (IsWindow(b.self)) DestroyWindow(b.self);
  if (focusBefore && IsWindow(focusBefore)) SetFocus(focusBefore);
  return b.answer;
}

}  // namespace

namespace test {

// An empty function removes the hook, and MessageBoxW goes back to its other ways of answering.
void SetMessageBoxAnswer(MessageBoxAnswer answer) {
  std::lock_guard<std::mutex> g(HookLock());
  Hook() = std::move(answer);
}

// When on, MessageBoxW opens a real box even if there is no screen.
void UseMessageBoxWindows(bool on) { g_useBoxWindows = on; }

void SetMessageBoxObserver(std::function<void(HWND)> observer) {
  std::lock_guard<std::mutex> g(HookLock());
  BoxObserver() = std::move(observer);
}

// The text of the latest call, cut to kMaxText, however that call was answered.
std::wstring LastMessageBoxText() {
  std::lock_guard<std::mutex> g(HookLock());
  return LastText();
}

// The rectangle is in the box's client coordinates. False for a box that is not open or an index
// out of range; rect may be null to ask only whether the button exists.
bool MessageBoxButtonRect(HWND box, int index, RECT* rect) {
  std::lock_guard<std::mutex> g(HookLock());
  for (Box* b : OpenBoxes())
    if (b->self == box && index >= 0 && index < static_cast<int>(b->buttonRects.size())) {
      if (rect) *rect = b->buttonRects[index];
      return true;
    }
  return false;
}

}  // namespace test
}  // namespace ui
}  // namespace platform

using namespace platform::ui;

// Tries the hook first, then a real box, and last the default answer: headless, MB_YESNO with
// MB_DEFBUTTON2 returns IDNO. A null caption becomes "Error".
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  const std::wstring body = widgets::BoundedText(text, kMaxText);
  const std::wstring title = caption ? widgets::BoundedText(caption, kMaxText) : std::wstring(L"Error");
  test::MessageBoxAnswer hook;
  {
    std::lock_guard<std::mutex> g(HookLock());
    LastText() = body;
    // Copied so that it runs without the lock; a hook may then read LastMessageBoxText or open
    // another message box.
    hook = Hook();
  }
  if (hook) return hook(body, title, type);
  if (g_useBoxWindows.load() || screen::OnScreen()) return RunBox(owner, body, title, type);
  const std::vector<ButtonKind> buttons = ButtonsOf(type);
  return buttons[DefaultIndex(type, buttons.size())].id;
}
