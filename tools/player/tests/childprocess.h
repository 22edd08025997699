// A program started for a test, its standard output and error read through
// one pipe, every wait bounded; killed if still running when it goes.
#pragma once

#include <string>
#include <vector>

class CChild {
 public:
  CChild() = default;
  ~CChild();
  CChild(const CChild&) = delete;
  CChild& operator=(const CChild&) = delete;

  // Where the program's standard output goes: with its errors into
  // Output(), or into a pipe of its own that HeadLine reads.
  enum class Stdout { kWithErrors, kApart };

  // Starts `argv` (argv[0] a path) with `environment` ("NAME=value") added
  // to this process's.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
             Stdout stdoutTo = Stdout::kWithErrors);
  // With the output apart, as `| head -n 1` does: reads the first line
  // (within `timeoutMs`; empty when none came), then closes the pipe, so
  // the program's next write meets a reader that has gone.
  std::string HeadLine(int timeoutMs);
  // Whether the program still runs (it has not ended, nor been waited for).
  bool Running();
  // Reads until the output holds `text` (true) or `timeoutMs` pass or the
  // program ends without it (false).
  bool WaitFor(const std::string& text, int timeoutMs);
  void Signal(int signal);
  // Waits for the end and reads the rest: the exit code, or -1 when it did
  // not end in time (it is then killed) or ended by a signal.
  int Wait(int timeoutMs);
  const std::string& Output() const { return m_output; }

 private:
  // Reads what is there, waiting at most `ms`; false at end of output.
  bool ReadSome(int ms);

  int m_pid = -1;
  int m_fd = -1;
  int m_stdoutFd = -1;  // the output apart, until HeadLine closes it
  bool m_ended = false;
  std::string m_output;
};

// The text after `prefix` in `output` up to the end of its line (empty when
// the prefix is not there).
std::string TextAfter(const std::string& output, const std::string& prefix);
