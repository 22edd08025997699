/*
 * Runs a program as a child and gathers its output, reading only while a caller waits. ReadSome
 * alone moves the shared pipe into m_output; WaitFor and Wait call it in short slices against a
 * deadline, which keeps the child from blocking on a full pipe meanwhile. A separate stdout goes
 * to HeadLine instead. Once the child is reaped m_pid is -1, so a reused process id is never
 * signalled.
 */
#include "tools/player/tests/childprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace {

constexpr size_t kMaxOutput = 4u << 20;

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as endless.
int MsLeft(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

CChild::~CChild() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  if (m_fd >= 0) close(m_fd);
  if (m_stdoutFd >= 0) close(m_stdoutFd);
}

bool CChild::Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                   Stdout stdoutTo) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  int outFds[2] = {-1, -1};
  if (stdoutTo == Stdout::kApart && pipe2(outFds, O_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdoutTo == Stdout::kApart ? outFds[1] : fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, stops;
  sigemptyset(&none);
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  // A blocked mask and ignored signals survive exec; without this reset a child of a parent that
  // blocks SIGTERM would not react to Signal(SIGTERM).
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &stops);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(&a[0]);
  argp.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's write ends must go, or the read end would never report end of output.
  close(fds[1]);
  if (outFds[1] >= 0) close(outFds[1]);
  if (spawned != 0) {
    close(fds[0]);
    if (outFds[0] >= 0) close(outFds[0]);
    return false;
  }
  m_pid = pid;
  m_fd = fds[0];
  m_stdoutFd = outFds[0];
  fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
  return true;
}

// False means the output has ended; a timeout also gives true, so callers check their own
// condition again.
bool CChild::ReadSome(int ms) {
  if (m_fd < 0) return false;
  pollfd p{m_fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return true;
  char buffer[4096];
  const ssize_t n = read(m_fd, buffer, sizeof buffer);
  if (n == 0) {
    close(m_fd);
    m_fd = -1;
    return false;
  }
  // Past the limit bytes are still read but dropped, so a talkative child keeps running.
  if (n > 0 && m_output.size() < kMaxOutput) m_output.append(buffer, static_cast<size_t>(n));
  return true;
}

bool CChild::WaitFor(const std::string& text, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (m_output.find(text) == std::string::npos) {
    const int left = MsLeft(end);
    // Slices of at most 200 ms: with 450 ms left and a silent child, the waits are 200, 200 and
    // about 50.
    if (left == 0 || !ReadSome(left > 200 ? 200 : left)) return m_output.find(text) != std::string::npos;
  }
  return true;
}

std::string CChild::HeadLine(int timeoutMs) {
  std::string line;
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (m_stdoutFd >= 0 && MsLeft(end) > 0) {
    pollfd p{m_stdoutFd, POLLIN, 0};
    if (poll(&p, 1, MsLeft(end)) <= 0) continue;
    char c = 0;
    if (read(m_stdoutFd, &c, 1) != 1) break;  // one byte at a time: nothing past the line is taken
    if (c == '\n') break;
    line.push_back(c);
  }
  // Closed even after a timeout, so a second call returns an empty line.
  if (m_stdoutFd >= 0) close(m_stdoutFd);
  m_stdoutFd = -1;
  return line;
}

bool CChild::Running() {
  if (m_pid <= 0) return false;
  // Asked without reaping: Wait still gets the program's end.
  siginfo_t info{};
  // With WNOHANG a child that has not ended leaves si_pid at 0.
  return waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

void CChild::Signal(int signal) {
  if (m_pid > 0) kill(m_pid, signal);
}

int CChild::Wait(int timeoutMs) {
  if (m_pid <= 0) return -1;
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) break;
    const int left = MsLeft(end);
    if (left == 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
      m_pid = -1;
      return -1;
    }
    if (!ReadSome(left > 100 ? 100 : left)) {
      // Output closed: the program is ending; wait for it within the bound.
      pollfd none{-1, 0, 0};
      // ReadSome returns at once when the pipe is closed, so this pause keeps the loop from
      // spinning.
      poll(&none, 0, left > 20 ? 20 : left);
    }
  }
  m_pid = -1;
  // Collects what the child left in the pipe. It stops when nothing is ready rather than at end of
  // output, which a surviving grandchild could hold off.
  while (ReadSome(0) && m_fd >= 0) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// For "x: serving abc\nmore" and prefix "x: serving ", from is 11 and end is 14, giving "abc".
// Without a newline the rest is returned.
std::string TextAfter(const std::string& output, const std::string& prefix) {
  const size_t at = output.find(prefix);
  if (at == std::string::npos) return std::string();
  const size_t from = at + prefix.size();
  const size_t end = output.find('\n', from);
  return output.substr(from, end == std::string::npos ? std::string::npos : end - from);
}
