// Sending, posting, retrieving and dispatching messages.
#include <algorithm>
#include <chrono>

#include "platform/ui/screen_route.h"
#include "platform/ui/state.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"
#include "platform/ui/x11/backend.h"
#include "platform/win32/text.h"
#include "platform/win32/tick.h"

namespace platform {
namespace ui {
namespace {

bool InRange(UINT message, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (message >= lo && message <= hi); }

bool FindPaint(HWND h, HWND filter, HWND* out) {
  Window* w = W(h);
  if (!w) return false;
  if ((!filter || filter == h) && !w->update.IsEmpty() && VisibleChain(*w)) {
    *out = h;
    return true;
  }
  for (HWND ch : w->children)
    if (FindPaint(ch, filter, out)) return true;
  return false;
}

// Keys from the display wait in the queue in their place: whatever came
// before one (a click that moves the focus, the display's focus messages)
// runs first. A key at the head of the queue goes to the focus window as
// its key message (or to the focus window's thread); without a focus
// window, to the window the display gave it to.
constexpr int kMaxKeysAtOnce = 64;
void ResolveScreenKeys(const std::shared_ptr<Queue>& q) {
  for (int n = 0; n < kMaxKeysAtOnce; ++n) {
    MSG key{};
    {
      std::lock_guard<std::mutex> g(q->lock);
      if (q->posted.empty() || q->posted.front().message != kScreenKey) return;
      key = q->posted.front();
      q->posted.pop_front();
    }
    std::shared_ptr<Queue> to;
    MSG resolved = key;
    resolved.message = static_cast<UINT>(key.wParam >> 32);
    resolved.wParam = static_cast<uint32_t>(key.wParam);
    {
      std::lock_guard<std::mutex> g(StateLock());
      HWND target = S().focus;
      Window* w = W(target);
      if (!w) {
        target = key.hwnd;
        w = W(target);
      }
      if (!w) continue;  // its window went: the key is dropped
      resolved.hwnd = target;
      to = w->queue;
    }
    if (to != q) {
      PostTo(to, resolved);
      continue;
    }
    // Back at the head, where it was: it is the next message.
    std::lock_guard<std::mutex> g(q->lock);
    q->posted.push_front(resolved);
    return;
  }
}

// Looks for the next message of the calling thread, in the order: posted
// messages, the quit request, painting, timers.
bool Retrieve(const std::shared_ptr<Queue>& q, MSG* msg, HWND filter, UINT lo, UINT hi, bool remove) {
  RunIncomingSends(q);
  ResolveScreenKeys(q);
  const DWORD now = GetTickCount();
  {
    std::lock_guard<std::mutex> g(q->lock);
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
      if (it->message == kScreenKey) continue;  // waits until what came before it ran
      if ((filter && it->hwnd != filter) || !InRange(it->message, lo, hi)) continue;
      *msg = *it;
      if (remove) q->posted.erase(it);
      return true;
    }
    if (q->quit) {
      *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, now, POINT{0, 0}};
      if (remove) q->quit = false;
      return true;
    }
  }
  std::lock_guard<std::mutex> g(StateLock());
  State& s = S();
  if (InRange(WM_PAINT, lo, hi)) {
    for (HWND t : s.topLevels) {
      Window* tw = W(t);
      if (!tw || tw->thread != q->thread) continue;
      HWND found = nullptr;
      if (FindPaint(t, filter, &found)) {
        *msg = MSG{found, WM_PAINT, 0, 0, now, s.cursorPos};
        return true;
      }
    }
  }
  if (InRange(WM_TIMER, lo, hi)) {
    for (Timer& t : s.timers) {
      if (t.thread != q->thread || (filter && t.hwnd != filter)) continue;
      if (!IsTimeElapsedAt(now, t.start, t.elapse)) continue;
      *msg = MSG{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), now, s.cursorPos};
      if (remove) t.start = now;
      return true;
    }
  }
  return false;
}

// The milliseconds until the first of this thread's timers falls due (0 when
// one is due), or kNoTimer when the thread has none.
constexpr DWORD kNoTimer = 0xFFFFFFFFu;
DWORD UntilFirstTimer(DWORD thread) {
  std::lock_guard<std::mutex> g(StateLock());
  const DWORD now = GetTickCount();
  DWORD first = kNoTimer;
  for (const Timer& t : S().timers) {
    if (t.thread != thread) continue;
    const DWORD passed = now - t.start;
    first = std::min(first, passed >= t.elapse ? 0 : t.elapse - passed);
  }
  return first;
}

