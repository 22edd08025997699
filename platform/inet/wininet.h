// The stand-in for the WinInet subset that downloads the update list and
// update files: a session, a URL opened on it, reads of its body and closing,
// over libcurl.
//
// Behaviour kept from the system library:
// - InternetOpenUrlW returns once the final response's headers have arrived,
//   whatever the HTTP status; the body is then read with InternetReadFile,
//   which gives TRUE with 0 bytes at the end;
// - redirects are followed unless INTERNET_FLAG_NO_AUTO_REDIRECT is given; a
//   redirect from https to http fails (ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR)
//   unless INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP is given;
// - https servers are verified against the system's certificate store;
// - failures return null or FALSE and set the thread's last error
//   (GetLastError of platform/net).
// Only the schemes http and https are served; the cache flags are accepted
// (there is no cache); INTERNET_FLAG_PRAGMA_NOCACHE sends "Pragma: no-cache".
// A transfer that makes no progress for the receive time-out fails with
// ERROR_INTERNET_TIMEOUT. The preconfigured access type uses the proxy of the
// environment, never for loopback hosts. As on the system, closing a handle
// that another thread is using ends that call: a read of a closed URL handle,
// and an InternetOpenUrlW on a closed session, fail with
// ERROR_INTERNET_OPERATION_CANCELLED.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

using HINTERNET = void*;

constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;

constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000u;
constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000u;
constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000u;
constexpr DWORD INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP = 0x00008000u;
constexpr DWORD INTERNET_FLAG_PRAGMA_NOCACHE = 0x00000100u;

// Options of InternetSetOptionW (a DWORD of milliseconds), on a session:
// they apply to the URLs opened on it afterwards.
constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;
constexpr DWORD INTERNET_OPTION_RECEIVE_TIMEOUT = 6;

constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_INVALID_OPTION = 12009;
constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr DWORD ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR = 12040;
constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;
constexpr DWORD ERROR_INTERNET_SECURE_FAILURE = 12175;

// A session. `proxy` is used with INTERNET_OPEN_TYPE_PROXY; `proxyBypass`
// and `flags` are not used.
HINTERNET InternetOpenW(const wchar_t* agent, DWORD accessType, const wchar_t* proxy, const wchar_t* proxyBypass,
                        DWORD flags);

// Sends a GET for `url` on `session` with the extra `headers` (lines ended by
// CR LF; `headersLength` characters, or up to the NUL when it is 0xFFFFFFFF)
// and waits for the response headers. `context` is not used.
HINTERNET InternetOpenUrlW(HINTERNET session, const wchar_t* url, const wchar_t* headers, DWORD headersLength,
                           DWORD flags, uintptr_t context);

// Reads up to `toRead` bytes of the body (at least one unless the body has
// ended). FALSE when the transfer failed (a cut connection, a body shorter
// than announced, a time-out).
BOOL InternetReadFile(HINTERNET file, void* buffer, DWORD toRead, DWORD* read);

BOOL InternetSetOptionW(HINTERNET handle, DWORD option, void* buffer, DWORD length);

// Closes a session or URL handle. A session's URL handles stay usable.
BOOL InternetCloseHandle(HINTERNET handle);
