/*
 * Checks that a string is an acceptable http or https address and hands it to the desktop's opener
 * with posix_spawnp. ShellExecuteW turns down other verbs, parameters and addresses before it
 * starts anything, then builds an argument vector of program and address, and leaves the started
 * child to Reap. The opener's own exit status is not reported back; a success result means just
 * that it started.
 */
#include "platform/shell/shellexecute.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <system_error>
#include <thread>

#include "platform/win32/text.h"

extern char** environ;

namespace shell {
namespace {

constexpr size_t kMaxAddressLength = 2048;

bool StartsWithFolded(std::wstring_view text, std::wstring_view prefix) {
  return text.size() > prefix.size() && platform::EqualsFoldAZ(text.substr(0, prefix.size()), prefix);
}

intptr_t ResultOfErrno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return SE_ERR_NOASSOC;  // no opener on this system
    case EACCES:
    case EPERM:
      return SE_ERR_ACCESSDENIED;
    case ENOMEM:
      return SE_ERR_OOM;
    default:
      return 0;
  }
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  bool ok;
  FileActions() { ok = posix_spawn_file_actions_init(&actions) == 0; }
  ~FileActions() {
    if (ok) posix_spawn_file_actions_destroy(&actions);
  }
};

// Waits for the opener so it never stays a zombie.
void Reap(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread: reap what has ended already; the rest goes with the process.
    int status = 0;
    // WNOHANG keeps the caller from blocking on an opener that is still running.
    waitpid(pid, &status, WNOHANG);
  }
}

}  // namespace

bool IsOpenableWebAddress(const wchar_t* url) {
  if (!url) return false;
  const std::wstring_view u(url);
  if (u.size() > kMaxAddressLength) return false;
  if (!StartsWithFolded(u, L"http://") && !StartsWithFolded(u, L"https://")) return false;
  for (wchar_t c : u) {
    // wchar_t is signed on this platform, so a negative value is refused by the first test too.
    if (c <= 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return false;
    if (c == L'"' || c == L'\'' || c == L'<' || c == L'>' || c == L'`' || c == L'\\') return false;
    if (IsDisguisingCharacter(c)) return false;
  }
  return true;
}

intptr_t ShellExecuteW(void*, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters, const wchar_t*,
                       int) {
  if (verb && !platform::EqualsFoldAZ(std::wstring_view(verb), std::wstring_view(L"open"))) return SE_ERR_NOASSOC;
  if (parameters && parameters[0] != L'\0') return SE_ERR_NOASSOC;
  if (!IsOpenableWebAddress(file)) return SE_ERR_NOASSOC;
  std::string address = platform::WideToUtf8(file);
  std::string program = kWebOpener;
  char* argv[] = {program.data(), address.data(), nullptr};

  FileActions fa;
  if (!fa.ok) return SE_ERR_OOM;
  if (posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3) != 0)
    return SE_ERR_OOM;
  pid_t pid = 0;
  // posix_spawnp returns the error number itself. On failure pid names no child, so Reap must not
  // be reached then.
  const int rc = posix_spawnp(&pid, program.c_str(), &fa.actions, nullptr, argv, environ);
  if (rc != 0) return ResultOfErrno(rc);
  Reap(pid);
  return kShellOpened;
}

}  // namespace shell
