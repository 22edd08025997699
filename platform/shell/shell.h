// The stand-in for the process services the live-update control starts a
// verified installer with: CreateProcessW (and CreateProcessFromFile, its
// start from an open file) and its handles, over posix_spawn.
//
// The functions live in namespace shell, beside the network layer's handle
// functions, which have a CloseHandle of their own for its ports.
//
// Behaviour kept from the system service: the program is the application
// name as it stands (no search path), the new process inherits the
// environment and, with a null directory, the current folder; the returned
// process and thread handles are closed by the caller and closing them does
// not affect the process. Differences: no command line string is ever parsed
// here, so a non-null command line is refused (ERROR_INVALID_PARAMETER) and
// the program gets its own path as its only argument; handles (descriptors)
// other than the standard three are inherited only when asked; a program
// file without its owner's execute permission is given it first, since the
// system starts any program file; only creation flags 0 are served.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

namespace shell {

using HANDLE = void*;

struct STARTUPINFOW {
  DWORD cb;
  DWORD dwFlags;
  WORD wShowWindow;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};

constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
constexpr DWORD STILL_ACTIVE = 259;

// Starts `applicationName` as a new process. FALSE with the thread's last
// error (GetLastError of platform/net) when it cannot be started.
BOOL CreateProcessW(const wchar_t* applicationName, wchar_t* commandLine, void* processAttributes,
                    void* threadAttributes, BOOL inheritHandles, DWORD creationFlags, void* environment,
                    const wchar_t* currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation);

// Starts the program file open on `file` (any access mode) as a new
// process, as CreateProcessW does with no command line, no inherited
// handles, no creation flags and the current folder: the process runs the
// very file of the descriptor, whatever its path names by then (the bytes
// checked through the descriptor are the bytes that run). The file must be
// a regular file; without its owner's execute permission it is given it
// through the descriptor first. `applicationName` is only the process's
// argv[0]. The process has the file open as descriptor 3 (so that an
// interpreter can read a script), and a script sees "/proc/self/fd/3" as
// its own path. FALSE with the thread's last error when it cannot be
// started; the caller keeps and closes `file`.
BOOL CreateProcessFromFile(int file, const wchar_t* applicationName, PROCESS_INFORMATION* processInformation);

// Closes a process or thread handle of CreateProcessW.
BOOL CloseHandle(HANDLE handle);

// Waits up to `ms` real milliseconds (INFINITE: no limit) for the process to
// end: WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED for another handle.
DWORD WaitForSingleObject(HANDLE process, DWORD ms);

// The exit code (STILL_ACTIVE while it runs; 128 + the signal number for a
// process ended by a signal).
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);

}  // namespace shell
