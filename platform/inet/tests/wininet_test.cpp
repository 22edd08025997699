/*
 * Drives the WinInet calls against a loopback server and checks both the data and the last-error
 * codes. Each download goes from a session handle to a URL handle to repeated reads, with Session,
 * Open and ReadAll wrapping those steps. The server's response modes supply cut, missing and
 * stalled answers. Two tests close a handle while another thread is blocked in a call, to check
 * that the call ends as cancelled. Error codes are read right after the failing call and on the
 * thread that made it, as they are kept per thread.
 */
#include "platform/inet/wininet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/inet/tests/loopbackhttpserver.h"
#include "platform/net/netapi.h"

namespace {

using Response = CLoopbackHttpServer::Response;

// Widens byte by byte, which is correct for the ASCII URLs used here but does not decode UTF-8.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Lets unique_ptr close the handle; it skips the deleter for null, so a failed open needs no
// special case.
struct Closer {
  void operator()(void* h) const { InternetCloseHandle(h); }
};
using InetHandle = std::unique_ptr<void, Closer>;

InetHandle Session() {
  InetHandle s(InternetOpenW(L"ZEPTRA", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  EXPECT_TRUE(s);
  return s;
}

constexpr DWORD kFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE;

InetHandle Open(HINTERNET session, const std::string& url, DWORD flags = kFlags) {
  // 15 is the header text's length in characters: 11 for the field and 4 for the two line breaks.
  return InetHandle(InternetOpenUrlW(session, Wide(url).c_str(), L"Accept: */*\r\n\r\n", 15, flags, 0));
}

// Reads the body in pieces of `chunk` bytes; false when a read fails.
bool ReadAll(HINTERNET h, std::string* body, DWORD chunk = 4096) {
  std::string buf(chunk, '\0');
  for (;;) {
    DWORD got = 0;
    if (!InternetReadFile(h, &buf[0], chunk, &got)) return false;
    // A successful read of zero bytes marks the end of the body. On a failed read, the bytes
    // collected so far stay in `body`, and the cut and stall tests compare them.
    if (got == 0) return true;
    EXPECT_LE(got, chunk);
    body->append(buf.data(), got);
  }
}

// Repeatable data for spotting lost or misplaced blocks. i * 131 alone would repeat every 256
// bytes; adding i / 7 shifts each such run. Byte 7, for example, is 917 + 1 = 918, masked to 150.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

TEST(WinInet, DownloadsTheBodyWithTheRequestHeaders) {
  CLoopbackHttpServer server;
  Response r;
  r.body = Pattern(1 << 20);  // more than the transfer keeps waiting between reads
  server.Set("/f.bin", r);
  auto s = Session();
  auto u = Open(s.get(), server.Url("/f.bin?ProductID=P"));
  ASSERT_TRUE(u) << GetLastError();
  std::string body;
  ASSERT_TRUE(ReadAll(u.get(), &body));
  EXPECT_EQ(r.body, body);
  // Starts non-zero so that the check for 0 proves the call wrote the count.
  DWORD got = 7;
  char c;
  EXPECT_TRUE(InternetReadFile(u.get(), &c, 1, &got));  // the end stays the end
  EXPECT_EQ(0u, got);
  const auto reqs = server.Requests();
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ("GET", reqs[0].method);
  // The query must reach the server intact, although the route is looked up by path alone.
  EXPECT_EQ("/f.bin?ProductID=P", reqs[0].target);
  EXPECT_EQ("ZEPTRA", reqs[0].Header("User-Agent"));
  EXPECT_EQ("*/*", reqs[0].Header("Accept"));
  EXPECT_EQ("no-cache", reqs[0].Header("Pragma"));
}

TEST(WinInet, ErrorStatusStillGivesTheBody) {
  CLoopbackHttpServer server;
  auto s = Session();
  auto u = Open(s.get(), server.Url("/missing"));
  ASSERT_TRUE(u);
  std::string body;
  // Reading the 22-byte body in pieces of 3 takes at least eight reads, so data must carry over
  // between calls.
  ASSERT_TRUE(ReadAll(u.get(), &body, 3));
  EXPECT_EQ("<html>not found</html>", body);
}

TEST(WinInet, FollowsRedirectsUnlessTold) {
  CLoopbackHttpServer server;
  Response moved;
  moved.status = 302;
  moved.body = "moved";
  // A relative location, which the client has to resolve against the address of the first request.
  moved.headers = {"Location: /there"};
  server.Set("/here", moved);
  Response there;
  there.body = "arrived";
  server.Set("/there", there);
  auto s = Session();
  std::string body;
  auto u = Open(s.get(), server.Url("/here"));
  ASSERT_TRUE(u);
  ASSERT_TRUE(ReadAll(u.get(), &body));
  EXPECT_EQ("arrived", body);
  body.clear();
  // The same route now has to yield the redirect's own body, so the client must not go on to
  // "/there".
  auto v = Open(s.get(), server.Url("/here"), kFlags | INTERNET_FLAG_NO_AUTO_REDIRECT);
  ASSERT_TRUE(v);
  ASSERT_TRUE(ReadAll(v.get(), &body));
  EXPECT_EQ("moved", body);
}

// Each refusal must carry its own error code. The address with a line break matters most: sent as
// it stands, the text after the break would become an extra request header.
TEST(WinInet, RefusesOtherSchemesAndBadUrls) {
  auto s = Session();
  struct Case {
    const wchar_t* url;
    DWORD error;
  } cases[] = {
      {L"file:///etc/passwd", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {L"ftp://127.0.0.1/x", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {L"no scheme", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {L"http://127.0.0.1/a\r\nX-Injected: 1", ERROR_INTERNET_INVALID_URL},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that the code left by the previous one cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(nullptr, InternetOpenUrlW(s.get(), c.url, nullptr, 0, kFlags, 0));
    EXPECT_EQ(c.error, GetLastError());
  }
  // The length 0xFFFFFFFF means that the header text is nul-terminated. Lacking a colon it is no
  // header, and the parameter error is expected rather than a failure to connect.
  EXPECT_EQ(nullptr, InternetOpenUrlW(s.get(), L"http://127.0.0.1:1/", L"no colon here", 0xFFFFFFFFu, 0, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(WinInet, ConnectionRefusedFailsTheOpen) {
  uint16_t port;
  { port = CLoopbackHttpServer().Port(); }  // nobody listens there any more
  auto s = Session();
  SetLastError(0);
  EXPECT_FALSE(Open(s.get(), "http://127.0.0.1:" + std::to_string(port) + "/"));
  EXPECT_EQ(ERROR_INTERNET_CANNOT_CONNECT, GetLastError());
}

TEST(WinInet, CutOrMissingAnswersFail) {
  CLoopbackHttpServer server;
  Response cut;
  cut.body = Pattern(100000);
  cut.mode = Response::kCutHalfway;
  server.Set("/cut", cut);
  Response none;
  none.mode = Response::kCloseAtOnce;
  server.Set("/none", none);
  auto s = Session();
  auto u = Open(s.get(), server.Url("/cut"));
  ASSERT_TRUE(u);
  std::string body;
  // 100000 bytes are announced but at most 50000 sent, so the early close must count as an error
  // and not as the end of the body.
  EXPECT_FALSE(ReadAll(u.get(), &body));
  EXPECT_EQ(ERROR_INTERNET_CONNECTION_RESET, GetLastError());
  // How much arrives before the failure may vary, so whatever was read is compared with the same
  // length of the original.
  EXPECT_EQ(cut.body.substr(0, body.size()), body);
  SetLastError(0);
  // Without even a status line there is nothing to open, so this failure shows in the open and not
  // in a later read.
  EXPECT_FALSE(Open(s.get(), server.Url("/none")));
  EXPECT_EQ(ERROR_HTTP_INVALID_SERVER_RESPONSE, GetLastError());
}

TEST(WinInet, StalledTransferTimesOut) {
  CLoopbackHttpServer server;
  Response stall;
  stall.body = "0123456789";
  stall.mode = Response::kStallAfterHeaders;
  server.Set("/stall", stall);
  auto s = Session();
  DWORD ms = 300;
  // Set on the session before the open, and expected to govern the URL handle made from it. 300 ms
  // stays far below the server's ten-second deadline, after which the server would close the
  // connection and end the stall itself.
  ASSERT_TRUE(InternetSetOptionW(s.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms));
  auto u = Open(s.get(), server.Url("/stall"));
  ASSERT_TRUE(u);
  std::string body;
  EXPECT_FALSE(ReadAll(u.get(), &body));
  EXPECT_EQ(ERROR_INTERNET_TIMEOUT, GetLastError());
  // Half of the ten bytes came before the stall, and the time-out must not discard them.
  EXPECT_EQ("01234", body);
}

TEST(WinInet, ClosingTheUrlHandleEndsARead) {
  CLoopbackHttpServer server;
  Response stall;
  stall.body = "0123456789";
  stall.mode = Response::kStallAfterHeaders;
  server.Set("/stall", stall);
  auto s = Session();
  // A raw handle, because the test closes it itself while the reader thread is using it; an owning
  // one would close it a second time.
  HINTERNET u = InternetOpenUrlW(s.get(), Wide(server.Url("/stall")).c_str(), nullptr, 0, kFlags, 0);
  ASSERT_NE(nullptr, u);
  char buf[16];
  DWORD got = 0;
  ASSERT_TRUE(InternetReadFile(u, buf, sizeof buf, &got));  // the half that came
  BOOL ok = TRUE;
  DWORD error = 0;
  const auto start = std::chrono::steady_clock::now();
  std::thread reader([&] {
    ok = InternetReadFile(u, buf, sizeof buf, &got);
    // Fetched inside the thread, since the main thread has a last-error value of its own.
    error = GetLastError();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reader waits by then
  EXPECT_TRUE(InternetCloseHandle(u));
  // After the join, `ok`, `error` and `got` can be read without a race.
  reader.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(ERROR_INTERNET_OPERATION_CANCELLED, error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // not the 30 s time-out
  // Once closed, the handle must be reported as invalid, no longer as a cancelled operation.
  EXPECT_FALSE(InternetReadFile(u, buf, sizeof buf, &got));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST(WinInet, ClosingTheSessionEndsAnOpenButNotItsUrlHandles) {
  // A server that takes the connection and never answers.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
  // Listening without ever accepting is enough: the system completes the connection, and the
  // client then waits for an answer that does not come.
  ASSERT_EQ(0, listen(listener, 4));
  socklen_t len = sizeof a;
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len));
  const std::wstring silent = L"http://127.0.0.1:" + std::to_wstring(ntohs(a.sin_port)) + L"/";

  CLoopbackHttpServer server;
  Response ok;
  ok.body = "fine";
  server.Set("/ok", ok);
  HINTERNET s = InternetOpenW(L"ZEPTRA", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  ASSERT_NE(nullptr, s);
  auto earlier = Open(s, server.Url("/ok"));
  ASSERT_TRUE(earlier);
  // A non-null start value, so that the null check later proves that the open returned null.
  HINTERNET opened = reinterpret_cast<HINTERNET>(1);
  DWORD error = 0;
  std::thread opener([&] {
    opened = InternetOpenUrlW(s, silent.c_str(), nullptr, 0, kFlags, 0);
    error = GetLastError();
  });
  pollfd waiting{listener, POLLIN, 0};  // the request's connection has arrived
  // A pending connection shows that the open is under way, so closing the session interrupts it
  // rather than coming before it.
  ASSERT_EQ(1, poll(&waiting, 1, 30000));
  EXPECT_TRUE(InternetCloseHandle(s));
  opener.join();
  EXPECT_EQ(nullptr, opened);
  EXPECT_EQ(ERROR_INTERNET_OPERATION_CANCELLED, error);
  std::string body;
  EXPECT_TRUE(ReadAll(earlier.get(), &body));  // opened before the close: still usable
  EXPECT_EQ("fine", body);
  close(listener);
}

TEST(WinInet, HandlesAreChecked) {
  auto s = Session();
  char buf[4];
  DWORD got = 0;
  // A session is a valid handle of the wrong kind, which has its own error code, unlike the
  // address of a local variable below, which is no handle at all.
  EXPECT_FALSE(InternetReadFile(s.get(), buf, sizeof buf, &got));
  EXPECT_EQ(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, GetLastError());
  int notAHandle = 0;
  EXPECT_FALSE(InternetReadFile(&notAHandle, buf, sizeof buf, &got));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  EXPECT_EQ(nullptr, InternetOpenUrlW(&notAHandle, L"http://127.0.0.1/", nullptr, 0, 0, 0));
  DWORD ms = 5;
  EXPECT_FALSE(InternetSetOptionW(s.get(), 999, &ms, sizeof ms));
  EXPECT_EQ(ERROR_INTERNET_INVALID_OPTION, GetLastError());
  // Released from its owner so that the explicit closes are the only ones; the second must fail.
  HINTERNET raw = s.release();
  EXPECT_TRUE(InternetCloseHandle(raw));
  EXPECT_FALSE(InternetCloseHandle(raw));
  EXPECT_EQ(nullptr, InternetOpenW(L"x", 42, nullptr, nullptr, 0));
}

}  // namespace
