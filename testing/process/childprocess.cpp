/*
 * Starts a program with its output on a pipe, collects what it writes and reaps it. The pipe is
 * read by the caller's own waiting calls through ReadSome or, if the options ask for it, by a
 * background thread; both feed Append, which fills m_output and m_pending under m_lock. Without
 * that thread nothing is read while the caller neither waits nor polls, and a program that writes
 * much stalls on the full pipe. Ended and Stop reap the process, and Stop then ends the thread and
 * closes the pipes.
 */
#include "testing/process/childprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

extern char** environ;

namespace childrun {

namespace {

// Text kept at most for TakeLines.
constexpr size_t kChildLineLimit = 65536;

using ChildClock = std::chrono::steady_clock;

int ChildMsLeft(ChildClock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - ChildClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

void ChildPauseMs(int ms) {
  // poll takes a negative time as no limit at all, so such a value must not reach it.
  if (ms > 0) poll(nullptr, 0, ms);
}

// Adds the complete lines of `text` to `lines`; how much of `text` they take.
size_t CompleteLines(const std::string& text, std::vector<std::string>* lines) {
  // For "ab\ncd\nef" the lines are "ab" and "cd" and the result is 6, so the unfinished "ef" can
  // stay with the caller.
  size_t from = 0, at;
  while ((at = text.find('\n', from)) != std::string::npos) {
    lines->push_back(text.substr(from, at - from));
    from = at + 1;
  }
  return from;
}

// This process's environment with `entries` ("NAME=value") over it.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& entries) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string have(*e);
    // The name keeps its "=", so an entry "PATH=/bin" replaces PATH but leaves a variable such as
    // PATHEXT alone.
    const std::string name = have.substr(0, have.find('=') + 1);
    bool replaced = false;
    for (const std::string& entry : entries) replaced = replaced || entry.compare(0, name.size(), name) == 0;
    if (!replaced) env.push_back(have);
  }
  env.insert(env.end(), entries.begin(), entries.end());
  return env;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  Start(argv, options);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const ChildOptions& options) {
  // m_pid stays set after the program ends, so an object runs one program; a Start that failed can
  // be tried again.
  if (argv.empty() || m_pid > 0) return false;
  // Everything the child needs is made before the fork: until exec it may
  // only make async-signal-safe calls.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  // These pointers lead into the strings of args, which must stay unchanged until execve.
  for (std::string& a : args) argp.push_back(&a[0]);
  argp.push_back(nullptr);
  std::vector<std::string> env = ChildEnvironment(options.environment);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  int fds[2];
  // Close-on-exec keeps both ends out of programs other threads start meanwhile, which could hold
  // the pipe open past the child's end. The copies dup2 makes below lack the flag and survive
  // execve.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  int apart[2] = {-1, -1};
  if (options.outputApart && pipe2(apart, O_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    if (options.dieWithParent) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the parent died before prctl took effect, no signal would follow. The parent id has
      // changed by then, so the child leaves by itself.
      if (getppid() != parent) _exit(127);
    }
    // With outputApart, standard output goes to the second pipe, which HeadLine reads, and the
    // main pipe carries at most the errors.
    dup2(options.outputApart ? apart[1] : fds[1], STDOUT_FILENO);
    if (options.errorsToPipe) dup2(fds[1], STDERR_FILENO);
    if (options.inputFromNull) {
      const int devnull = open("/dev/null", O_RDONLY);
      if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    }
    // The program starts with no signal blocked and the stop signals at
    // their default, whatever the caller's thread does with them.
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigaction(SIGINT, &standard, nullptr);
    sigaction(SIGTERM, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argp[0], argp.data(), envp.data());
    // _exit skips the exit handlers and buffered output copied from the parent. Start has no word
    // of a failed execve: it returns true and the caller sees exit code 127.
    _exit(127);
  }
  // The parent must drop its write ends, or reading would not reach the end of the output when the
  // child exits.
  close(fds[1]);
  if (apart[1] >= 0) close(apart[1]);
  if (pid < 0) {
    close(fds[0]);
    if (apart[0] >= 0) close(apart[0]);
    return false;
  }
  m_apartFd = apart[0];
  m_options = options;
  m_pid = pid;
  m_fd = fds[0];
  // ReadSome reads until EAGAIN, which a blocking pipe would not give. The reader thread starts
  // after this, when the fields it uses are set.
  fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
  if (m_options.readInBackground) m_reader = std::thread(&ChildProcess::ReadInBackground, this);
  return true;
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  ChildOptions options;
  options.environment = environment;
  return Start(argv, options);
}

void ChildProcess::Append(const char* data, size_t n) {
  std::lock_guard<std::mutex> hold(m_lock);
  // m_output keeps the beginning: with room for 100 bytes and 98 held, 5 more add 2. m_pending
  // keeps the newest text instead, so its first line may be cut.
  if (m_output.size() < m_options.keptOutput)
    m_output.append(data, std::min(n, m_options.keptOutput - m_output.size()));
  m_pending.append(data, n);
  // Neither a program that writes without line ends nor a caller that
  // takes no lines grows the caller.
  if (m_pending.size() > kChildLineLimit) m_pending.erase(0, m_pending.size() - kChildLineLimit);
}

// True means more output may come, also after a time-out; false means it has ended. With a
// background reader this only sleeps, 10 ms at most, and leaves the pipe to the thread.
bool ChildProcess::ReadSome(int ms) {
  if (m_options.readInBackground) {
    if (m_outputEnded) return false;
    ChildPauseMs(ms < 10 ? ms : 10);
    return !m_outputEnded;
  }
  if (m_fd < 0) return false;
  pollfd p{m_fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return true;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(m_fd, buffer, sizeof buffer);
    if (n > 0) {
      Append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    close(m_fd);
    m_fd = -1;
    m_outputEnded = true;
    return false;
  }
}

void ChildProcess::ReadInBackground() {
  char buffer[4096];
  for (;;) {
    pollfd p{m_fd, POLLIN, 0};
    // The short time-out lets the loop look at m_stopReading, which it does only when poll has
    // nothing ready, so text already in the pipe is read first.
    const int ready = poll(&p, 1, 50);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) {
      // Told to stop, it ends even if a program the child started still
      // holds the pipe.
      if (m_stopReading) break;
      continue;
    }
    const ssize_t n = read(m_fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    Append(buffer, static_cast<size_t>(n));
  }
  // The descriptor is left open here; Stop closes it after joining this thread.
  m_outputEnded = true;
}

bool ChildProcess::WaitFor(const std::string& text, int ms) {
  const auto end = ChildClock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      // The whole kept output is searched, so text that came before the call counts too.
      if (m_output.find(text) != std::string::npos) return true;
    }
    const int left = ChildMsLeft(end);
    if (left == 0 || !ReadSome(left > 200 ? 200 : left)) break;
  }
  std::lock_guard<std::mutex> hold(m_lock);
  // Searched once more, because the last read may have brought the text and the end of the output
  // together.
  return m_output.find(text) != std::string::npos;
}

