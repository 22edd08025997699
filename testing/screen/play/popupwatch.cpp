/*
 * Runs the whole watch on one thread: it records the mapped top-level windows, polls for one
 * outside that set, grabs its picture, dismisses it with synthetic input and stores what it saw.
 * The constructor returns once the baseline set is taken or the display failed to open, so a popup
 * the caller triggers next counts as new. The result is stored before m_done is set, so Result is
 * complete once Done is true.
 */
#include "testing/screen/play/popupwatch.h"

#include "testing/screen/play/xgrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

namespace screenplay {

namespace {

using Clock = std::chrono::steady_clock;

// The root's children that are mapped now.
std::set<Window> ViewableTopLevel(Display* d) {
  std::set<Window> out;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return out;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable) out.insert(children[i]);
  }
  if (children != nullptr) XFree(children);
  return out;
}

// Polls `done` every 10 ms until it holds, `quit` is set or `until` passes.
template <class Done>
bool PollUntil(Done done, const std::atomic<bool>& quit, Clock::time_point until) {
  for (;;) {
    // The condition is tested before the deadline, so a poll that starts late still gets one
    // check.
    if (done()) return true;
    if (quit || Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

PopupWatch::PopupWatch(const std::string& display, int bareX, int bareY, int timeoutMs) {
  m_thread = std::thread(&PopupWatch::Run, this, display, bareX, bareY, timeoutMs);
  // The windows already up are read before the caller goes on.
  while (!m_started && !m_done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

PopupWatch::~PopupWatch() {
  // Ends a running poll at its next check, so the join need not wait out the timeout.
  m_quit = true;
  if (m_thread.joinable()) m_thread.join();
}

PopupWatch::Seen PopupWatch::Result() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_seen;
}

void PopupWatch::Run(std::string display, int bareX, int bareY, int timeoutMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    m_done = true;
    return;
  }
  const std::set<Window> before = ViewableTopLevel(d);
  m_started = true;

  Window popup = 0;
  PollUntil(
      [&] {
        // If several new windows are up, the highest window id wins, since the set iterates in
        // ascending order.
        for (Window w : ViewableTopLevel(d))
          if (before.count(w) == 0) popup = w;
        return popup != 0;
      },
      m_quit, until);
  if (popup != 0) {
    XWindowAttributes a;
    Seen seen;
    seen.window = popup;
    if (XGetWindowAttributes(d, popup, &a)) {
      seen.x = a.x;
      seen.y = a.y;
      seen.width = a.width;
      seen.height = a.height;
      // Read once it has painted its items (bounded).
      PollUntil(
          [&] {
            // The last grab is kept even if the share never passes 0.01, so a blank popup is still
            // reported with its picture.
            seen.picture = GrabWindow(d, popup);
            return OffColourShare(seen.picture) > 0.01;
          },
          m_quit, std::min(until, Clock::now() + std::chrono::seconds(3)));
    }
    auto gone = [&] { return ViewableTopLevel(d).count(popup) == 0; };
    const KeyCode escape = XKeysymToKeycode(d, XK_Escape);
    XTestFakeKeyEvent(d, escape, True, CurrentTime);
    XTestFakeKeyEvent(d, escape, False, CurrentTime);
    XSync(d, False);
    // Escape gets at most 3 seconds; with a 20000 ms timeout and a popup found at once, the click
    // below still has most of the time left.
    bool closed = PollUntil(gone, m_quit, std::min(until, Clock::now() + std::chrono::seconds(3)));
    if (!closed) {
      XTestFakeMotionEvent(d, DefaultScreen(d), bareX, bareY, CurrentTime);
      XTestFakeButtonEvent(d, 1, True, CurrentTime);
      XTestFakeButtonEvent(d, 1, False, CurrentTime);
      XSync(d, False);
      closed = PollUntil(gone, m_quit, until);
    }
    seen.closed = closed;
    std::lock_guard<std::mutex> hold(m_lock);
    m_seen = std::move(seen);
  }
  XCloseDisplay(d);
  m_done = true;
}

}  // namespace screenplay
