// Window classes, creation and destruction, and the per-window values.
#include <algorithm>
#include <cwchar>

#include "platform/ui/state.h"
#include "platform/ui/winuser.h"
#include "platform/ui/x11/backend.h"
#include "platform/win32/text.h"

namespace platform {
namespace ui {
namespace {

// Keeps the process's window classes and windows in one shared State, which is read and changed
// only under StateLock. Creation copies the class record into a new window, links it to its parent
// or to the top-level list, and then sends the creation messages; destruction marks a whole
// subtree, sends the farewell messages and only then removes the windows. Messages go out after
// the lock is released, because window procedures call back into these functions and the mutex is
// not recursive. After such a send, a handle has to be looked up again, since the procedure may
// have destroyed the window.
constexpr size_t kMaxNameLength = 255;
constexpr size_t kMaxWindowText = 65535;

std::wstring BoundedText(LPCWSTR text, size_t cap) {
  if (!text) return std::wstring();
  size_t n = 0;
  while (n < cap && text[n]) ++n;
  return std::wstring(text, n);
}

// Prefers a class of the same instance and falls back to a global one of any instance. The result
// points into s.classes, so the caller must hold StateLock and must not use it after the list
// changes.
ClassRecord* FindClass(HINSTANCE instance, std::wstring_view name) {
  State& s = S();
  for (ClassRecord& c : s.classes)
    if (c.instance == instance && EqualsFoldAZ(c.name, name)) return &c;
  for (ClassRecord& c : s.classes)
    if ((c.style & CS_GLOBALCLASS) && EqualsFoldAZ(c.name, name)) return &c;
  return nullptr;
}

// Lists parents before their children. Setting `destroying` before the descent keeps a window from
// being listed twice and makes a nested DestroyWindow on it fail.
void CollectSubtree(HWND h, std::vector<HWND>* out) {
  Window* w = W(h);
  if (!w || w->destroying) return;
  w->destroying = true;
  out->push_back(h);
  for (HWND ch : w->children) CollectSubtree(ch, out);
}

}  // namespace
}  // namespace ui
}  // namespace platform

using namespace platform::ui;

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName)) return 0;
  // Reads one character past the limit, so that a name of 256 or more is seen as too long and
  // refused instead of being cut to a different, valid name.
  const std::wstring name = BoundedText(wc->lpszClassName, kMaxNameLength + 1);
  if (name.empty() || name.size() > kMaxNameLength) return 0;
  std::lock_guard<std::mutex> g(StateLock());
  State& s = S();
  // Instances A and B may both hold a plain class "list", but once either of the two is global the
  // second registration fails.
  for (const ClassRecord& c : s.classes)
    if (platform::EqualsFoldAZ(c.name, name) && (c.instance == wc->hInstance || ((c.style | wc->style) & CS_GLOBALCLASS)))
      return 0;
  // Atoms are not reused after UnregisterClassW, so a window's atom can't come to mean a later
  // class; the supply ends at 0xFFFE.
  if (s.nextAtom == 0xFFFF) return 0;
  ClassRecord c;
  c.name = name;
  c.instance = wc->hInstance;
  c.style = wc->style;
  c.proc = wc->lpfnWndProc;
  c.cursor = wc->hCursor;
  c.background = wc->hbrBackground;
  c.atom = s.nextAtom++;
  s.classes.push_back(c);
  return c.atom;
}

