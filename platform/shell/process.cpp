/*
 * Starts child processes with posix_spawn and tracks their end behind Windows-style handles. Both
 * start functions check the program file, add the owner's execute bit if it is missing, spawn, and
 * pass the pid to Started, which launches a detached reaper thread and registers a process and a
 * thread handle. The reaper stores the exit code in a ProcessState shared with both handles, and
 * the wait and exit code calls read it from there. g_tableLock guards the handle table and each
 * state has its own lock; no function here holds both at once.
 */
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/net/netapi.h"
#include "platform/shell/shell.h"
#include "platform/win32/text.h"

extern char** environ;

namespace shell {
namespace {

// What the reaper thread tells the handles of one process.
struct ProcessState {
  // Guards exited and exitCode. The reaper sets both under it, so a waiter that sees exited also
  // sees the final code.
  std::mutex lock;
  std::condition_variable ended;
  bool exited = false;
  DWORD exitCode = STILL_ACTIVE;
};

struct HandleObject {
  bool isProcess = false;
  std::shared_ptr<ProcessState> state;
};

std::mutex g_tableLock;
// Callers must hold g_tableLock. The map is allocated on first use and not destroyed, so handle
// calls still find it during static destruction at exit.
std::unordered_map<HANDLE, std::shared_ptr<HandleObject>>& Table() {
  static auto* table = new std::unordered_map<HANDLE, std::shared_ptr<HandleObject>>();
  return *table;
}

HANDLE Register(std::shared_ptr<HandleObject> h) {
  // The handle value is the object's own address, unique while the table keeps the object alive.
  // It is read before the move empties h.
  HANDLE key = h.get();
  std::lock_guard<std::mutex> g(g_tableLock);
  Table().emplace(key, std::move(h));
  return key;
}

// Returns a shared reference, so the caller can go on using the state after the table lock is
// released, even if another thread closes the handle meanwhile. Null for an unregistered handle or
// a thread handle, whose isProcess stays false.
std::shared_ptr<ProcessState> FindProcess(HANDLE h) {
  std::lock_guard<std::mutex> g(g_tableLock);
  auto it = Table().find(h);
  if (it == Table().end() || !it->second->isProcess) return nullptr;
  return it->second->state;
}

DWORD ErrorOfErrno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Waits for the child on a thread of its own, so the process never lingers
// unreaped whether or not anybody waits for it; the thread holds the state.
void StartReaper(pid_t pid, std::shared_ptr<ProcessState> state) {
  std::thread([pid, state] {
    int status = 0;
    pid_t r;
    do {
      // A wait interrupted by a signal is retried; other failures leave code at ERROR_GEN_FAILURE.
      r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    DWORD code = ERROR_GEN_FAILURE;
    if (r == pid) {
      // A child that calls exit(3) gives 3, while death by signal 9 gives 128 + 9 = 137.
      if (WIFEXITED(status)) code = static_cast<DWORD>(WEXITSTATUS(status));
      else if (WIFSIGNALED(status)) code = 128u + static_cast<DWORD>(WTERMSIG(status));
    }
    {
      std::lock_guard<std::mutex> g(state->lock);
      state->exited = true;
      state->exitCode = code;
    }
    state->ended.notify_all();
  }).detach();
}

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  bool ready = false;
  SpawnActions() { ready = posix_spawn_file_actions_init(&actions) == 0; }
  ~SpawnActions() {
    if (ready) posix_spawn_file_actions_destroy(&actions);
  }
};

constexpr int kProgramDescriptor = 3;
constexpr char kProgramDescriptorPath[] = "/proc/self/fd/3";

// The handles of a process just started, with its reaper.
void Started(pid_t pid, PROCESS_INFORMATION* info) {
  auto state = std::make_shared<ProcessState>();
  StartReaper(pid, state);
  auto process = std::make_shared<HandleObject>();
  process->isProcess = true;
  process->state = state;
  auto thread = std::make_shared<HandleObject>();
  thread->state = state;
  info->hProcess = Register(process);
  info->hThread = Register(thread);
  info->dwProcessId = static_cast<DWORD>(pid);
  info->dwThreadId = static_cast<DWORD>(pid);
}

}  // namespace

BOOL CreateProcessW(const wchar_t* applicationName, wchar_t* commandLine, void*, void*, BOOL inheritHandles,
                    DWORD creationFlags, void* environment, const wchar_t* currentDirectory, STARTUPINFOW*,
                    PROCESS_INFORMATION* info) {
  if (!applicationName || !*applicationName || commandLine || creationFlags != 0 || environment || !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string path = platform::WideToUtf8(applicationName);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    SetLastError(ErrorOfErrno(errno));
    return FALSE;
  }
  if (!S_ISREG(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The mask 07777 strips the file type bits, so a mode of 0100644 becomes 0644 | 0100 = 0744.
  if (!(st.st_mode & S_IXUSR) && chmod(path.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0) {
    SetLastError(ErrorOfErrno(errno));
    return FALSE;
  }
  SpawnActions fa;
  if (!fa.ready) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (!inheritHandles && posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3) != 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  std::string folder;
  if (currentDirectory) {
    folder = platform::WideToUtf8(currentDirectory);
    if (posix_spawn_file_actions_addchdir_np(&fa.actions, folder.c_str()) != 0) {
      SetLastError(ERROR_GEN_FAILURE);
      return FALSE;
    }
  }
  std::string arg0 = path;
  char* argv[] = {&arg0[0], nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, so rc is what gets mapped.
  const int rc = posix_spawn(&pid, path.c_str(), &fa.actions, nullptr, argv, environ);
  if (rc != 0) {
    SetLastError(ErrorOfErrno(rc));
    return FALSE;
  }
  Started(pid, info);
  return TRUE;
}

BOOL CreateProcessFromFile(int file, const wchar_t* applicationName, PROCESS_INFORMATION* info) {
  if (file < 0 || !applicationName || !*applicationName || !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat st {};
  if (fstat(file, &st) != 0) {
    SetLastError(ErrorOfErrno(errno));
    return FALSE;
  }
  if (!S_ISREG(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The mode is changed on the open file, never through a path.
  if (!(st.st_mode & S_IXUSR) && fchmod(file, (st.st_mode & 07777) | S_IXUSR) != 0) {
    SetLastError(ErrorOfErrno(errno));
    return FALSE;
  }
  // The child gets the file as descriptor 3 (open across the exec, so that
  // an interpreter can read a script through it) and nothing else beyond
  // the standard three; it is started through that descriptor. The copy
  // made here sits above 3, so the dup2 never meets itself.
  const int copy = fcntl(file, F_DUPFD_CLOEXEC, 10);
  if (copy < 0) {
    SetLastError(ErrorOfErrno(errno));
    return FALSE;
  }
  SpawnActions fa;
  // The order matters: actions run in the order added, and the copy, at 10 or above, would be gone
  // if the closing from 4 up came before the dup2. The dup2 also leaves descriptor 3 without
  // close-on-exec, so it survives the exec.
  if (!fa.ready || posix_spawn_file_actions_adddup2(&fa.actions, copy, kProgramDescriptor) != 0 ||
      posix_spawn_file_actions_addclosefrom_np(&fa.actions, kProgramDescriptor + 1) != 0) {
    close(copy);
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  std::string arg0 = platform::WideToUtf8(applicationName);
  char* argv[] = {&arg0[0], nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, kProgramDescriptorPath, &fa.actions, nullptr, argv, environ);
  // The child has its own duplicate by now, so the parent's copy is closed on success and failure
  // alike.
  close(copy);
  if (rc != 0) {
    SetLastError(ErrorOfErrno(rc));
    return FALSE;
  }
  Started(pid, info);
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  std::lock_guard<std::mutex> g(g_tableLock);
  // Drops just the table's reference. The reaper and a waiter in progress hold the state
  // themselves, so the process and a pending wait go on.
  if (Table().erase(handle) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE process, DWORD ms) {
  std::shared_ptr<ProcessState> s = FindProcess(process);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  std::unique_lock<std::mutex> g(s->lock);
  if (ms == INFINITE) {
    // The predicate is checked before sleeping, so a process that ended earlier returns at once,
    // and a spurious wakeup does not end the wait.
    s->ended.wait(g, [&] { return s->exited; });
    return WAIT_OBJECT_0;
  }
  return s->ended.wait_for(g, std::chrono::milliseconds(ms), [&] { return s->exited; }) ? WAIT_OBJECT_0
                                                                                        : WAIT_TIMEOUT;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  std::shared_ptr<ProcessState> s = FindProcess(process);
  if (!s || !exitCode) {
    SetLastError(s ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Does not wait: until the reaper has stored a result, this yields the initial STILL_ACTIVE.
  std::lock_guard<std::mutex> g(s->lock);
  *exitCode = s->exitCode;
  return TRUE;
}

}  // namespace shell
