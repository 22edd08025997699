// Many connections at once: 1000 connections (ZEP_LOAD_CONNECTIONS) of 100
// requests each (ZEP_LOAD_REQUESTS), bodies from 0 bytes to the largest a
// message can carry, some connections one request at a time and some with up
// to four outstanding. Every request gets exactly its one reply and the host
// ends with every connection detached once and nothing left in use.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "shared/headerchecksum.h"
#include "testing/load/transport/echoload.h"
#include "testing/load/transport/loadfixture.h"
#include "testing/load/transport/peerframe.h"

using loadtest::EchoHost;
using loadtest::EnvNumber;

namespace {

// The peer's own checksum code agrees with the shared definition, so a reply
// it accepts is one the protocol accepts.
TEST(PeerFrame, ChecksumAgreesWithTheSharedDefinition) {
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(64);
  for (int round = 0; round < 500; ++round) {
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    const size_t n = random() % bytes.size();
    const uint32_t seed = round % 2 == 0 ? peerframe::ChecksumSeed() : static_cast<uint32_t>(random());
    ASSERT_EQ(ComputeHeaderChecksum(bytes.data(), static_cast<uint32_t>(n), seed),
              peerframe::Checksum(bytes.data(), n, seed));
  }
  EXPECT_EQ(peerframe::ChecksumSeed(), peerframe::Checksum(bytes.data(), 0, peerframe::ChecksumSeed()));
  peerframe::Header h, back;
  h.sequence = 0x01020304;
  h.bodyLength = 99;
  uint8_t wire[28];
  peerframe::Encode(h, wire);
  EXPECT_TRUE(peerframe::Decode(wire, &back));
  EXPECT_EQ(0x01020304u, back.sequence);
  wire[12] ^= 0x40;
  EXPECT_FALSE(peerframe::Decode(wire, &back));
}

class ManyConnections : public EchoHost {
 protected:
  uint64_t DescriptorsNeeded() const override { return 2ull * Connections() + 512; }
  static uint32_t Connections() { return EnvNumber("ZEP_LOAD_CONNECTIONS", 1000); }
  static uint32_t Requests() { return EnvNumber("ZEP_LOAD_REQUESTS", 100); }
};

// Body sizes across the storage boundaries: the message's own 228 bytes, the
// 10240-byte class, the largest body; mostly small, every tenth up to 10 KiB,
// and on every hundredth connection one body of the largest size.
uint32_t BodySize(uint32_t c, uint32_t i) {
  switch (i) {
    case 0: return 0;
    case 1: return 228;
    case 2: return 229;
    case 3: return 10240 - 28;
    case 4: return 10240 - 27;
    default: break;
  }
  if (c % 100 == 0 && i == 50) return peerframe::kMaxBody;
  if (c % 100 == 1 && i == 51) return 300000;
  if (i % 10 == 0) return 229 + (c * 977 + i * 313) % (10240 - 28 - 229 + 1);
  return (c * 131 + i * 17) % 229;
}

TEST_F(ManyConnections, EveryRequestGetsItsOneReply) {
  const uint32_t connections = Connections();
  const uint32_t requests = Requests();
  echoload::Plan plan;
  plan.port = port;
  plan.connections = connections;
  plan.requests = requests;
  plan.size = BodySize;
  plan.window = [](uint32_t c) { return 1 + c % 4; };
  plan.salt = 0x5EED;
  // The traffic starts once the host has every connection attached.
  plan.gate = [&] { return host->Counts().live >= connections; };
  const echoload::Result r = echoload::Run(plan);
  const uint64_t expected = static_cast<uint64_t>(connections) * requests;
  EXPECT_TRUE(r.Clean(expected)) << r.Describe();
  EXPECT_EQ(connections, r.completed);
  EXPECT_EQ(expected, host->Answered());
  const EchoCounts counts = host->Counts();
  EXPECT_EQ(connections, counts.attached);
  EXPECT_EQ(connections, counts.peakLive);
  std::printf("%u connections x %u requests: %.2f s, %.0f round trips per second; %zu large blocks made\n",
              connections, requests, r.seconds, r.seconds > 0 ? expected / r.seconds : 0.0, Now().largeBlocksMade);
}

}  // namespace
