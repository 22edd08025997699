// Handles of the WinInet stand-in: sessions keep the settings the URLs opened
// on them start with; URL handles own one transfer. Every handle is checked
// against the table of live handles before use.
#include "platform/inet/wininet.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "platform/inet/transfer.h"
#include "platform/net/netapi.h"
#include "platform/win32/text.h"

namespace {

// Settings are copied out when a URL is opened, so changes affect only later opens. `closed` is
// shared so that the flag outlives the session while an open still watches it.
struct Session {
  std::string agent;
  DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG;
  std::string proxy;
  DWORD connectTimeoutMs = 60000;
  DWORD receiveTimeoutMs = 30000;
  // Set by closing the session: ends the opens in progress on it.
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
};

// Exactly one of `session` and `url` is set; the exported functions test which one, to refuse a
// handle of the wrong kind.
struct Handle {
  std::unique_ptr<Session> session;      // a session handle
  std::unique_ptr<inet::CTransfer> url;  // or a URL handle
  std::mutex use;                        // one call at a time per handle
};

// Guards Table() and is held just for a lookup, insert or erase, never together with a handle's
// `use` lock, so a slow transfer does not block other handles.
std::mutex g_tableLock;
std::unordered_map<HINTERNET, std::shared_ptr<Handle>>& Table() {
  // Allocated once and never destroyed, so threads still making calls while the process exits find
  // a valid table.
  static auto* table = new std::unordered_map<HINTERNET, std::shared_ptr<Handle>>();
  return *table;
}

std::shared_ptr<Handle> Find(HINTERNET h) {
  std::lock_guard<std::mutex> g(g_tableLock);
  auto it = Table().find(h);
  // The returned copy keeps the object alive even if another thread closes the handle meanwhile.
  return it == Table().end() ? nullptr : it->second;
}

HINTERNET Register(std::shared_ptr<Handle> handle) {
  // Read before the move, which empties `handle`. The object's address serves as the handle, and
  // the table's share keeps that address from being reused while it is registered.
  HINTERNET key = handle.get();
  std::lock_guard<std::mutex> g(g_tableLock);
  Table().emplace(key, std::move(handle));
  return key;
}

// Printable ASCII and text above it; control characters are dropped.
std::string CleanUtf8(const std::wstring& text) {
  // Losing CR and LF keeps each value on one header line: "a\r\nb" becomes "ab".
  std::wstring kept;
  for (wchar_t c : text)
    if (c >= 0x20 && c != 0x7F) kept += c;
  return platform::WideToUtf8(kept);
}

// Extra request headers: lines split at CR or LF, empty lines dropped, lines
// without a colon refused.
bool SplitHeaders(const wchar_t* headers, DWORD length, std::vector<std::string>* out) {
  if (!headers) return true;
  std::wstring text;
  for (DWORD i = 0; (length == 0xFFFFFFFFu || i < length) && headers[i]; ++i) text += headers[i];
  size_t start = 0;
  // CR LF leaves an empty piece between its two characters, which is dropped. For "A: 1\r\nB: 2"
  // the pieces start at 0, 5 and 6; then start is 11, past the size of 10, and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find_first_of(L"\r\n", start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = text.substr(start, end - start);
    if (!line.empty()) {
      if (line.find(L':') == std::wstring::npos) return false;
      out->push_back(CleanUtf8(line));
    }
    start = end + 1;
  }
  return true;
}

// "http" or "https" (any case) followed by "://"; false for anything else.
bool SchemeOf(const std::wstring& url, bool* https) {
  const size_t colon = url.find(L"://");
  if (colon == std::wstring::npos) return false;
  std::wstring scheme;
  for (size_t i = 0; i < colon; ++i) scheme += platform::FoldAZ(url[i]);
  if (scheme != L"http" && scheme != L"https") return false;
  *https = scheme == L"https";
  return true;
}

}  // namespace