BOOL GetClassInfoW(HINSTANCE instance, LPCWSTR className, WNDCLASSW* wc) {
  if (!className || IS_INTRESOURCE(className) || !wc) return FALSE;
  std::lock_guard<std::mutex> g(StateLock());
  const ClassRecord* c = FindClass(instance, BoundedText(className, kMaxNameLength + 1));
  if (!c) return FALSE;
  *wc = WNDCLASSW{};
  wc->style = c->style;
  wc->lpfnWndProc = c->proc;
  wc->hInstance = c->instance;
  wc->hCursor = c->cursor;
  wc->hbrBackground = c->background;
  // Hands back the caller's own pointer, as the record's string may go away once the lock is
  // released.
  wc->lpszClassName = className;
  return TRUE;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
  if (!className || IS_INTRESOURCE(className)) return FALSE;
  const std::wstring name = BoundedText(className, kMaxNameLength + 1);
  std::lock_guard<std::mutex> g(StateLock());
  State& s = S();
  // Needs the exact instance, without FindClass's fallback to global classes, so a global class is
  // removed only through the instance that registered it.
  auto it = std::find_if(s.classes.begin(), s.classes.end(), [&](const ClassRecord& c) {
    return c.instance == instance && platform::EqualsFoldAZ(c.name, name);
  });
  if (it == s.classes.end()) return FALSE;
  bool inUse = false;
  // Windows hold a copy of their class, so use is found by comparing atoms.
  s.windows.ForEach([&](uintptr_t, const Window& w) {
    if (!w.desktop && w.cls.atom == it->atom) inUse = true;
  });
  if (inUse) return FALSE;
  s.classes.erase(it);
  return TRUE;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
  if (!className || IS_INTRESOURCE(className)) return nullptr;
  const std::shared_ptr<Queue> queue = CurrentQueue();
  // The first top-level window decides whether windows go to a display.
  if (!(style & WS_CHILD)) x11::Enabled();
  HWND hwnd = nullptr;
  {
    std::lock_guard<std::mutex> g(StateLock());
    State& s = S();
    const ClassRecord* cls = FindClass(instance, BoundedText(className, kMaxNameLength + 1));
    if (!cls) return nullptr;
    const bool child = (style & WS_CHILD) != 0;
    Window* p = parent ? W(parent) : nullptr;
    // A parent must be alive and not on its way out, or the new window would miss the subtree
    // already collected for destruction. The desktop is accepted for a top-level window, which
    // then gets no owner, but not for a child.
    if (parent && (!p || p->destroying)) return nullptr;
    if (child && (!p || p->desktop)) return nullptr;
    auto w = std::make_unique<Window>();
    w->cls = *cls;
    w->proc = cls->proc;
    w->text = BoundedText(windowName, kMaxWindowText);
    // WS_VISIBLE is held back until ShowWindow at the end, so the window isn't shown before its
    // procedure has handled creation and its first size.
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    w->id = child ? static_cast<int>(reinterpret_cast<uintptr_t>(menu)) : 0;
    // Only x is tested: with CW_USEDEFAULT there, y is ignored as well.
    const bool placeByScreen = !child && x == CW_USEDEFAULT;
    const int32_t l = placeByScreen ? 0 : ClampCoord(x), t = placeByScreen ? 0 : ClampCoord(y);
    // The sum is made in 64 bits so that it can't overflow before clamping. A negative size counts
    // as 0: x 10 with width -5 gives left and right 10.
    w->rect = RECT{l, t, ClampCoord(int64_t{l} + std::max(0, width)), ClampCoord(int64_t{t} + std::max(0, height))};
    w->placeByScreen = placeByScreen;
    w->queue = queue;
    w->thread = queue->thread;
    if (child) {
      w->parent = parent;
    } else {
      // Owned by the top-level window of the one given, as a child window
      // owns nothing.
      if (p && !p->desktop) w->owner = TopLevelOf(p)->self;
      w->surface = std::make_shared<Surface>();
      const RECT cr = ClientRectOf(*w);
      // Runs before the window enters any list, so a surface that can't be made leaves nothing to
      // undo.
      if (!w->surface->Reset(cr.right, cr.bottom)) return nullptr;
    }
    // The handle exists only after Add has taken ownership, so the raw pointer is kept to fill in
    // `self`.
    Window* raw = w.get();
    hwnd = reinterpret_cast<HWND>(s.windows.Add(std::move(w)));
    raw->self = hwnd;
    if (child) {
      p->children.push_back(hwnd);
    } else {
      s.topLevels.push_back(hwnd);
      x11::Created(*raw);
    }
  }
  CREATESTRUCTW cs{};
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  cs.cx = width;
  cs.cy = height;
  cs.x = x;
  cs.y = y;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;
  // A refused WM_NCCREATE skips WM_CREATE. Either refusal goes through DestroyWindow, so the
  // procedure still gets WM_DESTROY and WM_NCDESTROY and can free what it had set up.
  if (!SendMessageW(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      SendMessageW(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (!IsWindow(hwnd)) return nullptr;
  RECT rc{};
  GetClientRect(hwnd, &rc);
  SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(rc.right, rc.bottom));
  RECT at{};
  GetWindowRect(hwnd, &at);  // where the screen put it, for a window left to it
  const bool topLevel = !(style & WS_CHILD);
  // A top-level window reports its real position, since x may be CW_USEDEFAULT; a child reports
  // the values given.
  SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(topLevel ? at.left : x, topLevel ? at.top : y));
  if ((style & WS_VISIBLE) && IsWindow(hwnd)) ShowWindow(hwnd, SW_SHOW);
  return IsWindow(hwnd) ? hwnd : nullptr;
}

// Works in three steps: collect and mark under the lock, send messages without it, then remove
// under the lock again. The handles stay valid throughout the messages.
BOOL DestroyWindow(HWND hwnd) {
  std::vector<HWND> doomed;
  HWND hadCapture = nullptr;
  HWND refocus = nullptr;
  {
    std::lock_guard<std::mutex> g(StateLock());
    State& s = S();
    Window* w = W(hwnd);
    if (!w || w->desktop || w->destroying) return FALSE;
    if (w->thread != CurrentThreadId()) {
      // The queue's lock is taken inside StateLock; code needing both must keep that order. Once
      // the owner thread's queue is no longer alive, any thread may destroy the window.
      std::lock_guard<std::mutex> qg(w->queue->lock);
      if (w->queue->alive) return FALSE;  // only the owner thread destroys its windows
    }
    // Owned top-level windows go first, then the window and its children.
    std::vector<HWND> owned;
    for (HWND t : s.topLevels) {
      Window* tw = W(t);
      if (tw && tw->owner == hwnd) owned.push_back(t);
    }
    // Asked before the marking and before the loop below clears s.focus.
    if (!w->parent) refocus = FocusAfterLosing(*w);
    for (HWND o : owned) CollectSubtree(o, &doomed);
    CollectSubtree(hwnd, &doomed);
    if (w->parent && VisibleChain(*w)) {
      Window* p = W(w->parent);
      if (p) AddUpdate(*p, Region(w->rect), true);
    }
    for (HWND d : doomed) {
      if (s.capture == d) {
        s.capture = nullptr;
        hadCapture = d;
        x11::CaptureTo(nullptr);
      }
      if (s.focus == d) s.focus = nullptr;
      if (s.leaveTracked == d) s.leaveTracked = nullptr;
    }
  }
  if (hadCapture) SendMessageW(hadCapture, WM_CAPTURECHANGED, 0, 0);
  // For a window W with child C and an owned window O, the list is O, W, C. WM_DESTROY follows
  // that order and WM_NCDESTROY the reverse, so a child gets its last message before its parent.
  for (HWND d : doomed) SendMessageW(d, WM_DESTROY, 0, 0);
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) SendMessageW(*it, WM_NCDESTROY, 0, 0);
  // Declared outside the locked block so that the Window objects are freed after the lock is
  // released.
  std::vector<std::unique_ptr<Window>> dead;
  {
    std::lock_guard<std::mutex> g(StateLock());
    State& s = S();
    for (HWND d : doomed) {
      s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(), [&](const Timer& t) { return t.hwnd == d; }),
                     s.timers.end());
      Window* w = W(d);
      if (!w) continue;
      x11::Destroyed(*w);
      if (Window* p = W(w->parent)) {
        p->children.erase(std::remove(p->children.begin(), p->children.end(), d), p->children.end());
      }
      s.topLevels.erase(std::remove(s.topLevels.begin(), s.topLevels.end(), d), s.topLevels.end());
      // Cleared a second time because a procedure may have set capture, focus or tracking again
      // during the messages above.
      if (s.capture == d) s.capture = nullptr;
      if (s.focus == d) s.focus = nullptr;
      if (s.leaveTracked == d) s.leaveTracked = nullptr;
      dead.push_back(s.windows.Remove(H(d)));
    }
  }
  // The messages may have destroyed this window too, hence the check.
  if (refocus && IsWindow(refocus)) SetFocus(refocus);
  return TRUE;
}

