// The tooltip control (class "tooltips_class32"): tools are windows or
// rectangles of windows with a text; when the mouse rests over a tool for the
// initial delay a small yellow pop-up near the cursor shows the text, until
// the mouse leaves the tool, a button is pressed, or the pop-up's time is up.
// All waiting is on the library's timers (the process tick).
#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <vector>

#include "platform/ui/tooltipwatch.h"
#include "platform/ui/ui.h"
#include "platform/ui/widgets.h"

namespace platform {
namespace ui {
namespace {

// Decides from relayed mouse messages and three timers when a tip window appears and goes away.
// Each tooltip window owns a Tip, created at WM_NCCREATE, reached through GWLP_USERDATA and
// deleted at WM_NCDESTROY. Relay finds the tool under the mouse and starts the initial timer;
// OnTimer then calls Show, which sizes the window and starts the auto-pop timer, while the leave
// timer polls the cursor. Leave returns to the state without a current tool. Mouse messages arrive
// as TTM_RELAYEVENT, sent by the window watcher for TTF_SUBCLASS tools or by other callers.
constexpr UINT_PTR kInitialTimer = 1;
constexpr UINT_PTR kAutoPopTimer = 2;
constexpr UINT_PTR kLeaveTimer = 3;
constexpr UINT kInitialDelay = 500;
constexpr UINT kAutoPopDelay = 5000;
constexpr UINT kLeavePoll = 100;
constexpr size_t kMaxTools = 1024;
constexpr size_t kMaxTipText = 1024;
constexpr int kPadding = 3;
constexpr int kCursorHeight = 20;  // the tip goes below the cursor's picture
constexpr COLORREF kTipBackground = RGB(255, 255, 225);
constexpr COLORREF kTipFrame = RGB(118, 118, 118);
constexpr COLORREF kTipText = RGB(0, 0, 0);

// A tool is identified by hwnd and id together; TTM_ADDTOOLW refuses a second tool with the same
// pair.
struct Tool {
  UINT flags = 0;
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  // In client coordinates of hwnd; not looked at when TTF_IDISHWND is set, as the whole client
  // area counts then.
  RECT rect{0, 0, 0, 0};
  std::wstring text;
};

// The window whose mouse messages concern the tool: with TTF_IDISHWND the id itself is that
// window's handle, and hwnd is just part of the key.
HWND WindowOf(const Tool& t) { return (t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.id) : t.hwnd; }

// The current tool is kept by its key rather than by pointer, because adding or erasing tools can
// move the elements of the vector.
struct Tip {
  HWND self = nullptr;
  std::vector<Tool> tools;
  bool active = true;
  bool hasCurrent = false;
  HWND currentHwnd = nullptr;  // the tool under the mouse: its hwnd and id
  UINT_PTR currentId = 0;
  // Starts far off any screen. Relay compares with it so that a repeated WM_MOUSEMOVE at the same
  // point does not restart the initial delay.
  POINT lastMove{-1000000, -1000000};
  bool shown = false;
  bool suppressed = false;  // after a click or the time up, until the mouse leaves the tool
  UINT initial = kInitialDelay;
  UINT autoPop = kAutoPopDelay;
};

// Null before WM_NCCREATE has stored the Tip and after WM_NCDESTROY has cleared it; TooltipProc
// passes messages to DefWindowProcW then.
Tip* TipOf(HWND hwnd) { return reinterpret_cast<Tip*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

// Accepts shorter records that end before lParam, since the fields read here all lie in front of
// it, and records up to 64 bytes longer than ours.
bool InfoSizeOk(const TOOLINFOW* ti) {
  return ti && ti->cbSize >= offsetof(TOOLINFOW, lParam) && ti->cbSize <= sizeof(TOOLINFOW) + 64;
}

// The pointer is good only until the tools vector changes.
Tool* Find(Tip& tip, HWND hwnd, UINT_PTR id) {
  for (Tool& t : tip.tools)
    if (t.hwnd == hwnd && t.id == id) return &t;
  return nullptr;
}

Tool* Current(Tip& tip) { return tip.hasCurrent ? Find(tip, tip.currentHwnd, tip.currentId) : nullptr; }

// A missing text or the callback marker gives an empty string, and Show does not open a tip for an
// empty text.
std::wstring TextOf(const TOOLINFOW* ti) {
  if (!ti->lpszText || ti->lpszText == LPSTR_TEXTCALLBACKW_VALUE()) return std::wstring();
  return widgets::BoundedText(ti->lpszText, kMaxTipText);
}

// Whether a point of `window`'s client area is in the tool.
bool Contains(const Tool& t, HWND window, POINT p) {
  if (WindowOf(t) != window) return false;
  if (t.flags & TTF_IDISHWND) {
    RECT rc{};
    GetClientRect(window, &rc);
    return PtInRect(&rc, p) != FALSE;
  }
  return PtInRect(&t.rect, p) != FALSE;
}

// Keeps the current tool and the suppressed flag, so the caller decides whether the tip may come
// back while the mouse stays on the tool.
void Hide(Tip& tip) {
  KillTimer(tip.self, kAutoPopTimer);
  if (tip.shown) ShowWindow(tip.self, SW_HIDE);
  tip.shown = false;
}

// Clearing suppressed here is what lets a tool show its tip again after a click or a timeout, once
// the mouse has left it and come back.
void Leave(Tip& tip) {
  KillTimer(tip.self, kInitialTimer);
  KillTimer(tip.self, kLeaveTimer);
  Hide(tip);
  tip.hasCurrent = false;
  tip.suppressed = false;
}

// Whether the cursor is still over the current tool.
bool CursorOverCurrent(Tip& tip) {
  Tool* t = Current(tip);
  if (!t) return false;
  POINT p{};
  GetCursorPos(&p);
  const HWND window = WindowOf(*t);
  // Another window covering the tool at this point counts as having left it, even when the cursor
  // is inside the tool's rectangle.
  if (WindowFromPoint(p) != window) return false;
  ScreenToClient(window, &p);
  return Contains(*t, window, p);
}

void Show(Tip& tip) {
  Tool* t = Current(tip);
  if (!t || t->text.empty() || !tip.active) return;
  // Paint uses the same format, so the measured size fits the drawn text.
  const UINT format = DT_LEFT | ((GetWindowLongPtrW(tip.self, GWL_STYLE) & TTS_NOPREFIX) ? DT_NOPREFIX : 0);
  const SIZE s = widgets::MeasureText(tip.self, t->text, format);
  // A text of 50 x 13 gives a window of 58 x 19: 3 pixels of padding on each side, and 2 more in
  // width because Paint starts the text one pixel further in.
  const LONG w = s.cx + 2 * kPadding + 2, h = s.cy + 2 * kPadding;
  POINT c{};
  GetCursorPos(&c);
  const RECT screen = widgets::ScreenRect();
  LONG y = c.y + kCursorHeight;
  // With a screen bottom of 768, a cursor at y = 755 and h = 19, the first y is 775 and does not
  // fit, so the tip goes to 734 and ends 2 pixels above the cursor.
  if (y + h > screen.bottom) y = c.y - h - 2;  // above the cursor rather than over it
  const RECT r = widgets::KeepOnScreen(RECT{c.x, y, c.x + w, y + h});
  SetWindowPos(tip.self, nullptr, r.left, r.top, w, h, SWP_NOACTIVATE);
  InvalidateRect(tip.self, nullptr, TRUE);
  ShowWindow(tip.self, SW_SHOWNA);
  tip.shown = true;
  // Setting the timer again restarts its period, so a text update while the tip is shown gives it
  // the full time anew.
  SetTimer(tip.self, kAutoPopTimer, tip.autoPop, nullptr);
}

// The point in m.lParam is in client coordinates of m.hwnd, which is why Contains first checks
// that the tool belongs to that window.
void Relay(Tip& tip, const MSG& m) {
  switch (m.message) {
    case WM_MOUSEMOVE: {
      const POINT p{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
      const Tool* over = nullptr;
      // The loop does not stop at the first hit: where tools overlap, the one added last wins.
      for (const Tool& t : tip.tools)
        if (Contains(t, m.hwnd, p)) over = &t;
      if (!over) {
        // A move over some other window does not end the current tool here; the leave timer
        // notices that the cursor has gone.
        if (const Tool* cur = Current(tip); cur && WindowOf(*cur) == m.hwnd) Leave(tip);
        return;
      }
      const bool same = tip.hasCurrent && tip.currentHwnd == over->hwnd && tip.currentId == over->id;
      if (!same) {
        // Stops the old tool's timers and hides its tip before the new key is stored; afterwards
        // it would wipe out the new state.
        Leave(tip);
        tip.hasCurrent = true;
        tip.currentHwnd = over->hwnd;
        tip.currentId = over->id;
        SetTimer(tip.self, kLeaveTimer, kLeavePoll, nullptr);
      }
      const bool moved = !same || p.x != tip.lastMove.x || p.y != tip.lastMove.y;
      tip.lastMove = p;
      // The mouse must rest for the initial delay: each move starts it again.
      if (moved && !tip.shown && !tip.suppressed && tip.active) SetTimer(tip.self, kInitialTimer, tip.initial, nullptr);
      return;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      if (!tip.hasCurrent) return;
      // The tool stays current with suppressed set, so further moves inside it do not start the
      // delay again.
      KillTimer(tip.self, kInitialTimer);
      Hide(tip);
      tip.suppressed = true;
      return;
    case WM_MOUSELEAVE:
      if (const Tool* cur = Current(tip); cur && WindowOf(*cur) == m.hwnd) Leave(tip);
      return;
    default:
      return;
  }
}

void OnTimer(Tip& tip, UINT_PTR id) {
  switch (id) {
    case kInitialTimer:
      // Window timers repeat until killed, and this one is wanted once per rest of the mouse.
      KillTimer(tip.self, kInitialTimer);
      // The cursor may have gone elsewhere during the delay without a message being relayed, so
      // its place is checked again.
      if (!tip.suppressed && CursorOverCurrent(tip)) Show(tip);
      return;
    case kAutoPopTimer:
      Hide(tip);
      tip.suppressed = true;
      return;
    case kLeaveTimer:
      // Keeps polling as long as a tool is current, whether or not its tip is shown; Leave stops
      // it.
      if (!CursorOverCurrent(tip)) Leave(tip);
      return;
    default:
      return;
  }
}

// Leaves the tool first if it is current, then erases it, and ends the watch on its window only
// when no other TTF_SUBCLASS tool needs it. With two rectangle tools on one window, removing the
// first keeps the watch.
void RemoveTool(Tip& tip, HWND hwnd, UINT_PTR id) {
  auto it = std::find_if(tip.tools.begin(), tip.tools.end(),
                         [&](const Tool& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == tip.tools.end()) return;
  if (tip.hasCurrent && tip.currentHwnd == hwnd && tip.currentId == id) Leave(tip);
  // Window and flags are read before the erase, which makes the iterator invalid.
  const HWND window = WindowOf(*it);
  const bool subclassed = (it->flags & TTF_SUBCLASS) != 0;
  tip.tools.erase(it);
  const bool stillWatched = std::any_of(tip.tools.begin(), tip.tools.end(), [&](const Tool& t) {
    return (t.flags & TTF_SUBCLASS) && WindowOf(t) == window;
  });
  if (subclassed && !stillWatched) UnwatchToolWindow(window, tip.self);
}

void Paint(HWND hwnd, Tip& tip) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  RECT rc{};
  GetClientRect(hwnd, &rc);
  widgets::Fill(dc, rc, kTipBackground);
  widgets::Frame(dc, rc, kTipFrame);
  if (Tool* t = Current(tip)) {
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kTipText);
    RECT tr{rc.left + kPadding + 1, rc.top + kPadding, rc.right - kPadding, rc.bottom - kPadding};
    const UINT format = DT_LEFT | ((GetWindowLongPtrW(hwnd, GWL_STYLE) & TTS_NOPREFIX) ? DT_NOPREFIX : 0);
    DrawTextW(dc, t->text.c_str(), static_cast<int>(t->text.size()), &tr, format);
    // The stock font is taken out of the DC again before EndPaint ends its use.
    SelectObject(dc, old);
  }
  EndPaint(hwnd, &ps);
}

LRESULT TooltipProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* tip = new Tip;
    tip->self = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tip));
    // A tip is a topmost tool window, never framed or given the focus.
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, GetWindowLongPtrW(hwnd, GWL_EXSTYLE) | WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
    return TRUE;
  }
  Tip* tip = TipOf(hwnd);
  if (!tip) return DefWindowProcW(hwnd, message, wParam, lParam);
  // Meaningful only for the messages that carry a tool record; those handlers call InfoSizeOk
  // before reading any field.
  const auto* ti = reinterpret_cast<const TOOLINFOW*>(lParam);
  switch (message) {
    case WM_NCDESTROY: {
      std::vector<HWND> watched;
      // A window with several tools is listed more than once; the repeated call finds this tooltip
      // already removed and changes nothing.
      for (const Tool& t : tip->tools)
        if (t.flags & TTF_SUBCLASS) watched.push_back(WindowOf(t));
      for (HWND w : watched) UnwatchToolWindow(w, hwnd);
      // Cleared before the delete, so that a later message finds no Tip instead of a dangling
      // pointer.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      delete tip;
      return 0;
    }
    case WM_PAINT:
      Paint(hwnd, *tip);
      return 0;
    case WM_ERASEBKGND:
      // Reports the background as erased, because Paint fills the whole client area itself.
      return 1;
    case WM_NCHITTEST:
      // Mouse input is meant for the window beneath, so the tip does not act as a target of its
      // own.
      return HTTRANSPARENT;
    case WM_TIMER:
      OnTimer(*tip, wParam);
      return 0;
    case TTM_ADDTOOLW: {
      if (!InfoSizeOk(ti) || tip->tools.size() >= kMaxTools || Find(*tip, ti->hwnd, ti->uId)) return FALSE;
      Tool t;
      t.flags = ti->uFlags;
      t.hwnd = ti->hwnd;
      t.id = ti->uId;
      t.rect = ti->rect;
      t.text = TextOf(ti);
      if (!IsWindow(WindowOf(t))) return FALSE;
      tip->tools.push_back(t);
      if (t.flags & TTF_SUBCLASS) WatchToolWindow(WindowOf(t), hwnd);
      return TRUE;
    }
    case TTM_DELTOOLW:
      if (InfoSizeOk(ti)) RemoveTool(*tip, ti->hwnd, ti->uId);
      return 0;
    case TTM_UPDATETIPTEXTW:
      if (!InfoSizeOk(ti)) return 0;
      if (Tool* t = Find(*tip, ti->hwnd, ti->uId)) {
        t->text = TextOf(ti);
        // Both pointers come from Find on the same unchanged vector, so comparing addresses
        // compares tools.
        if (tip->shown && Current(*tip) == t) {
          if (t->text.empty()) {
            Hide(*tip);
          } else {
            Show(*tip);
          }
        }
      }
      return 0;
    case TTM_GETTEXTW: {
      // wParam: the room at lpszText in characters; an unknown tool gives
      // an empty text.
      if (!InfoSizeOk(ti) || ti->lpszText == nullptr || wParam == 0) return 0;
      const Tool* t = Find(*tip, ti->hwnd, ti->uId);
      // One place is kept for the terminator: with wParam 10 and a text of 25 characters, 9 are
      // copied and the terminator goes to index 9.
      const size_t n = t ? std::min(t->text.size(), static_cast<size_t>(wParam) - 1) : 0;
      if (n != 0) std::wmemcpy(ti->lpszText, t->text.data(), n);
      ti->lpszText[n] = L'\0';
      return 0;
    }
    case TTM_NEWTOOLRECTW:
      if (!InfoSizeOk(ti)) return 0;
      // A shown tip is not moved; if the cursor is outside the new rectangle, the next leave poll
      // hides it.
      if (Tool* t = Find(*tip, ti->hwnd, ti->uId)) t->rect = ti->rect;
      return 0;
    case TTM_ACTIVATE:
      tip->active = wParam != 0;
      // While inactive, moves still track the current tool, but the initial timer is not started.
      if (!tip->active) Leave(*tip);
      return 0;
    case TTM_POP:
      // Does not suppress, so the next real move over the tool starts the initial delay again.
      Hide(*tip);
      return 0;
    case TTM_GETTOOLCOUNT:
      return static_cast<LRESULT>(tip->tools.size());
    case TTM_SETDELAYTIME: {
      // The low word is read as signed: -1 restores the default, and 32767 ms is the longest
      // delay. A new value takes effect when the timer is next set.
      const int value = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam)));
      if (wParam == TTDT_AUTOMATIC) {
        tip->initial = value < 0 ? kInitialDelay : static_cast<UINT>(value);
        // An automatic value of 300 gives 300 ms before the tip and 3000 ms of showing it.
        tip->autoPop = value < 0 ? kAutoPopDelay : static_cast<UINT>(value) * 10;
      } else if (wParam == TTDT_INITIAL) {
        tip->initial = value < 0 ? kInitialDelay : static_cast<UINT>(value);
      } else if (wParam == TTDT_AUTOPOP) {
        tip->autoPop = value < 0 ? kAutoPopDelay : static_cast<UINT>(value);
      }
      return 0;
    }
    case TTM_RELAYEVENT:
      if (const MSG* m = reinterpret_cast<const MSG*>(lParam)) Relay(*tip, *m);
      return 0;
    case kToolWindowGone: {
      const HWND gone = reinterpret_cast<HWND>(wParam);
      // The keys are collected first because RemoveTool erases from the vector this loop walks.
      std::vector<std::pair<HWND, UINT_PTR>> doomed;
      for (const Tool& t : tip->tools)
        if (WindowOf(t) == gone || t.hwnd == gone) doomed.emplace_back(t.hwnd, t.id);
      for (const auto& d : doomed) RemoveTool(*tip, d.first, d.second);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// The class is there from the library's start, as a system class is.
const bool g_registered = [] {
  widgets::RegisterWidgetClass(TOOLTIPS_CLASSW, TooltipProc, 0, false);
  return true;
}();

}  // namespace
}  // namespace ui
}  // namespace platform
