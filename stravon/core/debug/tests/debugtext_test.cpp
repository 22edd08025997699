/*
 * Checks how connection types, IPv4 addresses, endpoints, numbers and plain strings become wide
 * text. Addresses are 32-bit values with the first octet in the top byte. The cases that need a
 * predictable host name install a fixed lookup for their own duration. One case asks the lookup
 * that is already in place and skips itself when no name comes back.
 */
#include "stravon/core/debug/debugtext.h"

#include <gtest/gtest.h>

namespace {

using namespace debugtext;

// Each octet must lie in 0 to 255, since a larger one would spill into its neighbour. Ip(10, 200,
// 3, 4) gives 0x0AC80304.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return (a << 24) | (b << 16) | (c << 8) | d; }

std::wstring NoName(uint32_t) { return std::wstring(); }
std::wstring NamedLoopback(uint32_t address) { return address == Ip(127, 0, 0, 1) ? L"loop.example" : L""; }

// Installs a lookup for one test and restores the one before.
class LookupScope {
 public:
  // SetHostNameLookup returns the lookup it replaces, so nested scopes unwind correctly and the
  // old one comes back even when an ASSERT leaves the test early.
  explicit LookupScope(HostNameLookup lookup) : m_before(SetHostNameLookup(lookup)) {}
  ~LookupScope() { SetHostNameLookup(m_before); }

 private:
  HostNameLookup m_before;
};

TEST(DebugText, ConnectionTypeNames) {
  const struct {
    int32_t type;
    const wchar_t* name;
  } cases[] = {{0, L"ANY"}, {1, L"HTTP"}, {16, L"TCP"}, {17, L"UDP"}, {-1, L"NONE"},
               {5, L""},    {2, L""},     {-2, L""},    {18, L""}};
  for (const auto& c : cases) EXPECT_EQ(c.name, ConnectionTypeName(c.type)) << c.type;
}

TEST(DebugText, DottedAddresses) {
  EXPECT_EQ(L"127.0.0.1", Ipv4ToText(Ip(127, 0, 0, 1)));
  EXPECT_EQ(L"0.0.0.0", Ipv4ToText(0));
  EXPECT_EQ(L"255.255.255.255", Ipv4ToText(0xFFFFFFFFu));
  EXPECT_EQ(L"10.200.3.4", Ipv4ToText(Ip(10, 200, 3, 4)));
}

TEST(DebugText, ModeEndPointWithoutResolving) {
  EXPECT_EQ(L"UDP:10.0.0.1:8000", ModeEndPointToText(ModeEndPoint{17, Ip(10, 0, 0, 1), 8000}, false));
  // The null endpoint has type -1 and every address and port bit set, which gives NONE, four times
  // 255, and 65535.
  EXPECT_EQ(L"NONE:255.255.255.255:65535", ModeEndPointToText(kNullModeEndPoint, false));
  // An unknown mode has no name, so the text starts with the colon.
  EXPECT_EQ(L":10.0.0.1:80", ModeEndPointToText(ModeEndPoint{5, Ip(10, 0, 0, 1), 80}, false));
  EXPECT_EQ(L"ANY:0.0.0.0:0", ModeEndPointToText(ModeEndPoint{0, 0, 0}, false));
}

TEST(DebugText, EndPointResolvesOnlyWhenAsked) {
  LookupScope scope(&NamedLoopback);
  const IpEndPoint ep{Ip(127, 0, 0, 1), 8080};
  EXPECT_EQ(L"127.0.0.1:8080", EndPointToText(ep, false));
  EXPECT_EQ(L"loop.example:8080", EndPointToText(ep, true));
  EXPECT_EQ(L"TCP:loop.example:8080", ModeEndPointToText(ModeEndPoint{16, ep.address, ep.port}, true));
}

TEST(DebugText, AddressWithoutReverseNameIsDotted) {
  LookupScope scope(&NoName);
  EXPECT_EQ(L"", HostNameOf(Ip(192, 0, 2, 7)));
  // The empty name makes AddressToText fall back to the dotted form.
  EXPECT_EQ(L"192.0.2.7", AddressToText(Ip(192, 0, 2, 7)));
}

TEST(DebugText, SystemReverseLookupOfLoopback) {
  // The resolver answers loopback from the hosts file, without the network.
  const std::wstring name = HostNameOf(Ip(127, 0, 0, 1));
  if (name.empty()) GTEST_SKIP() << "no reverse name for 127.0.0.1 on this machine";
  EXPECT_EQ(name, AddressToText(Ip(127, 0, 0, 1)));
}

TEST(DebugText, NumbersAndTexts) {
  EXPECT_EQ(L"-1", NumberText(int32_t{-1}));
  // Read as signed, these same bits would print as -1.
  EXPECT_EQ(L"4294967295", NumberText(uint32_t{0xFFFFFFFFu}));
  // INT32_MIN has no positive counterpart in 32 bits, so a conversion that negates first would
  // overflow.
  EXPECT_EQ(L"-2147483648", NumberText(INT32_MIN));
  EXPECT_EQ(L"", CopyText(nullptr));
  EXPECT_EQ(L"abc", CopyText(L"abc"));
  EXPECT_EQ(L"Using2.ep", AppendText(L"Using2", L".ep"));
  EXPECT_EQ(L"Using2", AppendText(L"Using2", nullptr));
}

}  // namespace
