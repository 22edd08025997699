#include "borrix/download.h"

#include <cstdio>
#include <memory>

#include "platform/inet/wininet.h"
#include "platform/win32/text.h"

namespace {

constexpr DWORD kChunk = 4096;
constexpr DWORD kOpenFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE;
constexpr wchar_t kHeaders[] = L"Accept: */*\r\n\r\n";
constexpr DWORD kHeadersLength = 15;

struct InetCloser {
  void operator()(void* h) const { InternetCloseHandle(h); }
};
using InetHandle = std::unique_ptr<void, InetCloser>;

// Reads the body of `url` in chunks into `sink`; false on any failure.
template <class Sink>
bool Fetch(const std::wstring& url, const UpdatePolicy& policy, uint64_t maxBytes, const StopCheck& stop,
           Sink sink) {
  if (!IsAllowedUrl(url, policy)) return false;
  InetHandle session(InternetOpenW(L"ZEPTRA", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session) return false;
  InetHandle file(InternetOpenUrlW(session.get(), url.c_str(), kHeaders, kHeadersLength, kOpenFlags, 0));
  if (!file) return false;
  if (!sink(nullptr, 0)) return false;  // opens the destination
  uint64_t total = 0;
  char buffer[kChunk];
  for (;;) {
    if (stop && stop()) return false;
    DWORD got = 0;
    if (!InternetReadFile(file.get(), buffer, kChunk, &got)) return false;
    if (got == 0) return true;
    if (got > maxBytes - total) return false;
    total += got;
    if (!sink(buffer, got)) return false;
  }
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

bool DownloadFile(const std::wstring& url, const std::wstring& path, const UpdatePolicy& policy, uint64_t maxBytes,
                  const StopCheck& stop) {
  std::unique_ptr<FILE, FileCloser> out;
  const bool fetched = Fetch(url, policy, maxBytes, stop, [&](const char* data, size_t size) {
    if (!data) {
      out.reset(std::fopen(platform::WideToUtf8(path).c_str(), "wb"));
      return static_cast<bool>(out);
    }
    return std::fwrite(data, 1, size, out.get()) == size;
  });
  if (!out) return false;
  const bool closed = std::fclose(out.release()) == 0;
  return fetched && closed;
}

bool DownloadToMemory(const std::wstring& url, const UpdatePolicy& policy, uint64_t maxBytes, std::string* body,
                      const StopCheck& stop) {
  body->clear();
  return Fetch(url, policy, maxBytes, stop, [&](const char* data, size_t size) {
    if (data) body->append(data, size);
    return true;
  });
}