// Waits until something arrives or the thread's first timer falls due.
// Posting, sending, invalidating and setting a timer wake the wait; the
// clock itself wakes nobody. While a test holds the clock frozen it moves
// only when the test says, so a thread with timers then looks again every
// few ms (and every 50 ms without).
void WaitForArrival(const std::shared_ptr<Queue>& q, uint64_t seen) {
  constexpr DWORD kIdleCheckMs = 1000;  // a last resort; nothing relies on it
  const DWORD first = UntilFirstTimer(q->thread);
  DWORD waitMs = 0;
  if (platform::testclock::IsFrozen())
    waitMs = first == kNoTimer ? 50 : 5;
  else
    waitMs = std::clamp<DWORD>(first, 1, kIdleCheckMs);
  std::unique_lock<std::mutex> g(q->lock);
  q->wake.wait_for(g, std::chrono::milliseconds(waitMs),
                   [&] { return q->arrivals != seen || !q->incoming.empty(); });
}

uint64_t Arrivals(const std::shared_ptr<Queue>& q) {
  std::lock_guard<std::mutex> g(q->lock);
  return q->arrivals;
}

}  // namespace
}  // namespace ui
}  // namespace platform

using namespace platform::ui;

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_ERASEBKGND: {
      HBRUSH brush = nullptr;
      {
        std::lock_guard<std::mutex> g(StateLock());
        Window* w = W(hwnd);
        if (w) brush = w->cls.background;
      }
      if (!brush) return 0;
      RECT rc{};
      GetClientRect(hwnd, &rc);
      FillRect(reinterpret_cast<HDC>(wParam), &rc, brush);
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_SETCURSOR: {
      HCURSOR cursor = nullptr;
      {
        std::lock_guard<std::mutex> g(StateLock());
        Window* w = W(hwnd);
        if (w) cursor = w->cls.cursor;
      }
      if (cursor) SetCursor(cursor);
      return 0;
    }
    default:
      return 0;
  }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, message, wParam, lParam) : DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Queue> target;
  {
    std::lock_guard<std::mutex> g(StateLock());
    Window* w = W(hwnd);
    if (!w || w->desktop) return 0;
    if (w->thread != CurrentThreadId()) target = w->queue;
  }
  if (!target) return CallProcedure(hwnd, message, wParam, lParam);
  const std::shared_ptr<Queue> me = CurrentQueue();
  auto sm = std::make_shared<SentMessage>();
  sm->hwnd = hwnd;
  sm->message = message;
  sm->wParam = wParam;
  sm->lParam = lParam;
  sm->sender = me;
  {
    std::lock_guard<std::mutex> g(target->lock);
    if (!target->alive) return 0;
    target->incoming.push_back(sm);
    ++target->arrivals;
    target->wake.notify_all();
  }
  // Messages sent to this thread meanwhile are served, so two threads that
  // send to each other cannot block each other.
  std::unique_lock<std::mutex> g(me->lock);
  while (!sm->done) {
    if (!me->incoming.empty()) {
      g.unlock();
      RunIncomingSends(me);
      g.lock();
      continue;
    }
    me->wake.wait(g);
  }
  return sm->result;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Queue> target;
  POINT pt{};
  {
    std::lock_guard<std::mutex> g(StateLock());
    Window* w = W(hwnd);
    if (!w || w->desktop) return FALSE;
    target = w->queue;
    pt = S().cursorPos;
  }
  return PostTo(target, MSG{hwnd, message, wParam, lParam, GetTickCount(), pt}) ? TRUE : FALSE;
}

