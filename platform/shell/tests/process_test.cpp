/*
 * Starts small shell scripts by path and by open descriptor, and judges the result by exit codes,
 * by files the scripts write and by the last error value. Each test makes its own temporary
 * folder, which goes away with its contents when the test ends. RunToEnd and RunFileToEnd carry a
 * start through to the end: start, wait, read the exit code, close both handles. The tests for
 * refusals and for handle rules make the calls themselves, because they look at the steps in
 * between.
 */
#include "platform/shell/shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/net/netapi.h"

namespace {

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/shell_test_XXXXXX";
    const char* p = mkdtemp(pattern);
    EXPECT_NE(nullptr, p);
    path = p ? p : "";
  }
  ~TempDir() { EXPECT_EQ(0, system(("rm -rf '" + path + "'").c_str())); }
  std::string Write(const std::string& name, const std::string& text, mode_t mode) {
    const std::string file = path + "/" + name;
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before the mode changes and before a test starts the file.
    std::ofstream(file, std::ios::binary) << text;
    // Setting the mode explicitly makes it exact, whatever the process's umask took away when the
    // file was created.
    chmod(file.c_str(), mode);
    return file;
  }
  std::string path;
};

// Widens byte by byte, which is right only for ASCII. The paths and names used here keep to that.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A missing file reads as an empty string, so a script that never wrote its output shows up as a
// failed comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts `program` without a command line and returns its exit code.
DWORD RunToEnd(const std::string& program, BOOL inherit = FALSE) {
  shell::STARTUPINFOW si{};
  si.cb = sizeof si;
  shell::PROCESS_INFORMATION pi{};
  // The value returned for a failed start lies outside 0 to 255, the range of a script's exit
  // status, so the two cannot be confused.
  if (!shell::CreateProcessW(Wide(program).c_str(), nullptr, nullptr, nullptr, inherit, 0, nullptr, nullptr, &si,
                             &pi))
    return 0xDEADu;
  EXPECT_EQ(WAIT_OBJECT_0, shell::WaitForSingleObject(pi.hProcess, 60000));
  DWORD code = 0;
  EXPECT_TRUE(shell::GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_TRUE(shell::CloseHandle(pi.hThread));
  EXPECT_TRUE(shell::CloseHandle(pi.hProcess));
  return code;
}

TEST(CreateProcess, RunsTheFileWithItsPathAsTheOnlyArgument) {
  TempDir dir;
  // A name that a shell would split and run as two commands.
  const std::string program = dir.Write("set up; touch hacked.sh",
                                        "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$0\" > \"$0.ran\"\nexit 7\n", 0700);
  EXPECT_EQ(7u, RunToEnd(program));
  // The shell's "$#" does not count "$0", so a program started with its path alone reports 0
  // arguments.
  EXPECT_EQ("0|" + program, ReadFile(program + ".ran"));
  EXPECT_NE(0, access((dir.path + "/hacked.sh").c_str(), F_OK));
}

TEST(CreateProcess, GivesAProgramFileItsExecutePermission) {
  TempDir dir;
  // The file begins without any execute bit, so one found afterwards was added by the start.
  const std::string program = dir.Write("noexec.sh", "#!/bin/sh\nexit 0\n", 0600);
  EXPECT_EQ(0u, RunToEnd(program));
  struct stat st {};
  ASSERT_EQ(0, stat(program.c_str(), &st));
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // Only the owner may gain the permission: 0600 turning into 0700 passes, 0755 would fail.
  EXPECT_FALSE(st.st_mode & (S_IXGRP | S_IXOTH));
}

TEST(CreateProcess, DoesNotHandDescriptorsOn) {
  TempDir dir;
  const int fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);  // inheritable
  // Numbers 0 to 2 are the standard streams, which would make the script's test for this number
  // ambiguous.
  ASSERT_GE(fd, 3);
  const std::string check = "#!/bin/sh\n[ -e /proc/self/fd/" + std::to_string(fd) + " ] && exit 3\nexit 0\n";
  const std::string program = dir.Write("fds.sh", check, 0700);
  EXPECT_EQ(0u, RunToEnd(program, FALSE));
  // The second run shows that the script does notice an inherited descriptor, so the 0 from the
  // first run means something.
  EXPECT_EQ(3u, RunToEnd(program, TRUE));
  close(fd);
}

