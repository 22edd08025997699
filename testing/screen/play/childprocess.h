// A program the screen tests run beside them: started with its output
// (stdout and stderr together) read into lines, killed with the test
// process whatever ends it, and stopped (SIGTERM, then SIGKILL) when the
// object goes if it still runs.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace screenplay {

class ChildProcess {
 public:
  // Runs `argv[0]` (a path) with `argv`, in this process's environment.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // Every complete line it has written since the start (a reader thread
  // takes them as they come, so the program never waits on its output).
  std::vector<std::string> Lines();
  // The first line so far that contains `text`, or empty.
  std::string LineWith(const std::string& text);
  // Everything written so far, for failure messages.
  std::string Output();

  // Sends `signal` while it runs.
  void Signal(int signal);
  // True once it has ended (reaped); its exit code, or 128 + signal.
  bool Ended();
  int ExitCode() const { return exitCode_; }
  // Waits up to `ms` real milliseconds for it to end, reading its output.
  bool WaitEnd(int ms);

 private:
  void ReadAll(int fd);

  pid_t pid_ = -1;
  bool ended_ = false;
  int exitCode_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex lock_;
  std::string partial_;
  std::vector<std::string> lines_;
  size_t kept_ = 0;
};

}  // namespace screenplay
