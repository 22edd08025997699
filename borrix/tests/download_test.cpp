/*
 * Runs the two download functions against a loopback HTTP server that each test starts for itself.
 * A test registers its answers under paths, downloads with a policy and a byte limit, then
 * compares the return value, the stored bytes and the server's request log. That log shows whether
 * a failure came before or after a request went out. The abort test shares one transfer slot
 * between two threads.
 */
#include "borrix/download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "borrix/tests/testsupport.h"
#include "platform/inet/tests/loopbackhttpserver.h"

namespace {

using borrixtest::TempDir;
using borrixtest::Wide;
using Response = CLoopbackHttpServer::Response;

// The odd factor gives 256 neighbouring bytes within a block distinct values, and i / 4096 shifts
// each 4096-byte block by one: byte 0 is 0, byte 4096 is 1. A lost or swapped block thus shows.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + i / 4096) & 0xFF);
  return s;
}

TEST(DownloadFile, StoresTheBodyWithTheRequestOfTheControl) {
  CLoopbackHttpServer server;
  Response r;
  r.body = Pattern(100000);
  server.Set("/f", r);
  TempDir dir;
  ASSERT_TRUE(DownloadFile(Wide(server.Url("/f?ProductID=P")), Wide(dir.File("f")), borrixtest::TestPolicy(), 1 << 20));
  EXPECT_EQ(r.body, borrixtest::ReadFile(dir.File("f")));
  const auto reqs = server.Requests();
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ("ZEPTRA", reqs[0].Header("User-Agent"));
  EXPECT_EQ("*/*", reqs[0].Header("Accept"));
  EXPECT_EQ("no-cache", reqs[0].Header("Pragma"));
}

// The HTTP status does not decide the result, so a caller must judge the content itself. The old
// file has 24 characters and the page 22: without truncation two stale bytes would remain.
TEST(DownloadFile, ErrorPageIsStoredAsTheBody) {
  CLoopbackHttpServer server;
  TempDir dir;
  borrixtest::WriteFile(dir.File("f"), "older and longer content");
  ASSERT_TRUE(DownloadFile(Wide(server.Url("/missing")), Wide(dir.File("f")), borrixtest::TestPolicy(), 1 << 20));
  EXPECT_EQ("<html>not found</html>", borrixtest::ReadFile(dir.File("f")));
}

TEST(DownloadFile, Failures) {
  CLoopbackHttpServer server;
  Response big;
  big.body = Pattern(70000);
  server.Set("/big", big);
  Response cut = big;
  cut.mode = Response::kCutHalfway;
  server.Set("/cut", cut);
  // The temporary server ends with its statement, leaving a port number that nobody listens on.
  uint16_t closedPort;
  { closedPort = CLoopbackHttpServer().Port(); }
  TempDir dir;
  UpdatePolicy strict = borrixtest::TestPolicy();
  strict.allowHttp = false;
  struct Case {
    const char* what;
    std::string url;
    std::string file;
    UpdatePolicy policy;
    uint64_t maxBytes;
    // True where the failure comes after the file was opened: the partial file stays, and removing
    // it is left to the caller.
    bool keepsPart;
  } cases[] = {
      {"http refused", server.Url("/big"), dir.File("a"), strict, 1 << 20, false},
      {"over the bound", server.Url("/big"), dir.File("b"), borrixtest::TestPolicy(), 69999, true},
      {"cut transfer", server.Url("/cut"), dir.File("c"), borrixtest::TestPolicy(), 1 << 20, true},
      {"nobody listens", "http://127.0.0.1:" + std::to_string(closedPort) + "/", dir.File("d"),
       borrixtest::TestPolicy(), 1 << 20, false},
      {"no such folder", server.Url("/big"), dir.File("no/such/e"), borrixtest::TestPolicy(), 1 << 20, false},
      {"other scheme", "file:///etc/passwd", dir.File("f"), borrixtest::TestPolicy(), 1 << 20, false},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(DownloadFile(Wide(c.url), Wide(c.file), c.policy, c.maxBytes)) << c.what;
    EXPECT_EQ(c.keepsPart, borrixtest::FileExists(c.file)) << c.what;
    if (c.keepsPart) {
      EXPECT_LE(borrixtest::ReadFile(c.file).size(), big.body.size()) << c.what;
    }
  }
  // The http URL the policy refused was never asked for: the three requests
  // are those of the bound, the cut transfer and the missing folder.
  EXPECT_EQ(3u, server.Requests().size());
}

// The stop check is asked before each chunk: calls 1 to 3 return false and let 4096 bytes through
// each, call 4 returns true, so 12288 bytes stay on disk although the download fails.
TEST(DownloadFile, StopEndsItBetweenChunks) {
  CLoopbackHttpServer server;
  Response r;
  r.body = Pattern(100000);
  server.Set("/f", r);
  TempDir dir;
  int asked = 0;
  EXPECT_FALSE(DownloadFile(Wide(server.Url("/f")), Wide(dir.File("f")), borrixtest::TestPolicy(), 1 << 20,
                            [&] { return ++asked > 3; }));
  EXPECT_EQ(4, asked);
  EXPECT_EQ(3u * 4096u, borrixtest::ReadFile(dir.File("f")).size());
}

TEST(DownloadFile, AbortEndsAStalledReadAtOnce) {
  CLoopbackHttpServer server;
  Response stall;
  stall.body = Pattern(10000);
  stall.mode = Response::kStallAfterHeaders;
  server.Set("/stall", stall);
  Response ok;
  ok.body = "fine";
  server.Set("/ok", ok);
  TempDir dir;
  CTransferSlot slot;
  // Starts as true so that only a result written by the worker can meet the check, which reads it
  // after join.
  bool fetched = true;
  const auto start = std::chrono::steady_clock::now();
  std::thread worker([&] {
    fetched = DownloadFile(Wide(server.Url("/stall")), Wide(dir.File("f")), borrixtest::TestPolicy(), 1 << 20, {},
                           &slot);
  });
  // Half the body arrives, then the server falls silent.
  while (server.Requests().empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A logged request does not mean the worker is already waiting for the missing half; the pause
  // gives it time to block in the read that Abort has to break.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  slot.Abort();
  worker.join();
  EXPECT_FALSE(fetched);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // not the 30 s time-out
  // Aborted: later downloads fail without a request until Reset.
  const size_t requests = server.Requests().size();
  std::string body;
  EXPECT_FALSE(DownloadToMemory(Wide(server.Url("/ok")), borrixtest::TestPolicy(), 64, &body, {}, &slot));
  EXPECT_EQ(requests, server.Requests().size());
  slot.Reset();
  EXPECT_TRUE(DownloadToMemory(Wide(server.Url("/ok")), borrixtest::TestPolicy(), 64, &body, {}, &slot));
  EXPECT_EQ("fine", body);
}

// The limit is inclusive: 64 bytes fit in 64, while 63 makes the call fail rather than report a
// shortened body as success.
TEST(DownloadToMemory, KeepsTheBodyWithinItsBound) {
  CLoopbackHttpServer server;
  Response r;
  r.body = std::string(64, 's');
  server.Set("/sig", r);
  std::string body;
  ASSERT_TRUE(DownloadToMemory(Wide(server.Url("/sig")), borrixtest::TestPolicy(), 64, &body));
  EXPECT_EQ(r.body, body);
  EXPECT_FALSE(DownloadToMemory(Wide(server.Url("/sig")), borrixtest::TestPolicy(), 63, &body));
}

}  // namespace