HINTERNET InternetOpenW(const wchar_t* agent, DWORD accessType, const wchar_t* proxy, const wchar_t*, DWORD) {
  if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_DIRECT &&
      accessType != INTERNET_OPEN_TYPE_PROXY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    auto h = std::make_shared<Handle>();
    h->session = std::make_unique<Session>();
    h->session->agent = CleanUtf8(agent ? agent : L"");
    h->session->accessType = accessType;
    if (accessType == INTERNET_OPEN_TYPE_PROXY) h->session->proxy = CleanUtf8(proxy ? proxy : L"");
    return Register(std::move(h));
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

HINTERNET InternetOpenUrlW(HINTERNET session, const wchar_t* url, const wchar_t* headers, DWORD headersLength,
                           DWORD flags, uintptr_t) {
  std::shared_ptr<Handle> s = Find(session);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!s->session) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  if (!url) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::wstring wide(url);
  // Refused rather than dropped as in CleanUtf8, since dropping would request another URL than the
  // one given.
  for (wchar_t c : wide) {
    if (c < 0x20 || c == 0x7F) {
      SetLastError(ERROR_INTERNET_INVALID_URL);
      return nullptr;
    }
  }
  bool https = false;
  if (!SchemeOf(wide, &https)) {
    SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    return nullptr;
  }
  try {
    inet::TransferSettings settings;
    {
      // Copied under the lock so that InternetSetOptionW on another thread cannot change them
      // midway. It is released before the long Open, so several URLs can open on one session at
      // once.
      std::lock_guard<std::mutex> g(s->use);
      settings.agent = s->session->agent;
      settings.accessType = s->session->accessType;
      settings.proxy = s->session->proxy;
      settings.connectTimeoutMs = s->session->connectTimeoutMs;
      settings.receiveTimeoutMs = s->session->receiveTimeoutMs;
      settings.sessionClosed = s->session->closed;
    }
    settings.url = platform::WideToUtf8(wide);
    if (!SplitHeaders(headers, headersLength, &settings.headers)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (flags & INTERNET_FLAG_PRAGMA_NOCACHE) settings.headers.push_back("Pragma: no-cache");
    settings.followRedirects = !(flags & INTERNET_FLAG_NO_AUTO_REDIRECT);
    // An https URL without the flag may only be redirected to https; an http URL may go on to
    // either scheme.
    settings.httpsOnlyRedirects = https && !(flags & INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP);
    auto h = std::make_shared<Handle>();
    h->url = std::make_unique<inet::CTransfer>();
    // The handle is not registered until this succeeds, so no caller can close it yet; closing the
    // session ends a waiting open, through sessionClosed.
    const DWORD error = h->url->Open(settings);
    if (error != ERROR_SUCCESS) {
      SetLastError(error);
      return nullptr;
    }
    return Register(std::move(h));
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

BOOL InternetReadFile(HINTERNET file, void* buffer, DWORD toRead, DWORD* read) {
  // Set before the checks, so a refused call also reports 0 bytes.
  if (read) *read = 0;
  std::shared_ptr<Handle> h = Find(file);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!h->url) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return FALSE;
  }
  if (!read || (!buffer && toRead > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Held for the whole read, however long: a second reader of the same handle waits, then
  // continues where the first stopped.
  std::lock_guard<std::mutex> g(h->use);
  size_t got = 0;
  const DWORD error = h->url->Read(buffer, toRead, &got);
  *read = static_cast<DWORD>(got);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL InternetSetOptionW(HINTERNET handle, DWORD option, void* buffer, DWORD length) {
  std::shared_ptr<Handle> h = Find(handle);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!h->session) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return FALSE;
  }
  if (!buffer || length != sizeof(DWORD)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD value = *static_cast<const DWORD*>(buffer);
  // InternetOpenUrlW copies the settings under the same lock; opens already past that copy keep
  // their old values.
  std::lock_guard<std::mutex> g(h->use);
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
      h->session->connectTimeoutMs = value;
      return TRUE;
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
      h->session->receiveTimeoutMs = value;
      return TRUE;
    default:
      SetLastError(ERROR_INTERNET_INVALID_OPTION);
      return FALSE;
  }
}

BOOL InternetCloseHandle(HINTERNET handle) {
  std::shared_ptr<Handle> h;
  {
    std::lock_guard<std::mutex> g(g_tableLock);
    auto it = Table().find(handle);
    if (it != Table().end()) {
      // Moved out so that a last reference is destroyed after the table lock is released. A second
      // close of the same handle finds no entry and fails with ERROR_INVALID_HANDLE.
      h = std::move(it->second);
      Table().erase(it);
    }
  }
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A call still using the handle ends now; the objects go when it returns.
  if (h->session) h->session->closed->store(true);
  // Sets a flag without taking `use`, which a running read holds; Drive notices it on its next
  // pass.
  if (h->url) h->url->Cancel();
  return TRUE;
}
