/*
 * Performs a GET with a libcurl easy handle inside its own multi handle, so the body advances
 * while a caller is inside Open or Read. Both run Drive, which lets libcurl call OnHeader and
 * OnBody until the awaited condition holds. OnHeader decides when the response headers count as
 * complete; OnBody fills m_pending, which Read empties. When too much waits there, OnBody pauses
 * the transfer and a later Read resumes it. Open has to succeed before Read is used.
 */
#include "platform/inet/transfer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/inet/wininet.h"

namespace inet {
namespace {

void EnsureCurlReady() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Folds only `data`, so `prefix` must be in lower case. The length is passed because libcurl's
// header data need not end in NUL.
bool StartsWithFolded(const char* data, size_t size, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (size < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = data[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

// Hosts that never go through a proxy, with the environment's own list.
std::string NoProxyList() {
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      list += ",";
      list += v;
      break;
    }
  }
  return list;
}

}  // namespace

DWORD ErrorOf(CURLcode code, bool httpsOnlyRedirects) {
  switch (code) {
    case CURLE_OK:
      return ERROR_SUCCESS;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Https-only redirects are requested for https URLs, so a scheme refused in that mode comes
      // from a redirect target, not from the URL itself.
      return httpsOnlyRedirects ? ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR : ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_TOO_MANY_REDIRECTS:
      return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return ERROR_INTERNET_SECURE_FAILURE;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return ERROR_INTERNET_CONNECTION_RESET;
    default:
      return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

// Open can stop halfway, hence the null checks. The header list goes last because libcurl uses it
// without copying.
CTransfer::~CTransfer() {
  if (m_multi && m_easy) curl_multi_remove_handle(m_multi, m_easy);
  if (m_easy) curl_easy_cleanup(m_easy);
  if (m_multi) curl_multi_cleanup(m_multi);
  curl_slist_free_all(m_headers);
}

size_t CTransfer::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<CTransfer*>(self);
  const size_t n = size * count;
  // Looks at what waits before the append, so one block may carry the buffer past the limit: with
  // 262143 bytes waiting the next block is still taken whole.
  if (t->m_pending.size() - t->m_pendingPos >= kMaxPending) {
    t->m_paused = true;
    return CURL_WRITEFUNC_PAUSE;  // handed again once the reader has caught up
  }
  // Bytes already read are dropped first, so the string does not grow with the whole body.
  if (t->m_pendingPos > 0) {
    t->m_pending.erase(0, t->m_pendingPos);
    t->m_pendingPos = 0;
  }
  t->m_pending.append(data, n);
  t->m_headersDone = true;  // a body belongs to the final response
  t->m_lastProgress = std::chrono::steady_clock::now();
  return n;
}

size_t CTransfer::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<CTransfer*>(self);
  const size_t n = size * count;
  t->m_lastProgress = std::chrono::steady_clock::now();
  if (StartsWithFolded(data, n, "location:")) t->m_blockHasLocation = true;
  const bool blank = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
  if (!blank) return n;
  // The blank line ends one block of headers, and a transfer can bring several. A 302 with
  // Location that is being followed leaves m_headersDone unset and the 200 after it sets it; a 304
  // without Location, or a 302 with redirects off, sets it at once.
  long status = 0;
  curl_easy_getinfo(t->m_easy, CURLINFO_RESPONSE_CODE, &status);
  const bool interim = status >= 100 && status < 200;
  const bool redirected = t->m_followRedirects && status >= 300 && status < 400 && t->m_blockHasLocation;
  if (!interim && !redirected) t->m_headersDone = true;
  t->m_blockHasLocation = false;
  return n;
}

DWORD CTransfer::Failure() const { return ErrorOf(m_result, m_httpsOnlyRedirects); }

template <class Ready>
DWORD CTransfer::Drive(Ready ready) {
  // The idle time starts afresh on each call, so a caller's pause between two reads does not count
  // as a stall.
  m_lastProgress = std::chrono::steady_clock::now();
  for (;;) {
    if (m_cancelled.load() || (m_sessionClosed && m_sessionClosed->load())) return ERROR_INTERNET_OPERATION_CANCELLED;
    int running = 0;
    if (curl_multi_perform(m_multi, &running) != CURLM_OK) return ERROR_INTERNET_INTERNAL_ERROR;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        m_done = true;
        m_result = msg->data.result;
      }
    }
    // Tested before the end of the transfer, so data that arrived together with a failure is
    // handed out first and a later Read reports the failure.
    if (ready()) return ERROR_SUCCESS;
    if (m_done) return m_result == CURLE_OK ? ERROR_SUCCESS : Failure();
    const auto idle = std::chrono::steady_clock::now() - m_lastProgress;
    const auto limit = std::chrono::milliseconds(m_receiveTimeoutMs);
    if (m_receiveTimeoutMs != 0xFFFFFFFFu && idle >= limit) return ERROR_INTERNET_TIMEOUT;
    const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(limit - idle).count();
    // Waiting at most 100 ms keeps the cancel flags checked: with a limit of 30000 ms and 29950
    // idle it waits 50 ms, with 10 idle it waits 100.
    curl_multi_poll(m_multi, nullptr, 0, static_cast<int>(std::clamp<long long>(waitMs, 1, 100)), nullptr);
  }
}

