/*
 * A watcher thread polls two descriptors, one for the blocked signals and one that Stop writes to,
 * and posts a close message for each signal it reads. Block has to run first, since an unblocked
 * signal takes its usual action instead of waiting in the signalfd. Stop joins the thread before
 * closing either descriptor.
 */
#include "tools/player/stopsignals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/ui/winuser.h"

namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

bool CStopSignals::Block() {
  const sigset_t set = StopSet();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

bool CStopSignals::Start(HWND window) {
  if (m_watcher.joinable()) return false;
  const sigset_t set = StopSet();
  m_signalFd = signalfd(-1, &set, SFD_CLOEXEC);
  m_wakeFd = eventfd(0, EFD_CLOEXEC);
  if (m_signalFd < 0 || m_wakeFd < 0) {
    // One of the two may have opened; Stop closes whichever is not -1 and finds no thread to join.
    Stop();
    return false;
  }
  m_watcher = std::thread([this, window] { Watch(window); });
  return true;
}

void CStopSignals::Stop() {
  if (m_watcher.joinable()) {
    const uint64_t one = 1;
    if (write(m_wakeFd, &one, sizeof one) != sizeof one) {
      // The watcher also ends when the descriptor is closed; nothing else to do.
    }
    m_watcher.join();
  }
  if (m_signalFd >= 0) close(m_signalFd);
  if (m_wakeFd >= 0) close(m_wakeFd);
  m_signalFd = m_wakeFd = -1;
}

void CStopSignals::Watch(HWND window) {
  for (;;) {
    pollfd fds[2] = {{m_signalFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;  // EINTR
    // Tested before the signal, so a stop wins when both are ready.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    signalfd_siginfo info{};
    if (read(m_signalFd, &info, sizeof info) != sizeof info) continue;
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
}