void PostQuitMessage(int exitCode) {
  const std::shared_ptr<Queue> q = CurrentQueue();
  std::lock_guard<std::mutex> g(q->lock);
  q->quit = true;
  q->quitCode = exitCode;
  ++q->arrivals;
  q->wake.notify_all();
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) return -1;
  const std::shared_ptr<Queue> q = CurrentQueue();
  for (;;) {
    const uint64_t seen = Arrivals(q);
    if (Retrieve(q, msg, hwnd, filterMin, filterMax, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    WaitForArrival(q, seen);
  }
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove) {
  if (!msg) return FALSE;
  return Retrieve(CurrentQueue(), msg, hwnd, filterMin, filterMax, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL WaitMessage() {
  const std::shared_ptr<Queue> q = CurrentQueue();
  for (;;) {
    const uint64_t seen = Arrivals(q);
    bool sends = false;
    {
      std::lock_guard<std::mutex> g(q->lock);
      sends = !q->incoming.empty();
    }
    // Serving a message sent from another thread counts as something done.
    MSG msg{};
    if (Retrieve(q, &msg, nullptr, 0, 0, false) || sends) return TRUE;
    WaitForArrival(q, seen);
  }
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || msg->message != WM_KEYDOWN) return FALSE;
  if (msg->lParam & kScreenKeyHasChar) return FALSE;  // the screen posted its character
  const UINT vk = static_cast<UINT>(msg->wParam);
  wchar_t ch = 0;
  if (vk == VK_SPACE || vk == VK_RETURN || vk == VK_BACK || vk == VK_TAB || vk == VK_ESCAPE) {
    ch = static_cast<wchar_t>(vk);
  } else if (vk >= '0' && vk <= '9') {
    ch = static_cast<wchar_t>(vk);
  } else if (vk >= 'A' && vk <= 'Z') {
    ch = static_cast<wchar_t>(vk + ('a' - 'A'));
  }
  if (!ch) return FALSE;
  return PostMessageW(msg->hwnd, WM_CHAR, static_cast<WPARAM>(ch), msg->lParam);
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    // Only a timer that still exists runs its procedure.
    TIMERPROC proc = nullptr;
    {
      std::lock_guard<std::mutex> g(StateLock());
      for (const Timer& t : S().timers)
        if (t.hwnd == msg->hwnd && t.id == msg->wParam && reinterpret_cast<LPARAM>(t.proc) == msg->lParam &&
            t.thread == CurrentThreadId())
          proc = t.proc;
    }
    if (proc) proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (!msg->hwnd) return 0;
  HWND top = nullptr, focus = nullptr, last = nullptr;
  {
    std::lock_guard<std::mutex> g(StateLock());
    Window* w = W(msg->hwnd);
    if (!w || w->thread != CurrentThreadId()) return 0;
    if (msg->message == kScreenFocus) {
      focus = S().focus;
      Window* focusTop = TopLevelOf(W(focus));
      top = focusTop ? focusTop->self : nullptr;
      if (!msg->wParam && top == msg->hwnd) w->xLastFocus = focus;
      Window* l = W(w->xLastFocus);
      if (msg->wParam && l && TopLevelOf(l) == w && !(l->style & WS_DISABLED)) last = w->xLastFocus;
      // The display's focus came and went again since: the message is out
      // of date (a window shown meanwhile may hold the focus now).
      if (msg->wParam && !x11::HasDisplayFocus(*w)) return 0;
    }
  }
  if (msg->message == kScreenPlaced) {
    // The display moved or sized the window (its window manager, the user):
    // the window hears it as from SetWindowPos, which sends nothing back.
    x11::SetFromScreen(true);
    SetWindowPos(msg->hwnd, nullptr, PairLow(static_cast<WPARAM>(msg->lParam)),
                 PairHigh(static_cast<WPARAM>(msg->lParam)), PairLow(msg->wParam), PairHigh(msg->wParam),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    x11::SetFromScreen(false);
    return 0;
  }
  if (msg->message == kScreenFocus) {
    // The display's keyboard focus came to the window (back to the window
    // inside it that had it), or left it.
    if (msg->wParam && top != msg->hwnd) SetFocus(last ? last : msg->hwnd);
    if (!msg->wParam && top == msg->hwnd) SetFocus(nullptr);
    return 0;
  }
  return CallProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL InSendMessage() {
  const std::shared_ptr<Queue> q = CurrentQueue();
  std::lock_guard<std::mutex> g(q->lock);
  return q->inSend > 0 ? TRUE : FALSE;
}

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (!name || !name[0]) return 0;
  std::wstring key;
  for (size_t i = 0; name[i]; ++i) {
    if (i >= 255) return 0;
    key.push_back(platform::FoldAZ(name[i]));
  }
  std::lock_guard<std::mutex> g(StateLock());
  State& s = S();
  auto it = s.registered.find(key);
  if (it != s.registered.end()) return it->second;
  if (s.nextRegistered > 0xFFFF) return 0;
  const UINT value = s.nextRegistered++;
  s.registered[key] = value;
  return value;
}