// Stays true during WM_DESTROY and WM_NCDESTROY, as the window leaves the table only afterwards.
BOOL IsWindow(HWND hwnd) {
  std::lock_guard<std::mutex> g(StateLock());
  Window* w = W(hwnd);
  return w != nullptr;
}

// Gives a child's parent, or a top-level window's owner, which may be null.
HWND GetParent(HWND hwnd) {
  std::lock_guard<std::mutex> g(StateLock());
  Window* w = W(hwnd);
  if (!w) return nullptr;
  return w->parent ? w->parent : w->owner;
}

HWND GetDesktopWindow() {
  std::lock_guard<std::mutex> g(StateLock());
  return S().desktop;
}

HWND GetDlgItem(HWND parent, int id) {
  std::lock_guard<std::mutex> g(StateLock());
  Window* p = W(parent);
  if (!p) return nullptr;
  // Looks at direct children only; among equal ids the first one created wins.
  for (HWND ch : p->children) {
    Window* c = W(ch);
    if (c && c->id == id) return ch;
  }
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  std::lock_guard<std::mutex> g(StateLock());
  Window* w = W(hwnd);
  return w ? w->id : 0;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  std::lock_guard<std::mutex> g(StateLock());
  Window* w = W(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->cls.instance);
    case GWLP_ID: return w->id;
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
    case GWLP_USERDATA: return w->userData;
    default: return 0;
  }
}

