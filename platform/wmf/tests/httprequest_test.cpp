/*
 * Checks the HTTP request parser, and the verdict drawn from its result, with tables of whole
 * request texts. ParseHttpRequest reports a state, the length of the head, the target, the Host
 * value and whether an Origin was sent; JudgeRequest then weighs that result against the server's
 * path and port. SCOPED_TRACE puts the request text into a failure message, so the rows need no
 * names.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/wmf/httprequest.h"

namespace wmf {
namespace {

// The length runs through the blank line that ends the head, for kBad and kNotAllowed too, and is
// 0 while the head is incomplete. "GET / HTTP/1.1" and two line ends make 14 + 4 = 18; the "extra"
// behind them is not counted. Bare line feeds end a head as well. A lower-case method is kBad,
// while a well-formed POST is kNotAllowed.
TEST(HttpRequest, TellsTheMethodOnceTheHeadEnds) {
  const struct {
    std::string text;
    RequestState state;
    size_t length;
  } cases[] = {
      {"", RequestState::kIncomplete, 0},
      {"GET / HTTP/1.1\r\nHost: x\r\n", RequestState::kIncomplete, 0},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", RequestState::kGet, 27},
      {"GET / HTTP/1.1\r\n\r\nextra", RequestState::kGet, 18},
      {"GET /a?b HTTP/1.0\n\n", RequestState::kGet, 19},
      {"HEAD / HTTP/1.1\r\n\r\n", RequestState::kHead, 19},
      {"POST / HTTP/1.1\r\n\r\n", RequestState::kNotAllowed, 19},
      {"OPTIONS * HTTP/1.1\r\n\r\n", RequestState::kNotAllowed, 22},
      {"get / HTTP/1.1\r\n\r\n", RequestState::kBad, 18},
      {"GET / \r\n\r\n", RequestState::kBad, 10},
      {"GET  HTTP/1.1\r\n\r\n", RequestState::kBad, 17},
      {"GET / HTTP/x.1\r\n\r\n", RequestState::kBad, 18},
      {"\r\n\r\n", RequestState::kBad, 4},
      {"hello\n\n", RequestState::kBad, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const HttpRequest r = ParseHttpRequest(c.text.data(), c.text.size());
    EXPECT_EQ(r.state, c.state);
    EXPECT_EQ(r.length, c.length);
  }
}

TEST(HttpRequest, AHeadLongerThanTheBoundIsBad) {
  // The text is longer than the bound, so both sizes passed below stay inside it. One byte under
  // the bound the end may still come; at the bound it is too late.
  std::string text = "GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestBytes, 'a');
  EXPECT_EQ(ParseHttpRequest(text.data(), kMaxRequestBytes - 1).state, RequestState::kIncomplete);
  EXPECT_EQ(ParseHttpRequest(text.data(), kMaxRequestBytes).state, RequestState::kBad);
  // The end beyond the bound is not looked for.
  text += "\r\n\r\n";
  EXPECT_EQ(ParseHttpRequest(text.data(), text.size()).state, RequestState::kBad);
}

// Each head ends with its text, so the length is the text's size even in the bad rows, whose other
// fields must stay empty or false. Header names match as a whole and in any case, and spaces and
// tabs around a value are cut. An Origin counts by its presence, even with the value null.
TEST(HttpRequest, ReadsTheTargetHostAndOrigin) {
  const struct {
    std::string text;
    RequestState state;
    std::string target;
    bool hasHost;
    std::string host;
    bool hasOrigin;
  } cases[] = {
      {"GET /a?b HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n", RequestState::kGet, "/a?b", true, "127.0.0.1:80", false},
      {"GET /x HTTP/1.0\n\n", RequestState::kGet, "/x", false, "", false},
      {"GET /x HTTP/1.1\r\nhOsT:\t localhost:9 \t\r\nX: y\r\n\r\n", RequestState::kGet, "/x", true, "localhost:9",
       false},
      {"GET /x HTTP/1.1\r\nOrigin: null\r\n\r\n", RequestState::kGet, "/x", false, "", true},
      {"GET /x HTTP/1.1\r\nX-Origin: a\r\nOriginal: b\r\n\r\n", RequestState::kGet, "/x", false, "", false},
      {"HEAD /h HTTP/1.1\r\nHost: a\r\n\r\n", RequestState::kHead, "/h", true, "a", false},
      // Host twice, a line without a colon, a name with a space, a folded line.
      {"GET /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", RequestState::kBad, "", false, "", false},
      {"GET /x HTTP/1.1\r\nHost a\r\n\r\n", RequestState::kBad, "", false, "", false},
      {"GET /x HTTP/1.1\r\nHo st: a\r\n\r\n", RequestState::kBad, "", false, "", false},
      {"GET /x HTTP/1.1\r\nX: a\r\n b\r\n\r\n", RequestState::kBad, "", false, "", false},
      {"GET /x HTTP/1.1\r\n: a\r\n\r\n", RequestState::kBad, "", false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const HttpRequest r = ParseHttpRequest(c.text.data(), c.text.size());
    EXPECT_EQ(r.state, c.state);
    EXPECT_EQ(r.length, c.text.size());
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.hasHost, c.hasHost);
    EXPECT_EQ(r.host, c.host);
    EXPECT_EQ(r.hasOrigin, c.hasOrigin);
  }
}

// The path must match exactly: a slash added at the end or missing at the start gives kNotFound.
// Host must be one of two loopback spellings with the very port; 80800 is there because a
// comparison of the first digits would let it pass. Only HTTP/1.0 may leave Host out, and an
// Origin is refused even when it names the server itself. No row is wrong in both path and Host or
// Origin, so which verdict wins then is not pinned.
TEST(HttpRequest, OnlyThePathOnLoopbackWithoutAnOriginIsServed) {
  const std::string path = "/0123456789abcdef0123456789abcdef";
  const struct {
    std::string text;
    RequestVerdict verdict;
  } cases[] = {
      {"GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", RequestVerdict::kServe},
      {"GET " + path + " HTTP/1.1\r\nHost: localhost:8080\r\n\r\n", RequestVerdict::kServe},
      {"GET " + path + " HTTP/1.1\r\nHost: LOCALHOST:8080\r\n\r\n", RequestVerdict::kServe},
      {"GET " + path + " HTTP/1.0\r\n\r\n", RequestVerdict::kServe},
      {"HEAD " + path + " HTTP/1.0\r\n\r\n", RequestVerdict::kServe},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", RequestVerdict::kNotFound},
      {"GET " + path + "/ HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", RequestVerdict::kNotFound},
      {"GET " + path.substr(1) + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", RequestVerdict::kNotFound},
      {"GET " + path + " HTTP/1.1\r\nHost: rebind.example:8080\r\nOrigin: http://rebind.example:8080\r\n\r\n",
       RequestVerdict::kForbidden},
      {"GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080\r\n\r\n",
       RequestVerdict::kForbidden},
      {"GET " + path + " HTTP/1.0\r\nOrigin: x\r\n\r\n", RequestVerdict::kForbidden},
      {"GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:8081\r\n\r\n", RequestVerdict::kForbidden},
      {"GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:80800\r\n\r\n", RequestVerdict::kForbidden},
      {"GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", RequestVerdict::kForbidden},
      {"GET " + path + " HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", RequestVerdict::kForbidden},
      {"GET " + path + " HTTP/1.1\r\n\r\n", RequestVerdict::kForbidden},
      {"GET " + path + " HTTP/2.0\r\n\r\n", RequestVerdict::kForbidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const HttpRequest r = ParseHttpRequest(c.text.data(), c.text.size());
    EXPECT_EQ(JudgeRequest(r, path, 8080), c.verdict);
  }
  // A server without a path serves nothing.
  const std::string plain = "GET / HTTP/1.0\r\n\r\n";
  // Both "/" and the empty string count as no path, so even a request for / itself is not found.
  EXPECT_EQ(JudgeRequest(ParseHttpRequest(plain.data(), plain.size()), "/", 8080), RequestVerdict::kNotFound);
  EXPECT_EQ(JudgeRequest(ParseHttpRequest(plain.data(), plain.size()), "", 8080), RequestVerdict::kNotFound);
}

}  // namespace
}  // namespace wmf
