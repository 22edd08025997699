#include <gtest/gtest.h>

#include <string>

#include "platform/wmf/httprequest.h"

namespace wmf {
namespace {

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
  std::string text = "GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestBytes, 'a');
  EXPECT_EQ(ParseHttpRequest(text.data(), kMaxRequestBytes - 1).state, RequestState::kIncomplete);
  EXPECT_EQ(ParseHttpRequest(text.data(), kMaxRequestBytes).state, RequestState::kBad);
  // The end beyond the bound is not looked for.
  text += "\r\n\r\n";
  EXPECT_EQ(ParseHttpRequest(text.data(), text.size()).state, RequestState::kBad);
}

}  // namespace
}  // namespace wmf
