// Room for honest peers at a playing viewer's peer entry. Peers stand for
// different hosts by their own loopback addresses (127.0.x.y). Five hosts
// that hold four connections each, silent or asking once, and reconnect
// whatever is closed, cannot keep a sixth, honest peer out; eight honest
// peers behind one address are all served; and an honest peer's quiet spare
// connection stays while nobody needs its place. Each case prints its
// figures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "stravon/session/play/load/peerwire.h"
#include "stravon/session/play/load/playstage.h"
#include "wirespan/load/peersocket.h"

using namespace playload;

namespace {

using Clock = std::chrono::steady_clock;

const Session kRight{kSessionText, kSessionNumber};

uint32_t Host(uint32_t third, uint32_t fourth) { return 0x7F000000u | (third << 8) | fourth; }

long long MsSince(Clock::time_point start) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Sends a sample-status request under `sequence` and reads until its answer
// (the viewer's own requests to this peer and keep-alives are passed over);
// false when the connection ends or nothing comes within `ms`.
bool Served(int fd, uint32_t sequence, unsigned ms) {
  if (!peersocket::SendAll(fd, Request(62, sequence, SampleStatusBody(kRight)), ms)) return false;
  for (int n = 0; n < 1000; ++n) {
    Received m;
    if (!peersocket::ReadMessage(fd, &m.header, &m.body, ms)) return false;
    if (m.header.reply == 1 && m.header.kind == peerframe::kKindData && m.header.sequence == sequence)
      return m.header.status == 0;
  }
  return false;
}

// Hosts that hold `perHost` connections each to the viewer's peer entry;
// every other connection asks once after connecting, the rest stay silent.
// A thread reconnects whatever the viewer closed, every 100 ms, until Stop.
class Squatters {
 public:
  Squatters(uint16_t port, uint32_t hosts, uint32_t perHost) : m_port(port) {
    for (uint32_t h = 1; h <= hosts; ++h)
      for (uint32_t k = 0; k < perHost; ++k) m_places.push_back(Place{Host(7, h), -1, k % 2 == 1});
  }
  ~Squatters() { Stop(); }
  void Start() {
    for (Place& p : m_places) Connect(&p);
    m_thread = std::thread([this] {
      // Bounded: at most five minutes of 100 ms rounds.
      for (int round = 0; round < 3000 && !m_stop; ++round) {
        for (Place& p : m_places) {
          if (p.fd >= 0 && peersocket::StillOpen(p.fd, 0)) continue;
          peersocket::Close(p.fd);
          Connect(&p);
          ++m_reconnects;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    for (Place& p : m_places) {
      peersocket::Close(p.fd);
      p.fd = -1;
    }
  }
  size_t Reconnects() const { return m_reconnects.load(); }

 private:
  struct Place {
    uint32_t address;
    int fd;
    bool asks;
  };
  void Connect(Place* p) {
    p->fd = peersocket::ConnectFrom(p->address, m_port);
    if (p->fd >= 0 && p->asks)
      peersocket::SendAll(p->fd, Request(62, ++m_sequence, SampleStatusBody(kRight)), 2000);
  }

  uint16_t m_port;
  std::vector<Place> m_places;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<size_t> m_reconnects{0};
  uint32_t m_sequence = 100;
};

using RoomForPeers = PlayStage;

TEST_F(RoomForPeers, FiveHostsOfSquattersCannotKeepASixthHonestPeerOut) {
  Squatters squatters(PeerPort(), 5, 4);
  squatters.Start();
  PumpUntil([] { return false; }, 2000);
  const size_t held = Now().incoming;
  // The honest peer asks; when it is turned away it comes back 200 ms later.
  const auto start = Clock::now();
  int honest = -1;
  int tries = 0;
  bool in = false;
  while (!in && MsSince(start) < 30000) {
    peersocket::Close(honest);
    ++tries;
    honest = peersocket::ConnectFrom(Host(7, 9), PeerPort());
    in = honest >= 0 && Served(honest, 900 + static_cast<uint32_t>(tries), 2000);
    if (!in) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const long long took = MsSince(start);
  // Served, it keeps its place while the squatters keep reconnecting.
  int kept = 0;
  for (int round = 0; in && round < 8; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (Served(honest, 2000 + static_cast<uint32_t>(round), 5000)) ++kept;
  }
  std::printf("5 hosts x 4 connections (silent or asking once; the viewer kept %zu incoming): the honest peer was "
              "served after %lld ms and %d tries, then %d of 8 requests while the squatters reconnected %zu times\n",
              held, took, tries, kept, squatters.Reconnects());
  RecordProperty("honest_peer_kept_out_ms", std::to_string(took));
  EXPECT_TRUE(in) << "the honest peer was kept out for " << took << " ms";
  EXPECT_LE(took, 5000);
  EXPECT_EQ(kept, 8);
  EXPECT_TRUE(KeepsPlaying(10, 20000));
  squatters.Stop();
  peersocket::Close(honest);
  EXPECT_TRUE(Settled(30000));
}

TEST_F(RoomForPeers, EightHonestPeersBehindOneAddressAreAllServed) {
  constexpr int kPeers = 8;
  std::vector<int> fds;
  int served = 0;
  for (int i = 0; i < kPeers; ++i) {
    fds.push_back(peersocket::ConnectFrom(Host(8, 1), PeerPort()));
    ASSERT_GE(fds.back(), 0);
  }
  for (int i = 0; i < kPeers; ++i)
    if (Served(fds[static_cast<size_t>(i)], 700 + static_cast<uint32_t>(i), 5000)) ++served;
  // And again: nobody was closed meanwhile.
  int again = 0;
  for (int i = 0; i < kPeers; ++i)
    if (Served(fds[static_cast<size_t>(i)], 800 + static_cast<uint32_t>(i), 5000)) ++again;
  std::printf("%d peers behind one address: %d served, %d served again; the viewer keeps %zu incoming\n", kPeers,
              served, again, Now().incoming);
  EXPECT_EQ(served, kPeers);
  EXPECT_EQ(again, kPeers);
  for (int fd : fds) peersocket::Close(fd);
  EXPECT_TRUE(Settled(30000));
}

TEST_F(RoomForPeers, AnHonestPeersQuietSpareConnectionStaysWhileNobodyNeedsItsPlace) {
  // The peer fetches over one connection and keeps a second one quiet.
  const int working = peersocket::ConnectFrom(Host(9, 1), PeerPort());
  const int spare = peersocket::ConnectFrom(Host(9, 1), PeerPort());
  ASSERT_GE(working, 0);
  ASSERT_GE(spare, 0);
  const auto start = Clock::now();
  int asked = 0, served = 0;
  // Longer than the silent-peer cut of 20 s the viewer once had, and
  // checked within 26 s, before a request the viewer may have sent on the
  // spare (which this peer leaves unanswered) times out at 28 s.
  while (MsSince(start) < 22000) {
    ++asked;
    if (Served(working, 600 + static_cast<uint32_t>(asked), 2000)) ++served;
    PumpUntil([] { return false; }, 1500);
  }
  const bool spareOpen = peersocket::StillOpen(spare, 0);
  std::printf("an honest peer asked %d times (%d served) over %lld ms; its quiet spare is %s\n", asked, served,
              MsSince(start), spareOpen ? "still open" : "closed");
  EXPECT_EQ(served, asked);
  EXPECT_TRUE(spareOpen);
  peersocket::Close(working);
  peersocket::Close(spare);
  EXPECT_TRUE(Settled(30000));
}

}  // namespace
