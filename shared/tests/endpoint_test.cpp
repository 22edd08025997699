/*
 * Checks how end-point text becomes numbers: first the mode, address and port parsers alone, then
 * the combined forms that split text at colons, and last the host name lookup. The parsers report
 * no separate error; a part that cannot be read takes a reserved value, and the other parts are
 * still filled in. Most tests run a table of texts and print the failing one.
 */
#include <gtest/gtest.h>

#include "shared/endpoint.h"

namespace {

// Packs the first octet into the highest byte, so A(10, 0, 0, 1) is 0x0A000001.
constexpr uint32_t A(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return (a << 24) | (b << 16) | (c << 8) | d; }
constexpr uint32_t kNoAddr = 0xFFFFFFFFu;

// Letter case is ignored, but the whole text must match: a trailing space or an extra letter gives
// -1.
TEST(EndPointText, ModeNames) {
  const struct {
    const wchar_t* text;
    int32_t mode;
  } cases[] = {
      {L"TCP", 16}, {L"tcp", 16}, {L"Udp", 17}, {L"HTTP", 1}, {L"any", 0},
      {L"NONE", -1}, {L"", -1},   {L"TCP ", -1}, {L"TCPX", -1}, {L"10.0.0.1", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseEndPointMode(c.text), c.mode) << "'" << c.text << "'";
  EXPECT_EQ(ParseEndPointMode(nullptr), -1);
}

TEST(EndPointText, DottedAddresses) {
  const struct {
    const wchar_t* text;
    uint32_t addr;
  } cases[] = {
      {L"10.0.0.1", A(10, 0, 0, 1)},
      {L"192.168.0.10", A(192, 168, 0, 10)},
      {L"10.1", A(10, 0, 0, 1)},
      {L"10.1.2", A(10, 1, 0, 2)},
      {L"80", 80},
      {L"0x7f.1", A(127, 0, 0, 1)},
      {L"010.0.0.1", A(8, 0, 0, 1)},
      {L"1.2.3.4 ", kNoAddr},
      {L"0.0.0.0", 0},
      {L"255.255.255.255", kNoAddr},
      {L"256.0.0.1", kNoAddr},
      {L"1.2.3.4.5", kNoAddr},
      {L"1.2.3.", kNoAddr},
      {L" 1.2.3.4", kNoAddr},
      {L"1.2.3.4x", kNoAddr},
      {L"08.1.1.1", kNoAddr},
      {L"4294967296", kNoAddr},
      {L"", kNoAddr},
      {L"localhost", kNoAddr},
      {L"1.2\x0663.4", kNoAddr},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseIpAddress(c.text), c.addr) << "'" << c.text << "'";
}

// Negative numbers wrap to 16 bits: -80 becomes 65536 - 80 = 65456. Trailing space is accepted but
// leading space is not. The valid port 65535 equals the failure value 0xFFFF.
TEST(EndPointText, Ports) {
  const struct {
    const wchar_t* text;
    uint16_t port;
  } cases[] = {
      {L"80", 80},       {L"0", 0},          {L"65535", 65535}, {L"65536", 0xFFFF}, {L"70000", 0xFFFF},
      {L"+80", 80},      {L"-1", 65535},     {L"-80", 65456},   {L"80 ", 80},       {L" 80", 0xFFFF},
      {L"8 0", 0xFFFF},  {L"", 0xFFFF},      {L"-", 0xFFFF},    {L"0x50", 0xFFFF},  {L"99999999999999", 0xFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(ParsePort(c.text), c.port) << "'" << c.text << "'";
}

// The text before the first colon is taken as the mode even when it is not one, so a lone "80"
// leaves the address unset, and an unknown mode such as FTP still yields its address and port.
TEST(EndPointText, ModeEndPoints) {
  const struct {
    const wchar_t* text;
    ModeEndPoint ep;
  } cases[] = {
      {L"tcp:10.0.0.1:80", {16, A(10, 0, 0, 1), 80}},
      {L"ANY:0.0.0.0:0", {0, 0, 0}},
      {L"TCP:192.168.0.10:8000", {16, A(192, 168, 0, 10), 8000}},
      {L"10.0.0.1:80", {EPM_NONE, 80, 0xFFFF}},  // the mode is the dotted text, "80" the host
      {L"UDP:10.0.0.1", {17, A(10, 0, 0, 1), 0xFFFF}},
      {L"UDP:10.0.0.1:70000", {17, A(10, 0, 0, 1), 0xFFFF}},
      {L"UDP:10.0.0.1: 80", {17, A(10, 0, 0, 1), 0xFFFF}},
      {L"UDP:10.0.0.1:-1", {17, A(10, 0, 0, 1), 65535}},
      {L"80", {EPM_NONE, kNoAddr, 0xFFFF}},
      {L"FTP:1.2.3.4:21", {EPM_NONE, A(1, 2, 3, 4), 21}},
      {L"TCP:localhost:80", {16, kNoAddr, 80}},  // names are looked up only when asked
      {L"", {EPM_NONE, kNoAddr, 0xFFFF}},
  };
  for (const auto& c : cases) {
    const ModeEndPoint got = ParseModeEndPoint(c.text, false);
    EXPECT_EQ(got.mode, c.ep.mode) << "'" << c.text << "'";
    EXPECT_EQ(got.address, c.ep.address) << "'" << c.text << "'";
    EXPECT_EQ(got.port, c.ep.port) << "'" << c.text << "'";
  }
  EXPECT_EQ(ParseModeEndPoint(nullptr, true), kNullModeEndPoint);
}

// With no mode in front, the first part is the host, so here a lone "80" does become an address.
TEST(EndPointText, IpEndPoints) {
  EXPECT_EQ(ParseIpEndPoint(L"10.0.0.1:80", false), (IpEndPoint{A(10, 0, 0, 1), 80}));
  EXPECT_EQ(ParseIpEndPoint(L"80", false), (IpEndPoint{80, 0xFFFF}));
  EXPECT_EQ(ParseIpEndPoint(L"10.1", false), (IpEndPoint{A(10, 0, 0, 1), 0xFFFF}));
  EXPECT_EQ(ParseIpEndPoint(nullptr, false), kNullIpEndPoint);
}

// Needs a system resolver that maps localhost to 127.0.0.1. The .invalid domain is reserved and
// never resolves.
TEST(EndPointText, ResolvesOnlyOnRequest) {
  EXPECT_EQ(ParseIpEndPoint(L"localhost:81", false), (IpEndPoint{kNoAddr, 81}));
  EXPECT_EQ(ParseIpEndPoint(L"localhost:81", true), (IpEndPoint{A(127, 0, 0, 1), 81}));
  EXPECT_EQ(ParseModeEndPoint(L"TCP:localhost:81", true), (ModeEndPoint{16, A(127, 0, 0, 1), 81}));
  // An empty host never turns into one of this machine's addresses.
  EXPECT_EQ(ParseIpEndPoint(L":81", true), (IpEndPoint{kNoAddr, 81}));
  EXPECT_EQ(ResolveHostName(L""), kNoAddr);
  EXPECT_EQ(ResolveHostName(L"  "), kNoAddr);
  EXPECT_EQ(ResolveHostName(L"no-such-host.invalid"), kNoAddr);
}

}  // namespace
