/*
 * Forks a program with standard output and error on one pipe, which a reader thread drains into
 * lines. The lock guards the text shared by that thread and the accessors; the end state stays
 * outside it, as the reader never touches it. Ended does the reaping, and Signal, WaitEnd and the
 * destructor build on its result.
 */
#include "testing/screen/play/childprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace screenplay {

namespace {

// Output kept at most, so a chatty program cannot grow the test.
constexpr size_t kMaxOutput = 4 << 20;

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // execv takes mutable strings; building the array before the fork leaves the child nothing to
  // allocate.
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (std::string& a : copy) args.push_back(&a[0]);
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Ends with the test process, whatever ends it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Had the parent died before prctl took effect, no death signal would come; a changed parent
    // id reveals that.
    if (getppid() != parent) _exit(127);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    execv(args[0], args.data());
    _exit(127);
  }
  // While this process held a write end, the reader would never see the end of the output.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return;
  }
  pid_ = pid;
  reader_ = std::thread(&ChildProcess::ReadAll, this, fds[0]);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !Ended()) {
    Signal(SIGTERM);
    if (!WaitEnd(10000)) {
      Signal(SIGKILL);
      WaitEnd(10000);
    }
  }
  // The reader takes what is left and ends, even if a program it started
  // still holds the pipe.
  stop_ = true;
  if (reader_.joinable()) reader_.join();
}

void ChildProcess::ReadAll(int fd) {
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 50);
    if (ready < 0 && errno != EINTR) break;
    // The stop flag is looked at only when the pipe is silent, so waiting output is read first;
    // the 50 ms limit bounds the delay.
    if (ready <= 0) {
      if (stop_) break;
      continue;
    }
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> hold(lock_);
    // Beyond the cap the output is still read but dropped, so the program does not block on a full
    // pipe.
    if (kept_ >= kMaxOutput) continue;
    kept_ += size_t(n);
    partial_.append(buffer, size_t(n));
    size_t at;
    // A line may span reads: "a\nb" then "c\n" gives "a" and "bc".
    while ((at = partial_.find('\n')) != std::string::npos) {
      lines_.push_back(partial_.substr(0, at));
      partial_.erase(0, at + 1);
    }
  }
  close(fd);
}

std::vector<std::string> ChildProcess::Lines() {
  std::lock_guard<std::mutex> hold(lock_);
  return lines_;
}

std::string ChildProcess::LineWith(const std::string& text) {
  for (const std::string& line : Lines())
    if (line.find(text) != std::string::npos) return line;
  return {};
}

std::string ChildProcess::Output() {
  std::lock_guard<std::mutex> hold(lock_);
  std::string all;
  for (const std::string& line : lines_) all += line + "\n";
  return all + partial_;
}

void ChildProcess::Signal(int signal) {
  // Once reaped, the process id may belong to another process, so nothing is sent.
  if (pid_ > 0 && !ended_) kill(pid_, signal);
}

bool ChildProcess::Ended() {
  if (pid_ <= 0) return true;
  if (ended_) return true;
  int status = 0;
  // With WNOHANG this returns 0 while the child runs.
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  ended_ = true;
  // A child ended by SIGTERM (15) gives 143.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

bool ChildProcess::WaitEnd(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (Ended()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace screenplay