// Call it once per object, since new handles are stored over the old ones. After a failure the
// destructor frees whatever was set up.
DWORD CTransfer::Open(const TransferSettings& s) {
  EnsureCurlReady();
  m_followRedirects = s.followRedirects;
  m_httpsOnlyRedirects = s.httpsOnlyRedirects;
  m_receiveTimeoutMs = s.receiveTimeoutMs;
  m_multi = curl_multi_init();
  m_easy = curl_easy_init();
  if (!m_multi || !m_easy) return ERROR_NOT_ENOUGH_MEMORY;
  for (const auto& h : s.headers) {
    // A failed append returns null and leaves the old list intact, so m_headers is replaced only
    // on success.
    curl_slist* next = curl_slist_append(m_headers, h.c_str());
    if (!next) return ERROR_NOT_ENOUGH_MEMORY;
    m_headers = next;
  }
  CURL* e = m_easy;
  bool ok = curl_easy_setopt(e, CURLOPT_URL, s.url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, s.httpsOnlyRedirects ? "https" : "http,https") ==
                 CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, s.followRedirects ? 1L : 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connectTimeoutMs)) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_USERAGENT, s.agent.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_HTTPHEADER, m_headers) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CTransfer::OnBody) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, this) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CTransfer::OnHeader) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_HEADERDATA, this) == CURLE_OK;
  if (s.accessType == INTERNET_OPEN_TYPE_DIRECT) {
    ok = ok && curl_easy_setopt(e, CURLOPT_PROXY, "") == CURLE_OK;
  } else {
    // With the preconfigured type CURLOPT_PROXY stays unset and libcurl takes the proxy from the
    // environment; the bypass list applies to both types.
    if (s.accessType == INTERNET_OPEN_TYPE_PROXY)
      ok = ok && curl_easy_setopt(e, CURLOPT_PROXY, s.proxy.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_NOPROXY, NoProxyList().c_str()) == CURLE_OK;
  }
  if (!ok) return ERROR_INTERNET_INTERNAL_ERROR;
  if (curl_multi_add_handle(m_multi, m_easy) != CURLM_OK) return ERROR_INTERNET_INTERNAL_ERROR;
  // Watched only during this Drive, so closing the session later does not end reads of this
  // transfer.
  m_sessionClosed = s.sessionClosed;
  const DWORD error = Drive([this] { return m_headersDone; });
  m_sessionClosed = nullptr;
  if (error != ERROR_SUCCESS) return error;
  // A transfer that ended without a final response (no status line) failed.
  long status = 0;
  curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
  return status > 0 ? ERROR_SUCCESS : ERROR_HTTP_INVALID_SERVER_RESPONSE;
}

DWORD CTransfer::Read(void* buffer, size_t size, size_t* got) {
  *got = 0;
  if (size == 0) return ERROR_SUCCESS;
  if (m_pendingPos == m_pending.size() && !m_done) {
    if (m_paused) {
      // Cleared before resuming because OnBody can run inside curl_easy_pause and set it again.
      m_paused = false;
      curl_easy_pause(m_easy, CURLPAUSE_CONT);  // may hand the held data over at once
    }
    const DWORD error = Drive([this] { return m_pendingPos < m_pending.size(); });
    if (error != ERROR_SUCCESS) return error;
  }
  const size_t n = std::min(size, m_pending.size() - m_pendingPos);
  if (n > 0) {
    std::memcpy(buffer, m_pending.data() + m_pendingPos, n);
    m_pendingPos += n;
    *got = n;
    return ERROR_SUCCESS;
  }
  // Nothing is left to hand out: this is the end or the stored failure. A body cut at 600 of 1000
  // bytes gives the 600 first, then ERROR_INTERNET_CONNECTION_RESET.
  return m_result == CURLE_OK ? ERROR_SUCCESS : Failure();
}

}  // namespace inet
