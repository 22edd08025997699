// One GET over libcurl, driven by the reader: the body is pulled in pieces
// and at most kMaxPending bytes wait between two reads.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/win32/types.h"

namespace inet {

struct TransferSettings {
  std::string url;  // UTF-8, scheme http or https
  std::string agent;
  std::vector<std::string> headers;
  DWORD accessType = 0;
  std::string proxy;
  bool followRedirects = true;
  bool httpsOnlyRedirects = false;
  DWORD connectTimeoutMs = 60000;
  DWORD receiveTimeoutMs = 30000;
  // Set when the session is closed: ends an Open still in progress.
  std::shared_ptr<const std::atomic<bool>> sessionClosed;
};

class CTransfer {
 public:
  static constexpr size_t kMaxPending = 256 * 1024;

  CTransfer() = default;
  ~CTransfer();
  CTransfer(const CTransfer&) = delete;
  CTransfer& operator=(const CTransfer&) = delete;

  // Starts the request and waits for the final response's headers.
  // ERROR_SUCCESS or the error to report.
  DWORD Open(const TransferSettings& settings);
  // Up to `size` bytes into `buffer` (0 at the end). ERROR_SUCCESS or the
  // error to report.
  DWORD Read(void* buffer, size_t size, size_t* got);
  // Any thread: the Open or Read in progress, and every later one, ends with
  // ERROR_INTERNET_OPERATION_CANCELLED (within about 100 ms).
  void Cancel() { m_cancelled.store(true); }

 private:
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  // Runs the transfer until `ready` () holds, it ends, or it stalls.
  template <class Ready>
  DWORD Drive(Ready ready);
  DWORD Failure() const;

  CURLM* m_multi = nullptr;
  CURL* m_easy = nullptr;
  curl_slist* m_headers = nullptr;
  std::string m_pending;
  size_t m_pendingPos = 0;
  bool m_paused = false;
  bool m_done = false;
  CURLcode m_result = CURLE_OK;
  bool m_headersDone = false;
  bool m_blockHasLocation = false;
  bool m_followRedirects = true;
  bool m_httpsOnlyRedirects = false;
  DWORD m_receiveTimeoutMs = 30000;
  std::atomic<bool> m_cancelled{false};
  std::shared_ptr<const std::atomic<bool>> m_sessionClosed;  // while opening
  std::chrono::steady_clock::time_point m_lastProgress;
};

// Maps a libcurl result to the system library's error.
DWORD ErrorOf(CURLcode code, bool httpsOnlyRedirects);

}  // namespace inet