TEST(CreateProcess, RefusesWhatItCannotStart) {
  TempDir dir;
  // The file may be executed but has no "#!" line. A shell would fall back to reading it as a
  // script; here it must be refused as a bad format.
  const std::string plain = dir.Write("plain.txt", "echo not a program\n", 0700);
  struct Case {
    std::string path;
    DWORD error;
  } cases[] = {
      {dir.path + "/missing", shell::ERROR_FILE_NOT_FOUND},
      {dir.path, shell::ERROR_ACCESS_DENIED},
      {plain, shell::ERROR_BAD_EXE_FORMAT},
  };
  for (const auto& c : cases) {
    shell::STARTUPINFOW si{};
    shell::PROCESS_INFORMATION pi{};
    // Cleared for each case, so an error left by the case before cannot satisfy the comparison.
    SetLastError(0);
    EXPECT_FALSE(shell::CreateProcessW(Wide(c.path).c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                       &si, &pi))
        << c.path;
    EXPECT_EQ(c.error, GetLastError()) << c.path;
  }
  std::wstring line = L"/bin/true --flag";
  shell::STARTUPINFOW si{};
  shell::PROCESS_INFORMATION pi{};
  // The program exists, so the refusal comes from the command line argument and not from the path.
  EXPECT_FALSE(shell::CreateProcessW(L"/bin/true", &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(CreateProcess, HandlesAreCheckedAndWaitsEnd) {
  TempDir dir;
  // With exec, sleep takes over the shell's process, so the kill below hits sleep itself and
  // leaves no child behind.
  const std::string program = dir.Write("sleepy.sh", "#!/bin/sh\nexec sleep 30\n", 0700);
  shell::STARTUPINFOW si{};
  shell::PROCESS_INFORMATION pi{};
  ASSERT_TRUE(shell::CreateProcessW(Wide(program).c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                    &si, &pi));
  // It runs until killed.
  DWORD code = 0;
  EXPECT_TRUE(shell::GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_TRUE(code == shell::STILL_ACTIVE || code == 0u);
  kill(static_cast<pid_t>(pi.dwProcessId), SIGKILL);
  EXPECT_EQ(WAIT_OBJECT_0, shell::WaitForSingleObject(pi.hProcess, 60000));
  EXPECT_TRUE(shell::GetExitCodeProcess(pi.hProcess, &code));
  // Death by a signal is reported the way shells do it, 128 plus the signal number: 137 for
  // SIGKILL, which is 9.
  EXPECT_EQ(128u + SIGKILL, code);
  // The thread handle can be closed but not waited on.
  EXPECT_EQ(WAIT_FAILED, shell::WaitForSingleObject(pi.hThread, 0));
  EXPECT_TRUE(shell::CloseHandle(pi.hProcess));
  EXPECT_TRUE(shell::CloseHandle(pi.hThread));
  // A closed handle is no longer known: closing it again and waiting on it both fail.
  EXPECT_FALSE(shell::CloseHandle(pi.hProcess));
  EXPECT_EQ(WAIT_FAILED, shell::WaitForSingleObject(pi.hProcess, 0));
}

}  // namespace

namespace {

// Starts the file open on `fd` and returns its exit code.
DWORD RunFileToEnd(int fd, const std::string& name) {
  shell::PROCESS_INFORMATION pi{};
  if (!shell::CreateProcessFromFile(fd, Wide(name).c_str(), &pi)) return 0xDEADu;
  EXPECT_EQ(WAIT_OBJECT_0, shell::WaitForSingleObject(pi.hProcess, 60000));
  DWORD code = 0;
  EXPECT_TRUE(shell::GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_TRUE(shell::CloseHandle(pi.hThread));
  EXPECT_TRUE(shell::CloseHandle(pi.hProcess));
  return code;
}

// The file that runs is the one open on the descriptor: another file put
// under its name after it was opened (renamed over it, or its folder swapped
// for another) is not run.
TEST(CreateProcessFromFile, RunsTheOpenFileWhateverItsPathNamesNow) {
  TempDir dir;
  const std::string program = dir.Write("setup.sh", "#!/bin/sh\nexit 5\n", 0600);
  const int fd = open(program.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string other = dir.Write("other.sh", "#!/bin/sh\nexit 9\n", 0700);
  ASSERT_EQ(0, rename(other.c_str(), program.c_str()));
  // After the rename the path leads to the script that exits with 9, while the descriptor still
  // holds the first file, so 5 shows which one ran.
  EXPECT_EQ(5u, RunFileToEnd(fd, program));
  struct stat st {};
  ASSERT_EQ(0, fstat(fd, &st));
  EXPECT_TRUE(st.st_mode & S_IXUSR);  // given through the descriptor
  EXPECT_FALSE(st.st_mode & (S_IXGRP | S_IXOTH));
  close(fd);
}

TEST(CreateProcessFromFile, HandsOnOnlyTheProgramsOwnDescriptor) {
  TempDir dir;
  const int other = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);  // inheritable
  ASSERT_GE(other, 3);
  // The script needs the number of its own descriptor before it is opened. open takes the lowest
  // free number, so that is other + 1, which the assertion below confirms. With 3 and 4, finding 4
  // in the child gives exit 3; finding 3 is accepted, since the program's own file is handed on
  // under that number.
  const std::string check = "#!/bin/sh\n[ -e /proc/self/fd/" + std::to_string(other + 1) + " ] && exit 3\n" +
                            "[ -e /proc/self/fd/" + std::to_string(other) + " ] && [ " + std::to_string(other) +
                            " != 3 ] && exit 4\nprintf '%s' \"$0\" > '" + dir.path + "/name'\nexit 0\n";
  const std::string program = dir.Write("fds.sh", check, 0700);
  const int fd = open(program.c_str(), O_RDONLY);  // inheritable too
  ASSERT_EQ(other + 1, fd);
  EXPECT_EQ(0u, RunFileToEnd(fd, program));
  EXPECT_EQ("/proc/self/fd/3", ReadFile(dir.path + "/name"));
  close(fd);
  close(other);
}

TEST(CreateProcessFromFile, RefusesWhatItCannotStart) {
  TempDir dir;
  const std::string plain = dir.Write("plain.txt", "echo not a program\n", 0700);
  const int text = open(plain.c_str(), O_RDONLY | O_CLOEXEC);
  const int folder = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct Case {
    int fd;
    DWORD error;
  } cases[] = {
      {text, shell::ERROR_BAD_EXE_FORMAT},
      {folder, shell::ERROR_ACCESS_DENIED},
      {-1, static_cast<DWORD>(ERROR_INVALID_PARAMETER)},
  };
  for (const auto& c : cases) {
    shell::PROCESS_INFORMATION pi{};
    SetLastError(0);
    // The name is the same in each case, so the differing errors come from the descriptor alone.
    EXPECT_FALSE(shell::CreateProcessFromFile(c.fd, L"name", &pi)) << c.fd;
    EXPECT_EQ(c.error, GetLastError()) << c.fd;
  }
  close(text);
  close(folder);
}

}  // namespace
