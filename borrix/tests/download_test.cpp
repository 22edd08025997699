#include "borrix/download.h"

#include <gtest/gtest.h>

#include "borrix/tests/testsupport.h"
#include "platform/inet/tests/loopbackhttpserver.h"

namespace {

using borrixtest::TempDir;
using borrixtest::Wide;
using Response = CLoopbackHttpServer::Response;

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
