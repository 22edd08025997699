// SIGINT and SIGTERM turned into a WM_CLOSE posted to the player's window:
// the signals are blocked in every thread (Block before any thread starts)
// and a watcher thread reads them from a signalfd, so no work happens in a
// signal handler.
#pragma once

#include <atomic>
#include <thread>

#include "platform/ui/uitypes.h"

class CStopSignals {
 public:
  CStopSignals() = default;
  ~CStopSignals() { Stop(); }
  CStopSignals(const CStopSignals&) = delete;
  CStopSignals& operator=(const CStopSignals&) = delete;

  // Blocks the two signals in the calling thread (and the threads it starts
  // afterwards). False when they cannot be blocked.
  static bool Block();
  // Starts watching; each signal posts WM_CLOSE to `window`.
  bool Start(HWND window);
  // Ends the watcher.
  void Stop();

 private:
  void Watch(HWND window);

  int m_signalFd = -1;
  int m_wakeFd = -1;
  std::thread m_watcher;
};