std::string ChildProcess::Output() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_output;
}

std::vector<std::string> ChildProcess::Lines() {
  std::vector<std::string> lines;
  std::lock_guard<std::mutex> hold(m_lock);
  CompleteLines(m_output, &lines);
  return lines;
}

std::string ChildProcess::LineWith(const std::string& text) {
  for (const std::string& line : Lines())
    if (line.find(text) != std::string::npos) return line;
  return {};
}

std::vector<std::string> ChildProcess::TakeLines() {
  std::vector<std::string> lines;
  std::lock_guard<std::mutex> hold(m_lock);
  // Lines are taken from m_pending alone, so Lines and Output still show them afterwards.
  m_pending.erase(0, CompleteLines(m_pending, &lines));
  return lines;
}

std::string ChildProcess::HeadLine(int ms) {
  std::string line;
  const auto end = ChildClock::now() + std::chrono::milliseconds(ms);
  while (m_apartFd >= 0 && ChildMsLeft(end) > 0) {
    pollfd p{m_apartFd, POLLIN, 0};
    if (poll(&p, 1, ChildMsLeft(end)) <= 0) continue;
    char c = 0;
    // One byte at a time: nothing past the line is taken.
    if (read(m_apartFd, &c, 1) != 1 || c == '\n') break;
    line.push_back(c);
  }
  // The pipe is closed whether or not a line came, so a later call returns an empty string and the
  // program can no longer write there.
  if (m_apartFd >= 0) close(m_apartFd);
  m_apartFd = -1;
  return line;
}

