// The address a node's peer entry is pinned to: the setting's text, and
// which loopback addresses are the node itself once it is pinned.
#include "stravon/core/peerentryaddress.h"

#include <gtest/gtest.h>

namespace {

// Sets the address for one test and puts the previous one back.
class PinnedAddress {
 public:
  explicit PinnedAddress(uint32_t address) : m_before(SetPeerEntryAddress(address)) {}
  ~PinnedAddress() { SetPeerEntryAddress(m_before); }

 private:
  uint32_t m_before;
};

TEST(PeerEntryAddress, SettingText) {
  const struct {
    const char* text;
    uint32_t address;
  } cases[] = {
      {"127.0.8.1", 0x7F000801u},
      {"10.1.2.3", 0x0A010203u},
      {"127.0.0.255", 0x7F0000FFu},
      {nullptr, 0},
      {"", 0},
      {"0.0.0.0", 0},          // every address: the same as unset
      {"255.255.255.255", 0},  // no address
      {"127.1", 0},            // short forms name no one node clearly
      {"127.0.0.010", 0},      // octal parts neither
      {"0x7f.0.0.1", 0},
      {"127.0.0.256", 0},
      {" 127.0.0.2", 0},
      {"127.0.0.2 ", 0},
      {"127.0.0.2.", 0},
      {"localhost", 0},
      {"1234567890123456", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    EXPECT_EQ(c.address, ParsePeerEntryAddress(c.text));
  }
}

TEST(PeerEntryAddress, SetReturnsThePreviousValue) {
  const uint32_t before = PeerEntryAddress();
  EXPECT_EQ(before, SetPeerEntryAddress(0x7F000802u));
  EXPECT_EQ(0x7F000802u, PeerEntryAddress());
  EXPECT_EQ(0x7F000802u, SetPeerEntryAddress(0xFFFFFFFFu));  // no address: unset
  EXPECT_EQ(0u, PeerEntryAddress());
  SetPeerEntryAddress(before);
}

TEST(PeerEntryAddress, OwnLoopbackAddresses) {
  const struct {
    uint32_t pinned;
    uint32_t address;
    bool own;
  } cases[] = {
      // Not pinned, or pinned outside loopback: every 127.x.x.x is this node.
      {0, 0x7F000001u, true},
      {0, 0x7F123456u, true},
      {0x0A010203u, 0x7F000801u, true},
      // Pinned to a loopback address: only that one.
      {0x7F000801u, 0x7F000801u, true},
      {0x7F000801u, 0x7F000802u, false},
      {0x7F000801u, 0x7F000001u, false},
      // Never an address outside 127.0.0.0/8.
      {0, 0x0A010203u, false},
      {0x0A010203u, 0x0A010203u, false},
      {0x7F000801u, 0xFFFFFFFFu, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pinned << " " << c.address);
    PinnedAddress pin(c.pinned);
    EXPECT_EQ(c.own, IsOwnLoopback(c.address));
  }
}

}  // namespace
