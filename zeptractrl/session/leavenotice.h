// CLeaveNotice: how the kernel session hears, on its UI thread, that a
// stopped play's channel has left. A kernel play channel tells it on a
// kernel thread (IPlayChannelLeaveSink); the notice posts a message to a
// hidden window of its own, made on the UI thread, and that window's
// procedure runs the session's callback there. The window is made on first
// use and never shown; once the notice is closed, news that still comes is
// dropped.
//
// Made, used and closed on the UI thread; its sink may be called from any
// thread.
#pragma once

#include <functional>
#include <mutex>

#include "platform/ui/uitypes.h"
#include "shared/iplaychannelleave.h"
#include "shared/qkptr.h"

class CLeaveNotice {
 public:
  explicit CLeaveNotice(std::function<void()> onLeft);
  ~CLeaveNotice();
  CLeaveNotice(const CLeaveNotice&) = delete;
  CLeaveNotice& operator=(const CLeaveNotice&) = delete;

  // The sink to hand a play channel (borrowed; the notice holds it), its
  // window made now if there is none; null when no window can be made.
  IPlayChannelLeaveSink* Sink();
  // Destroys the window; the sink no longer posts.
  void Close();

  // The hidden window, null while there is none (tests).
  HWND Window() const { return m_window; }

 private:
  class CSink;

  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  std::function<void()> m_onLeft;
  HWND m_window = nullptr;
  CQKPtr<CSink> m_sink;
};