void ChildProcess::Signal(int signal) {
  // Once reaped, the process id may belong to another process, which must not get the signal.
  if (m_pid > 0 && !m_ended) kill(m_pid, signal);
}

void ChildProcess::Reaped(int status) {
  m_ended = true;
  // Death by a signal is given as shells do it: SIGKILL, 9, becomes 137.
  m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool ChildProcess::Ended() {
  // A child that was not started counts as ended, so waiting for it returns at once.
  if (m_pid <= 0 || m_ended) return true;
  int status = 0;
  if (waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
  Reaped(status);
  return true;
}

bool ChildProcess::WaitEnd(int ms) {
  const auto end = ChildClock::now() + std::chrono::milliseconds(ms);
  while (!Ended()) {
    const int left = ChildMsLeft(end);
    if (left == 0) return false;
    // Reading keeps a program that writes a lot from waiting on the pipe;
    // once its output is closed it is ending: look again shortly.
    if (!ReadSome(left > 100 ? 100 : left)) ChildPauseMs(left > 20 ? 20 : left);
  }
  // What it wrote last, as far as the pipe holds it now (a program it
  // started may keep the pipe open).
  if (!m_options.readInBackground)
    while (m_fd >= 0) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0 || !ReadSome(0)) break;
    }
  return true;
}

int ChildProcess::Wait(int ms) {
  if (m_pid <= 0) return -1;
  if (WaitEnd(ms)) return m_exitCode;
  // Too late: the program is killed, then waited for so that it is reaped and its last output
  // read. The result is -1 even though an exit code is now stored.
  Signal(SIGKILL);
  WaitEnd(10000);
  return -1;
}

void ChildProcess::Stop() {
  if (m_pid > 0 && !Ended()) {
    if (m_options.stopGraceMs > 0) {
      Signal(SIGTERM);
      WaitEnd(m_options.stopGraceMs);
    }
    if (!Ended()) {
      Signal(SIGKILL);
      int status = 0;
      // SIGKILL cannot be caught, so this waits without a limit and repeats only when a signal
      // interrupts it.
      while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
      }
      Reaped(status);
    }
  }
  m_stopReading = true;
  // The thread is joined before m_fd is closed; otherwise it could poll a number that is already
  // reused for another file.
  if (m_reader.joinable()) m_reader.join();
  if (m_fd >= 0) {
    close(m_fd);
    m_fd = -1;
  }
  if (m_apartFd >= 0) {
    close(m_apartFd);
    m_apartFd = -1;
  }
  m_outputEnded = true;
}

void PollChildren(const std::vector<ChildProcess*>& children, int waitMs) {
  std::vector<pollfd> fds;
  std::vector<ChildProcess*> which;
  for (ChildProcess* child : children) {
    if (child->OutputFd() < 0) continue;
    fds.push_back(pollfd{child->OutputFd(), POLLIN, 0});
    which.push_back(child);
  }
  if (fds.empty()) {
    // With no pipe to watch it still waits, so a caller's loop does not spin.
    ChildPauseMs(waitMs);
    return;
  }
  if (poll(fds.data(), fds.size(), waitMs) <= 0) return;
  // Any event counts, because a closed pipe may report POLLHUP without POLLIN and ReadSome has to
  // notice that end. The two vectors match by index.
  for (size_t k = 0; k < fds.size(); ++k)
    if (fds[k].revents != 0) which[k]->ReadSome(0);
}

std::string TextAfter(const std::string& output, const std::string& prefix) {
  const size_t at = output.find(prefix);
  if (at == std::string::npos) return std::string();
  const size_t from = at + prefix.size();
  // For "port=80\nok" and the prefix "port=" the result is "80". Without a line end the rest is
  // returned as it stands, which may be half a line if the program is still writing.
  const size_t end = output.find('\n', from);
  return output.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace childrun