// Returns the previous value, so 0 may mean either failure or an old value of 0. Style changes are
// only stored: nothing is shown, hidden or repainted here.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard<std::mutex> g(StateLock());
  Window* w = W(hwnd);
  if (!w || w->desktop) return 0;
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      // Affects this window alone, not its class. The old procedure is returned so that a
      // replacement can forward to it.
      w->proc = reinterpret_cast<WNDPROC>(value);
      break;
    case GWLP_ID:
      old = w->id;
      w->id = static_cast<int>(value);
      break;
    case GWL_STYLE:
      old = static_cast<LONG_PTR>(w->style);
      w->style = static_cast<DWORD>(value);
      break;
    case GWL_EXSTYLE:
      old = static_cast<LONG_PTR>(w->exStyle);
      w->exStyle = static_cast<DWORD>(value);
      break;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = value;
      break;
    default:
      return 0;
  }
  return old;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  std::lock_guard<std::mutex> g(StateLock());
  Window* w = W(hwnd);
  if (!w || w->desktop) return FALSE;
  // Null text empties the title, and longer text is cut at 65535 characters.
  w->text = BoundedText(text, kMaxWindowText);
  if (!w->parent) x11::Titled(*w);
  return TRUE;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int capacity) {
  if (!buffer || capacity <= 0) return 0;
  std::lock_guard<std::mutex> g(StateLock());
  Window* w = W(hwnd);
  if (!w) {
    buffer[0] = 0;
    return 0;
  }
  // The capacity includes the terminator: "Hello" into 4 gives "Hel" and returns 3.
  const size_t n = std::min(w->text.size(), static_cast<size_t>(capacity - 1));
  std::wmemcpy(buffer, w->text.data(), n);
  buffer[n] = 0;
  return static_cast<int>(n);
}

int GetWindowTextLengthW(HWND hwnd) {
  std::lock_guard<std::mutex> g(StateLock());
  Window* w = W(hwnd);
  return w ? static_cast<int>(w->text.size()) : 0;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  // The process id is the constant 1, written even when the window doesn't exist.
  if (processId) *processId = 1;
  std::lock_guard<std::mutex> g(StateLock());
  Window* w = W(hwnd);
  return w ? w->thread : 0;
}
