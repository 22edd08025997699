#include "testing/process/childprocess.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using childrun::ChildOptions;
using childrun::ChildProcess;

constexpr int kChildEndMs = 10000;

std::vector<std::string> ChildShell(const std::string& script) { return {"/bin/sh", "-c", script}; }

// True when no process `pid` exists any more (it ended and was reaped).
bool ChildGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// True when `pid` has ended, reaped or not (a zombie, its parent gone).
bool ChildDead(pid_t pid) {
  if (ChildGone(pid)) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && text.compare(close, 4, ") Z ") == 0;
}

// Polls `done` without reading any output, up to `ms`.
template <typename Done>
bool PollWithoutReading(Done done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// An entry replaces the variable of the same name this process has: a
// second entry beside it would be ignored by a program that takes the first.
TEST(ChildProcess, EnvironmentEntriesReplaceThoseOfTheSameName) {
  const char* had = getenv("CHILDRUN_PROBE");
  const std::string saved = had != nullptr ? had : "";
  setenv("CHILDRUN_PROBE", "parent", 1);
  ChildProcess child;
  ASSERT_TRUE(child.Start({"/usr/bin/env"}, ChildOptions{{"CHILDRUN_PROBE=child", "CHILDRUN_OTHER=x"}}));
  EXPECT_EQ(0, child.Wait(kChildEndMs)) << child.Output();
  if (had != nullptr) {
    setenv("CHILDRUN_PROBE", saved.c_str(), 1);
  } else {
    unsetenv("CHILDRUN_PROBE");
  }
  int probes = 0;
  for (const std::string& line : child.Lines()) probes += line.rfind("CHILDRUN_PROBE=", 0) == 0;
  EXPECT_EQ(1, probes) << child.Output();
  EXPECT_FALSE(child.LineWith("CHILDRUN_PROBE=child").empty()) << child.Output();
  EXPECT_FALSE(child.LineWith("CHILDRUN_OTHER=x").empty()) << child.Output();
}

// Standard error on the pipe or not, standard input from /dev/null (cat ends
// at once), exit codes and signals.
TEST(ChildProcess, PipesAndExitCodesAsAsked) {
  ChildOptions both;
  both.inputFromNull = true;
  ChildProcess joined;
  ASSERT_TRUE(joined.Start(ChildShell("echo out; echo err >&2; cat; exit 3"), both));
  EXPECT_EQ(3, joined.Wait(kChildEndMs));
  EXPECT_EQ("out\nerr\n", joined.Output());

  ChildOptions outOnly;
  outOnly.inputFromNull = true;
  outOnly.errorsToPipe = false;
  ChildProcess apart;
  ASSERT_TRUE(apart.Start(ChildShell("echo out; echo 'childrun: expected on standard error' >&2"), outOnly));
  EXPECT_EQ(0, apart.Wait(kChildEndMs));
  EXPECT_EQ("out\n", apart.Output());

  ChildProcess stopped(ChildShell("echo up; exec sleep 30"));
  ASSERT_TRUE(stopped.Started());
  ASSERT_TRUE(stopped.WaitFor("up\n", kChildEndMs));
  stopped.Signal(SIGTERM);
  EXPECT_EQ(128 + SIGTERM, stopped.Wait(kChildEndMs));

  ChildProcess missing;
  ASSERT_TRUE(missing.Start({"/nonexistent/childrun-program"}));
  EXPECT_EQ(127, missing.Wait(kChildEndMs));
  EXPECT_FALSE(ChildProcess().Start({}));
}

// A program that does not end in time is killed by Wait.
TEST(ChildProcess, WaitKillsWhatDoesNotEndInTime) {
  ChildProcess child(ChildShell("exec sleep 30"));
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(-1, child.Wait(50));
  EXPECT_TRUE(child.Ended());
  EXPECT_TRUE(ChildGone(child.Pid()));
}

// The object's end stops a program still running: at once with SIGKILL, or
// with SIGTERM first when it is given time.
TEST(ChildProcess, TheEndOfTheObjectStopsTheProgram) {
  char folder[] = "/tmp/childrun.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  struct Case {
    int graceMs;
    bool termSeen;
  };
  for (const Case& c : {Case{0, false}, Case{kChildEndMs, true}}) {
    SCOPED_TRACE(c.graceMs);
    const std::string mark = std::string(folder) + "/term" + std::to_string(c.graceMs);
    pid_t pid = -1;
    {
      ChildOptions options;
      options.stopGraceMs = c.graceMs;
      ChildProcess child(ChildShell("trap 'echo > " + mark + "; exit 0' TERM; echo up; while :; do sleep 0.05; done"),
                         options);
      ASSERT_TRUE(child.WaitFor("up\n", kChildEndMs)) << child.Output();
      pid = child.Pid();
    }
    EXPECT_TRUE(ChildGone(pid));
    EXPECT_EQ(c.termSeen, access(mark.c_str(), F_OK) == 0);
    unlink(mark.c_str());
  }
  rmdir(folder);
}

