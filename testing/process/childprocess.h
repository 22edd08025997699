// A program run beside a test or a benchmark: started with its output on a
// pipe, every wait bounded, stopped and reaped when the object goes. How it
// is started (environment, standard error and input, death with the
// starting thread), how its output is read (by the caller or by a thread of
// its own) and how it is stopped are the caller's choice.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace childrun {

struct ChildOptions {
  // "NAME=value" entries over this process's environment; each replaces a
  // variable of the same name.
  std::vector<std::string> environment;
  // Standard error joins standard output on the pipe (otherwise it is this
  // process's).
  bool errorsToPipe = true;
  // Standard output on a pipe of its own, read only by HeadLine (the main
  // pipe then carries standard error alone, when errorsToPipe).
  bool outputApart = false;
  // Standard input from /dev/null (otherwise this process's).
  bool inputFromNull = false;
  // SIGKILL to the child when the process that started it dies, whatever
  // ends it (a crash, a time-out's kill). The kernel ties this to the thread
  // that starts the child: start it from one that lives as long.
  bool dieWithParent = false;
  // A thread of its own reads the output as it comes, so the program never
  // waits on a full pipe while the caller does something else. Otherwise the
  // output is read only in the calls that read or wait.
  bool readInBackground = false;
  // What the end of the object does to a child still running: SIGKILL at
  // once (0), or SIGTERM and up to this many milliseconds to end before
  // SIGKILL.
  int stopGraceMs = 0;
  // Output kept for Output() and Lines(): what comes beyond it is dropped
  // there, so a chatty program cannot grow the caller (TakeLines still
  // hands every line on).
  size_t keptOutput = size_t(4) << 20;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  // Starts at once (see Start; Started() tells whether it did).
  explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs `argv[0]` (a path) with `argv`; false when it cannot be started
  // (or this one was started before).
  bool Start(const std::vector<std::string>& argv, const ChildOptions& options = {});
  // The same with `environment` over this process's and the other options
  // at their defaults.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
  bool Started() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }

  // The read end of the output (non-blocking), for waiting on several
  // children at once (PollChildren); -1 once closed or when a thread reads.
  int OutputFd() const { return m_options.readInBackground ? -1 : m_fd; }
  // Reads what the output holds, waiting at most `ms` for something; false
  // once the output has ended.
  bool ReadSome(int ms);
  // Reads until the output holds `text` (true), or `ms` pass or the output
  // ends without it (false).
  bool WaitFor(const std::string& text, int ms);

  // Everything read so far (up to keptOutput), for checks and messages.
  std::string Output();
  // Its complete lines.
  std::vector<std::string> Lines();
  // The first complete line that contains `text`, or empty.
  std::string LineWith(const std::string& text);
  // The complete lines read since the last call (of the last 64 KiB read;
  // older text is dropped, so a program that writes without line ends
  // cannot grow the caller).
  std::vector<std::string> TakeLines();

  // With outputApart: the first line of standard output (without its end),
  // waiting at most `ms`; then that pipe is closed, as a reader such as
  // `head -n 1` does, so the program's next write meets a closed pipe.
  std::string HeadLine(int ms);

  // Sends `signal` while it runs.
  void Signal(int signal);
  // True once it has ended (and is reaped).
  bool Ended();
  // Its exit code, or 128 + the signal that ended it; -1 until it ended.
  int ExitCode() const { return m_exitCode; }
  // Waits up to `ms` for the end, reading the output meanwhile, then reads
  // what the output still holds; true when it ended.
  bool WaitEnd(int ms);
  // Waits up to `ms` for the end; when it does not come, kills it and
  // returns -1. Otherwise its ExitCode().
  int Wait(int ms);
  // Stops it as the options say if it still runs, reaps it and closes its
  // output (the object's end does this).
  void Stop();

 private:
  void Append(const char* data, size_t n);
  void ReadInBackground();
  void Reaped(int status);

  ChildOptions m_options;
  pid_t m_pid = -1;
  int m_fd = -1;
  int m_apartFd = -1;  // standard output with outputApart
  bool m_ended = false;
  int m_exitCode = -1;
  std::atomic<bool> m_outputEnded{false};
  std::atomic<bool> m_stopReading{false};
  std::thread m_reader;
  std::mutex m_lock;
  std::string m_output;
  std::string m_pending;
};

// Waits at most `waitMs` for output from any of `children`, then reads what
// each holds (their ReadSome). Waits the whole time when none has output
// left to read.
void PollChildren(const std::vector<ChildProcess*>& children, int waitMs);

// The text after `prefix` in `output` up to the end of its line (empty when
// the prefix is not there).
std::string TextAfter(const std::string& output, const std::string& prefix);

}  // namespace childrun
