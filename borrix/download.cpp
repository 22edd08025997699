/*
 * Downloads a URL in chunks into a file, a descriptor or a string. The three entry points share
 * Fetch, which checks the URL against the policy, opens it and calls the sink once with a null
 * pointer to open the destination, then once per chunk. The session and URL handles sit in a
 * CTransferSlot, so Abort on another thread can close them under a waiting read. Whichever of
 * Abort and Release swaps the handles out closes them, so neither is closed twice.
 */
#include "borrix/download.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/inet/wininet.h"
#include "platform/win32/text.h"

namespace {

constexpr DWORD kChunk = 4096;
constexpr DWORD kOpenFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE;
constexpr wchar_t kHeaders[] = L"Accept: */*\r\n\r\n";
// The 11 characters of the Accept line plus two CRLF pairs, without the terminating null; it must
// change along with kHeaders.
constexpr DWORD kHeadersLength = 15;

// Releases the slot's handles when a fetch ends, however it ends.
struct SlotRelease {
  CTransferSlot* slot;
  ~SlotRelease() { slot->Release(); }
};

// Reads the body of `url` in chunks into `sink`; false on any failure. The
// handles live in `slot`, so another thread may abort the fetch at once.
template <class Sink>
bool Fetch(const std::wstring& url, const UpdatePolicy& policy, uint64_t maxBytes, const StopCheck& stop,
           CTransferSlot* given, Sink sink) {
  if (!IsAllowedUrl(url, policy)) return false;
  CTransferSlot own;
  CTransferSlot* slot = given ? given : &own;
  if (slot->Aborted()) return false;
  // Set up before the first handle is opened, so each later return closes what the slot holds.
  SlotRelease release{slot};
  HINTERNET session = InternetOpenW(L"ZEPTRA", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  // A refused Hold has already closed the handle, so returning is enough.
  if (!session || !slot->Hold(session)) return false;
  HINTERNET file = InternetOpenUrlW(session, url.c_str(), kHeaders, kHeadersLength, kOpenFlags, 0);
  if (!file || !slot->Hold(file)) return false;
  // Called only after the URL has opened, so a failed connection does not truncate an existing
  // file.
  if (!sink(nullptr, 0)) return false;  // opens the destination
  uint64_t total = 0;
  char buffer[kChunk];
  for (;;) {
    // Once aborted the handles are closed: they are not used again.
    if ((stop && stop()) || slot->Aborted()) return false;
    DWORD got = 0;
    if (!InternetReadFile(file, buffer, kChunk, &got)) return false;
    if (got == 0) return true;
    // total never exceeds maxBytes, so the subtraction cannot wrap. With a limit of 10000 and 8192
    // bytes read, 1808 remain and a chunk of 4096 fails before it is written.
    if (got > maxBytes - total) return false;
    total += got;
    if (!sink(buffer, got)) return false;
  }
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

void CTransferSlot::Abort() {
  void* held[2] = {nullptr, nullptr};
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_aborted = true;
    // Taken out under the lock but closed outside it, so a slow close does not block the fetching
    // thread on m_lock.
    std::swap(held, m_handles);
  }
  // The URL handle first: a read that waits on it ends now.
  for (int i = 1; i >= 0; --i)
    if (held[i]) InternetCloseHandle(held[i]);
}

// Until this is called, an aborted slot refuses new fetches.
void CTransferSlot::Reset() {
  std::lock_guard<std::mutex> g(m_lock);
  m_aborted = false;
}

bool CTransferSlot::Aborted() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_aborted;
}

bool CTransferSlot::Hold(void* handle) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_aborted) {
      // The session goes in first and the URL handle second; closing runs backwards, child before
      // parent.
      m_handles[m_handles[0] ? 1 : 0] = handle;
      return true;
    }
  }
  InternetCloseHandle(handle);
  return false;
}

void CTransferSlot::Release() {
  void* held[2] = {nullptr, nullptr};
  {
    std::lock_guard<std::mutex> g(m_lock);
    std::swap(held, m_handles);
  }
  for (int i = 1; i >= 0; --i)
    if (held[i]) InternetCloseHandle(held[i]);
}

bool DownloadFile(const std::wstring& url, const std::wstring& path, const UpdatePolicy& policy, uint64_t maxBytes,
                  const StopCheck& stop, CTransferSlot* slot) {
  std::unique_ptr<FILE, FileCloser> out;
  const bool fetched = Fetch(url, policy, maxBytes, stop, slot, [&](const char* data, size_t size) {
    if (!data) {
      out.reset(std::fopen(platform::WideToUtf8(path).c_str(), "wb"));
      return static_cast<bool>(out);
    }
    return std::fwrite(data, 1, size, out.get()) == size;
  });
  if (!out) return false;
  // Closed by hand because fclose writes out buffered data, and its failure must fail the
  // download.
  const bool closed = std::fclose(out.release()) == 0;
  return fetched && closed;
}

// The descriptor stays open and belongs to the caller.
bool DownloadToDescriptor(const std::wstring& url, int fd, const UpdatePolicy& policy, uint64_t maxBytes,
                          const StopCheck& stop, CTransferSlot* slot) {
  if (fd < 0) return false;
  return Fetch(url, policy, maxBytes, stop, slot, [&](const char* data, size_t size) {
    while (data != nullptr && size > 0) {
      const ssize_t put = write(fd, data, size);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      // write may take only part of a chunk: after 1000 of 4096 bytes, the loop goes on with the
      // other 3096.
      data += put;
      size -= static_cast<size_t>(put);
    }
    return true;
  });
}

bool DownloadToMemory(const std::wstring& url, const UpdatePolicy& policy, uint64_t maxBytes, std::string* body,
                      const StopCheck& stop, CTransferSlot* slot) {
  // Old content is dropped even if the fetch fails; after a failure body holds whatever had
  // arrived.
  body->clear();
  return Fetch(url, policy, maxBytes, stop, slot, [&](const char* data, size_t size) {
    if (data) body->append(data, size);
    return true;
  });
}