// Asked to, the program dies with the process that started it, whatever
// ends that.
TEST(ChildProcess, DiesWithTheProcessThatStartedIt) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  const pid_t starter = fork();
  if (starter == 0) {
    close(fds[0]);
    ChildOptions options;
    options.dieWithParent = true;
    ChildProcess child;
    const pid_t pid = child.Start(ChildShell("exec sleep 30"), options) ? child.Pid() : -1;
    if (write(fds[1], &pid, sizeof pid) != sizeof pid) _exit(1);
    pause();  // until the test kills it
    _exit(0);
  }
  ASSERT_GT(starter, 0);
  close(fds[1]);
  pid_t pid = -1;
  const ssize_t got = read(fds[0], &pid, sizeof pid);
  close(fds[0]);
  kill(starter, SIGKILL);
  waitpid(starter, nullptr, 0);
  ASSERT_EQ(static_cast<ssize_t>(sizeof pid), got);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(PollWithoutReading([&] { return ChildDead(pid); }, kChildEndMs));
  kill(pid, SIGKILL);  // a failure leaves nothing behind
}

// Read in the background, a program that writes more than a pipe holds ends
// while the caller reads nothing; what is kept is bounded, every line is
// still handed on.
TEST(ChildProcess, ReadInTheBackgroundTheProgramNeverWaits) {
  ChildOptions options;
  options.readInBackground = true;
  options.keptOutput = 1000;
  ChildProcess child(ChildShell("i=0; while [ $i -lt 4000 ]; do echo line-$i-of-the-program; i=$((i+1)); done"),
                     options);
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(PollWithoutReading([&] { return child.Ended(); }, 30000));
  EXPECT_EQ(0, child.ExitCode());
  ASSERT_TRUE(PollWithoutReading([&] { return !child.ReadSome(0); }, kChildEndMs));
  EXPECT_EQ(1000u, child.Output().size());
  EXPECT_EQ("line-0-of-the-program", child.Lines().front());
  const std::vector<std::string> taken = child.TakeLines();
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ("line-3999-of-the-program", taken.back());
  EXPECT_TRUE(child.TakeLines().empty());
}

// Several programs read together: every line, in order, to the program that
// wrote it.
TEST(ChildProcess, PollChildrenHandsEachItsOwnLines) {
  ChildOptions options;
  options.keptOutput = 0;
  ChildProcess a(ChildShell("for i in 1 2 3; do echo a$i; done"), options);
  ChildProcess b(ChildShell("echo b1; echo b2"), options);
  std::vector<std::string> linesA, linesB;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildEndMs);
  while ((a.OutputFd() >= 0 || b.OutputFd() >= 0) && std::chrono::steady_clock::now() < end) {
    childrun::PollChildren({&a, &b}, 100);
    for (const std::string& line : a.TakeLines()) linesA.push_back(line);
    for (const std::string& line : b.TakeLines()) linesB.push_back(line);
  }
  EXPECT_EQ((std::vector<std::string>{"a1", "a2", "a3"}), linesA);
  EXPECT_EQ((std::vector<std::string>{"b1", "b2"}), linesB);
  EXPECT_EQ("", a.Output());
}

TEST(ChildProcess, TextAfterTakesTheRestOfTheLine) {
  EXPECT_EQ("b c", childrun::TextAfter("x\na: b c\nd", "a: "));
  EXPECT_EQ("tail", childrun::TextAfter("a: tail", "a: "));
  EXPECT_EQ("", childrun::TextAfter("nothing", "a: "));
}

}  // namespace
