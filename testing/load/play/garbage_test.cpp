// Hostile senders on a playing viewer's peer entry: random bytes, headers with
// a bad checksum, bodies announced above the limit and control messages from
// the wire each get their own connection closed; cut messages, resets in mid
// body and peers that connect and close at once, hundreds of them, leave
// nothing behind; peers that ask for whole messages of packages and never
// read are held within a bound. The play keeps growing from its source and
// every connection goes again.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/load/play/peerwire.h"
#include "testing/load/play/playstage.h"
#include "testing/load/transport/peersocket.h"

using namespace playload;

namespace {

constexpr unsigned kWaitMs = 20000;
const Session kRight{kSessionText, kSessionNumber};

Bytes HeaderBytes(const peerframe::Header& h, bool keepChecksum = false) {
  Bytes w(peerframe::kHeaderSize);
  peerframe::Encode(h, w.data(), keepChecksum);
  return w;
}

struct Garbage {
  const char* name;
  Bytes bytes;
};

// Each closes the connection that carries it.
std::vector<Garbage> ClosingGarbage() {
  std::vector<Garbage> table;
  std::mt19937 random(4711);
  Bytes noise(4096);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  peerframe::Header check;
  if (peerframe::Decode(noise.data(), &check)) noise[24] ^= 1;
  table.push_back({"random bytes", noise});

  peerframe::Header h;
  h.code = 62;
  h.sequence = 9;
  h.bodyLength = 8;
  Bytes w = HeaderBytes(h);
  w[24] ^= 0x01;
  w.resize(w.size() + 8, 0xAB);
  table.push_back({"a checksum one bit off", w});
  for (uint32_t length : {peerframe::kMaxBody + 1, 0x80000000u, 0xFFFFFFFFu}) {
    h.bodyLength = length;
    table.push_back({"a body announced above the limit", HeaderBytes(h)});
  }
  for (uint16_t code = 0; code <= 7; ++code) {
    peerframe::Header c;
    c.kind = peerframe::kKindControl;
    c.code = code;
    c.sequence = 5;
    const uint32_t timer[2] = {1u, 0u};
    table.push_back({"a control message from the wire",
                     peerframe::Message(c, reinterpret_cast<const uint8_t*>(timer), sizeof timer)});
  }
  return table;
}

class Garbled : public PlayStage {};

TEST_F(Garbled, GarbageClosesOnlyItsOwnConnection) {
  const std::vector<Garbage> table = ClosingGarbage();
  std::atomic<size_t> failures{0};
  std::atomic<bool> done{false};
  std::thread attack([&] {
    for (int round = 0; round < 8; ++round) {
      std::vector<int> fds;
      for (const Garbage& g : table) {
        // Each from a host of its own: one host gets only a few connections.
        const uint32_t host = 0x7F000A01u + static_cast<uint32_t>(&g - table.data());
        const int fd = peersocket::ConnectFrom(host, PeerPort());
        if (fd < 0 || !peersocket::SendAll(fd, g.bytes, kWaitMs)) {
          ++failures;
          if (fd >= 0) peersocket::Close(fd);
          continue;
        }
        fds.push_back(fd);
      }
      for (size_t i = 0; i < fds.size(); ++i) {
        if (!peersocket::WaitClosed(fds[i], kWaitMs)) {
          ++failures;
          std::printf("not closed: %s\n", table[i].name);
        }
        peersocket::Close(fds[i]);
      }
    }
    done = true;
  });
  PumpUntil([&] { return done.load(); }, 200000);
  attack.join();
  EXPECT_EQ(0u, failures.load());
  EXPECT_TRUE(KeepsPlaying(25, 20000));
  EXPECT_TRUE(Settled(30000));
  PeakGrowthKiB();
}

// Cut messages and resets in mid-body, connects closed or reset at once:
// hundreds, from several threads at the same time.
TEST_F(Garbled, CutMessagesResetsAndInstantClosesLeaveNothing) {
  constexpr int kPerThread = 150;
  constexpr int kThreads = 4;
  std::atomic<int> running{kThreads};
  std::atomic<size_t> failures{0};
  const Bytes whole = Request(64, 3, PackagesBody(kRight, {{1000, 4}}));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const int kind = (i + t) % 6;
        if (kind == 5) {
          // Only started: closed while it may still be connecting.
          const int fd = peersocket::StartConnect(PeerPort());
          if (fd >= 0) peersocket::Close(fd);
          continue;
        }
        const int fd = peersocket::Connect(PeerPort());
        if (fd < 0) {
          ++failures;
          continue;
        }
        switch (kind) {
          case 0:  // connect, close
            peersocket::Close(fd);
            break;
          case 1:  // connect, reset
            peersocket::Reset(fd);
            break;
          case 2:  // half a header, close
            peersocket::SendAll(fd, whole.data(), 14, kWaitMs);
            peersocket::Close(fd);
            break;
          case 3:  // a header and part of its body, reset
            peersocket::SendAll(fd, whole.data(), whole.size() - 7, kWaitMs);
            peersocket::Reset(fd);
            break;
          default:  // a whole request, then a cut one, close at once
            peersocket::SendAll(fd, whole, kWaitMs);
            peersocket::SendAll(fd, whole.data(), whole.size() / 2, kWaitMs);
            peersocket::Close(fd);
            break;
        }
      }
      --running;
    });
  }
  PumpUntil([&] { return running.load() == 0; }, 200000);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0u, failures.load());
  EXPECT_TRUE(KeepsPlaying(25, 20000));
  EXPECT_TRUE(Settled(30000));
  PeakGrowthKiB();
}

// Peers that ask again and again for whole messages of packages and never
// read: what waits to be sent to them stays bounded, and once they go it is
// all given back.
TEST_F(Garbled, PeersThatNeverReadAreHeldWithinABound) {
  constexpr int kPeers = 5;
  constexpr int kRequests = 60;
  const PlayState state = Play();
  ASSERT_GE(state.real, 4u) << state.Describe();
  const uint32_t held = state.lastId - 3;
  // 8192 runs of 4 held packages: each answer fills one message (~1 MB).
  const Bytes ask = PackagesBody(kRight, std::vector<std::pair<uint32_t, uint32_t>>(8192, {held, 4}));
  const size_t before = ResidentKiB();
  std::vector<int> fds;
  for (int i = 0; i < kPeers; ++i) {
    const int fd = peersocket::Connect(PeerPort(), 4096);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  std::atomic<bool> done{false};
  std::atomic<size_t> sent{0};
  std::thread flood([&] {
    for (int r = 0; r < kRequests; ++r) {
      for (int fd : fds) {
        if (peersocket::SendAll(fd, Request(64, static_cast<uint32_t>(r + 1), ask), 2000)) ++sent;
      }
    }
    done = true;
  });
  PumpUntil([&] { return done.load(); }, 200000);
  flood.join();
  // Whatever the viewer holds for them, it holds it now.
  PumpUntil([] { return false; }, 3000);
  const size_t during = ResidentKiB();
  std::printf("requests sent %zu of %d; resident %zu KiB before, %zu KiB while they do not read\n", sent.load(),
              kPeers * kRequests, before, during);
  EXPECT_TRUE(KeepsPlaying(25, 20000));
  for (int fd : fds) peersocket::Reset(fd);
  EXPECT_TRUE(Settled(30000));
  const size_t growth = PeakGrowthKiB();
  // 5 peers x 60 answers of a megabyte would be 300 MB held without a bound;
  // what waits for peers that do not read stays within the send budget.
  EXPECT_LT(growth, GrowthBoundKiB(160));
}

}  // namespace
