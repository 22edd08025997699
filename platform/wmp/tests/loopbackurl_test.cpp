/*
 * Runs ParseLoopbackUrl over a table of accepted and refused addresses, then tries its length
 * limit from both sides. The refused entries each vary a valid address in some way, such as the
 * scheme, host, port or a character in the path, or are something else altogether.
 */
#include "platform/wmp/loopbackurl.h"

#include <gtest/gtest.h>

namespace {

using platform::wmp::ParseLoopbackUrl;

TEST(LoopbackUrl, AcceptsTheLocalMediaServerOnly) {
  struct Case {
    const wchar_t* url;
    bool ok;
  } cases[] = {
      {L"http://127.0.0.1:8080", true},
      {L"http://127.0.0.1:1", true},
      {L"http://127.0.0.1:65535/", true},
      {L"http://127.0.0.1:7000/live.asf?x=1&y=%20", true},
      {L"", false},
      {L"http://127.0.0.1", false},          // no port
      {L"http://127.0.0.1:", false},
      {L"http://127.0.0.1:0", false},
      {L"http://127.0.0.1:65536", false},
      {L"http://127.0.0.1:123456", false},
      {L"http://127.0.0.1:80x", false},
      {L"http://127.0.0.2:80", false},
      {L"http://localhost:80", false},
      {L"http://127.0.0.1.evil.example:80", false},
      {L"http://127.0.0.1:80@example.com/", false},
      {L"https://127.0.0.1:80", false},
      {L"HTTP://127.0.0.1:80", false},
      {L"file:///etc/passwd", false},
      {L"ytdl://127.0.0.1:80", false},
      {L"http://127.0.0.1:80/a b", false},
      {L"http://127.0.0.1:80/a\nb", false},
      {L"http://127.0.0.1:80/\u00e9", false},
      {L"http://127.0.0.1:80/a\"b", false},
      {L" http://127.0.0.1:80", false},
  };
  for (const Case& c : cases) {
    // Starts non-empty so that an accepted address passes only if the old text is replaced, not
    // kept or appended to.
    std::string ascii = "old";
    EXPECT_EQ(c.ok, ParseLoopbackUrl(c.url, &ascii)) << std::wstring(c.url).size();
    if (c.ok) {
      EXPECT_EQ(std::wstring(c.url), std::wstring(ascii.begin(), ascii.end()));
    }
  }
}

TEST(LoopbackUrl, RefusesOverlongAddresses) {
  std::wstring url = L"http://127.0.0.1:80/";
  // Pads the 20-character prefix to exactly kMaxUrlLength, which is still accepted; one more
  // character is refused.
  url.append(platform::wmp::kMaxUrlLength - url.size(), L'a');
  EXPECT_TRUE(ParseLoopbackUrl(url, nullptr));
  url.push_back(L'a');
  EXPECT_FALSE(ParseLoopbackUrl(url, nullptr));
}

}  // namespace
