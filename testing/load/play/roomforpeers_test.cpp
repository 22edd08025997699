// Room for honest peers at a playing viewer's peer entry. Peers stand for
// different hosts by their own loopback addresses (127.0.x.y). Squatters
// that fill every incoming place, silent or asking (asking is cheap: it
// earns no place), cannot keep an honest newcomer out, nor push it out by
// reconnecting at once from 30 /24s; a peer that delivers
// packages to the viewer keeps its place and keeps being asked however many
// squatters crowd in; eight honest peers behind one address are all served;
// and an honest peer's quiet spare connection stays while nobody needs its
// place. Each case prints its figures.
//
// Spans the viewer measures (protection, request time-outs, the squatters'
// and the honest peers' pace) run on the process's test clock, moved here;
// only the live feed and the sockets take real time, every wait bounded.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "platform/win32/tick.h"
#include "stravon/session/phase/getpeersmessages.h"
#include "testing/load/play/peerwire.h"
#include "testing/load/play/playstage.h"
#include "testing/load/transport/peersocket.h"

using namespace playload;

namespace {

const Session kRight{kSessionText, kSessionNumber};

uint32_t Host(uint32_t third, uint32_t fourth) { return 0x7F000000u | (third << 8) | fourth; }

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

// A crowd of squatters: `perHost` connections from each of `hosts`.
// Connection k sends asks[k % asks.size()] status requests once connected,
// and every connection asks again each `periodMs` of the test clock (0:
// never). With `reconnect` whatever the viewer closed is connected again.
// The honest newcomer comes from `newcomer` and asks eight times, one each
// `keepStepMs` of the test clock.
struct Crowd {
  const char* what;
  std::vector<uint32_t> hosts;
  uint32_t perHost;
  std::vector<uint32_t> asks;
  uint32_t periodMs;
  bool reconnect;
  uint32_t newcomer;
  uint32_t keepStepMs;
};

std::vector<uint32_t> Hosts(uint32_t count, const std::function<uint32_t(uint32_t)>& address) {
  std::vector<uint32_t> hosts;
  for (uint32_t i = 0; i < count; ++i) hosts.push_back(address(i));
  return hosts;
}

// The squatters of a crowd. A thread makes a pass whenever the test clock
// moves and at least every 100 ms: it reconnects what was closed (when the
// crowd does) and asks again when the period is up.
class Squatters {
 public:
  Squatters(uint16_t port, const Crowd& crowd) : m_port(port), m_crowd(crowd) {
    uint32_t k = 0;
    for (uint32_t host : crowd.hosts)
      for (uint32_t i = 0; i < crowd.perHost; ++i, ++k) m_places.push_back(Place{host, -1, k});
  }
  ~Squatters() { Stop(); }
  void Start() {
    m_asked = GetTickCount();
    for (Place& p : m_places) Connect(&p);
    m_thread = std::thread([this] {
      uint64_t seen = platform::TickGeneration();
      // Bounded: at most 6000 passes (ten minutes when the clock stands).
      for (int pass = 0; pass < 6000 && !m_stop; ++pass) {
        const bool ask = m_crowd.periodMs != 0 && static_cast<uint32_t>(GetTickCount() - m_asked) >= m_crowd.periodMs;
        if (ask) m_asked = GetTickCount();
        size_t open = 0;
        for (Place& p : m_places) {
          if (p.fd >= 0 && peersocket::StillOpen(p.fd, 0)) {
            ++open;
            if (ask) peersocket::SendAll(p.fd, Request(62, ++m_sequence, SampleStatusBody(kRight)), 2000);
            continue;
          }
          if (!m_crowd.reconnect) continue;
          peersocket::Close(p.fd);
          Connect(&p);
          ++m_reconnects;
          if (p.fd >= 0) ++open;
        }
        m_open = open;
        ++m_passes;
        seen = platform::WaitTickChange(seen, 100);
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
  // Waits (at most `ms`) until the thread has made a whole pass from now.
  bool NextPass(unsigned ms) {
    const size_t target = m_passes.load() + 2;
    return WaitUntil([&] { return m_passes.load() >= target; }, ms);
  }
  size_t Reconnects() const { return m_reconnects.load(); }
  size_t Open() const { return m_open.load(); }
  size_t Size() const { return m_places.size(); }

 private:
  struct Place {
    uint32_t address;
    int fd;
    uint32_t k;
  };
  void Connect(Place* p) {
    p->fd = peersocket::ConnectFrom(p->address, m_port);
    if (p->fd < 0) return;
    const uint32_t asks = m_crowd.asks[p->k % m_crowd.asks.size()];
    for (uint32_t i = 0; i < asks; ++i)
      peersocket::SendAll(p->fd, Request(62, ++m_sequence, SampleStatusBody(kRight)), 2000);
  }

  uint16_t m_port;
  Crowd m_crowd;
  std::vector<Place> m_places;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<size_t> m_reconnects{0};
  std::atomic<size_t> m_passes{0};
  std::atomic<size_t> m_open{0};
  uint32_t m_sequence = 100;
  uint32_t m_asked = 0;
};

// A peer that delivers: it connects to the viewer's peer entry from its own
// address and answers every request the viewer sends it with the honest
// source's answer to the same request, asked over a connection of its own
// to the source, so what it delivers is the stream itself.
class RelayPeer {
 public:
  ~RelayPeer() { Stop(); }
  bool Start(uint32_t address, uint16_t viewerPort, uint16_t sourcePort) {
    m_viewer = peersocket::ConnectFrom(address, viewerPort);
    m_source = peersocket::ConnectFrom(address, sourcePort);
    if (m_viewer < 0 || m_source < 0) return false;
    peersocket::NoDelay(m_viewer);
    peersocket::NoDelay(m_source);
    m_thread = std::thread([this] { Run(); });
    return true;
  }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    peersocket::Close(m_viewer);
    peersocket::Close(m_source);
    m_viewer = m_source = -1;
  }
  // Requests of `code` (62, 63, 64) the viewer sent it.
  size_t Asked(uint16_t code) const { return code >= 62 && code <= 64 ? m_asked[code - 62].load() : 0; }
  // Whether its connection to the viewer still stands.
  bool Open() const { return !m_ended.load(); }

 private:
  // An answer to the peer-list request `body` that lists nobody.
  static Bytes EmptyPeerList(const Bytes& body) {
    CGetPeersRequest asked;
    asked.ReadFrom(body.data(), body.data() + body.size());
    CGetPeersResponse answer;
    answer.Result.Set(0);
    answer.PermissionName.SetText(asked.PermissionName.Value().View());
    answer.RequesterId.Set(asked.RequesterId.Get());
    answer.SessionText.SetText(asked.SessionText.Value().View());
    answer.SessionNumber.Set(asked.SessionNumber.Get());
    return BodyOf(answer);
  }
  // Answers a keep-alive on `fd`; false when it cannot.
  static bool AnswerKeepAlive(int fd, const peerframe::Header& asked) {
    peerframe::Header answer;
    answer.kind = peerframe::kKindKeepAlive;
    answer.code = asked.code;
    answer.reply = 1;
    answer.sequence = asked.sequence;
    return peersocket::SendAll(fd, peerframe::Message(answer, nullptr, 0), 5000);
  }
  void Run() {
    // Bounded: at most 100000 waits of at most 100 ms, or messages.
    for (int round = 0; round < 100000 && !m_stop; ++round) {
      pollfd p[2] = {{m_viewer, POLLIN, 0}, {m_source, POLLIN, 0}};
      const int ready = ::poll(p, 2, 100);
      if (ready == 0) continue;
      if (ready < 0) break;
      Received m;
      if (p[0].revents != 0) {
        if (!peersocket::ReadMessage(m_viewer, &m.header, &m.body, 5000)) break;
        if (m.header.kind == peerframe::kKindKeepAlive && m.header.reply == 0) {
          if (!AnswerKeepAlive(m_viewer, m.header)) break;
          continue;
        }
        if (m.header.kind != peerframe::kKindData || m.header.reply != 0) continue;
        // The source lists no peers; this peer answers an empty list itself.
        if (m.header.code == kGetPeersCode) {
          if (!peersocket::SendAll(m_viewer, Reply(m.header, EmptyPeerList(m.body)), 5000)) break;
          continue;
        }
        if (m.header.code < 62 || m.header.code > 64) continue;
        ++m_asked[m.header.code - 62];
        if (!peersocket::SendAll(m_source, peerframe::Message(m.header, m.body.data(), m.body.size()), 5000)) break;
      } else {
        if (!peersocket::ReadMessage(m_source, &m.header, &m.body, 5000)) break;
        if (m.header.kind == peerframe::kKindKeepAlive && m.header.reply == 0) {
          if (!AnswerKeepAlive(m_source, m.header)) break;
          continue;
        }
        if (m.header.kind != peerframe::kKindData || m.header.reply != 1) continue;
        if (!peersocket::SendAll(m_viewer, peerframe::Message(m.header, m.body.data(), m.body.size()), 5000)) break;
      }
    }
    m_ended = true;
  }

  int m_viewer = -1;
  int m_source = -1;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_ended{false};
  std::atomic<size_t> m_asked[3] = {};
};

class RoomForPeers : public PlayStage {
 protected:
  // Moves the test clock by `stepMs` `steps` times, running the viewer for
  // `realMs` real milliseconds after each step.
  void RunOnTestClock(uint32_t steps, uint32_t stepMs, unsigned realMs) {
    for (uint32_t i = 0; i < steps; ++i) {
      AdvanceClock(stepMs);
      PumpUntil([] { return false; }, realMs);
    }
  }
  // An honest newcomer from `address` asks; turned away, it comes back a
  // second later on the test clock, at most `most` times. Its connection
  // once served (-1 when it never was) and the tries it took.
  int Newcomer(uint32_t address, Squatters* squatters, int most, int* tries) {
    int fd = -1;
    for (*tries = 1; *tries <= most; ++*tries) {
      fd = peersocket::ConnectFrom(address, PeerPort());
      if (fd >= 0 && Served(fd, 900 + static_cast<uint32_t>(*tries), 2000)) return fd;
      peersocket::Close(fd);
      fd = -1;
      AdvanceClock(1000);
      if (squatters != nullptr) squatters->NextPass(2000);
    }
    return -1;
  }
};

TEST_F(RoomForPeers, SquattersCannotKeepAnHonestNewcomerOut) {
  // The rows share one viewer: a row's squatters and newcomer come from
  // /24s no earlier row closed connections from (but the first two, whose
  // newcomer shares the squatters' /24), for a /24 that just lost places
  // takes none from others for a minute.
  const Crowd crowds[] = {
      {"5 hosts x 4 connections, silent or asking once, reconnecting", Hosts(5, [](uint32_t i) { return Host(7, i + 1); }),
       4, {0, 1}, 0, true, Host(7, 9), 500},
      {"3 hosts x 5 connections, asking twice and every 5 s", Hosts(3, [](uint32_t i) { return Host(7, i + 1); }), 5,
       {2}, 5000, false, Host(7, 9), 500},
      {"15 hosts of 15 /24s, asking twice and every 5 s", Hosts(15, [](uint32_t i) { return Host(20 + i, 1); }), 1,
       {2}, 5000, false, Host(12, 9), 500},
      {"30 hosts of 30 /24s, asking once, reconnecting at once after every close",
       Hosts(30, [](uint32_t i) { return Host(60 + i, 1); }), 1, {1}, 0, true, Host(14, 9), 3750},
  };
  uint32_t sequence = 2000;
  for (const Crowd& crowd : crowds) {
    SCOPED_TRACE(crowd.what);
    Squatters squatters(PeerPort(), crowd);
    squatters.Start();
    // The squatters hold every incoming place the viewer has (15).
    ASSERT_TRUE(PumpUntil([&] { return Now().incoming >= std::min<size_t>(15, squatters.Size()); }, 20000))
        << Now().Describe();
    ASSERT_TRUE(squatters.NextPass(5000));
    const size_t held = Now().incoming;
    int tries = 0;
    int honest = Newcomer(crowd.newcomer, &squatters, 30, &tries);
    const bool in = honest >= 0;
    // Served, it keeps its place while the squatters go on.
    int kept = 0;
    for (int round = 0; in && round < 8; ++round) {
      AdvanceClock(crowd.keepStepMs);
      squatters.NextPass(2000);
      if (Served(honest, ++sequence, 5000)) ++kept;
    }
    std::printf("%s (the viewer kept %zu incoming): the honest newcomer was served at try %d (%d s on the test "
                "clock), then %d of 8 requests over %u ms; the squatters reconnected %zu times\n",
                crowd.what, held, tries, tries - 1, kept, 8 * crowd.keepStepMs, squatters.Reconnects());
    RecordProperty("honest_newcomer_tries", std::to_string(tries));
    EXPECT_TRUE(in) << "turned away " << tries - 1 << " times";
    EXPECT_LE(tries, 5);
    EXPECT_EQ(kept, 8);
    // A stay of 30 s on the test clock puts the viewer's clock that far
    // ahead of the live feed, which runs in real time: the play is judged
    // only after the short stays (the long one comes last).
    if (8 * crowd.keepStepMs <= 4000) {
      EXPECT_TRUE(KeepsPlaying(10, 20000));
    }
    squatters.Stop();
    peersocket::Close(honest);
    EXPECT_TRUE(Settled(30000));
  }
}

TEST_F(RoomForPeers, ADeliveringPeerKeepsItsPlaceAndIsStillAskedAmidSquatters) {
  RelayPeer relay;
  ASSERT_TRUE(relay.Start(Host(10, 1), PeerPort(), peer->Port()));
  // The viewer takes it up and asks it for packages.
  ASSERT_TRUE(PumpUntil([&] { return relay.Asked(64) >= 3; }, 30000))
      << "asked " << relay.Asked(62) << " statuses, " << relay.Asked(64) << " packages";
  const size_t alone = relay.Asked(64);
  // Squatters from three hosts that ask twice at once and every 5 s, and
  // reconnect whatever is closed, crowd in. A status period of the viewer
  // (12 s) passes in real time: the live feed sets what the relay has to
  // deliver, and the viewer's clock must keep its pace.
  const Crowd crowd{"3 hosts x 5", Hosts(3, [](uint32_t i) { return Host(7, i + 1); }), 5, {2}, 5000, true,
                    Host(11, 1), 500};
  Squatters squatters(PeerPort(), crowd);
  squatters.Start();
  ASSERT_TRUE(PumpUntil([&] { return squatters.Open() > 0 && Now().incoming >= 15; }, 20000)) << Now().Describe();
  const size_t from = relay.Asked(64);
  PumpUntil([] { return false; }, 13000);
  const size_t amid = relay.Asked(64) - from;
  // Newcomers come: each takes a place, never the delivering peer's.
  int newcomers = 0;
  for (uint32_t i = 0; i < 3; ++i) {
    int tries = 0;
    const int fd = Newcomer(Host(11, i + 1), &squatters, 5, &tries);
    if (fd >= 0) ++newcomers;
    peersocket::Close(fd);
  }
  PumpUntil([] { return false; }, 200);
  const bool open = relay.Open();
  std::printf("a delivering peer was asked for packages %zu times before the squatters came and %zu times in 13 s amid %zu "
              "squatters (reconnected %zu times); %d of 3 newcomers served; its connection is %s\n",
              alone, amid, squatters.Size(), squatters.Reconnects(), newcomers, open ? "still open" : "closed");
  RecordProperty("delivering_peer_asked_alone", std::to_string(alone));
  RecordProperty("delivering_peer_asked_amid_squatters", std::to_string(amid));
  EXPECT_GE(amid, 1u);
  EXPECT_TRUE(open);
  EXPECT_EQ(newcomers, 3);
  EXPECT_TRUE(KeepsPlaying(10, 20000));
  squatters.Stop();
  relay.Stop();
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
  const uint32_t start = GetTickCount();
  int asked = 0, served = 0;
  // Longer than the silent-peer cut of 20 s the viewer once had, and
  // checked within 26 s, before a request the viewer may have sent on the
  // spare (which this peer leaves unanswered) times out at 28 s.
  while (static_cast<uint32_t>(GetTickCount() - start) < 22000 && asked < 100) {
    ++asked;
    if (Served(working, 600 + static_cast<uint32_t>(asked), 2000)) ++served;
    RunOnTestClock(1, 1500, 30);
  }
  const bool spareOpen = peersocket::StillOpen(spare, 0);
  std::printf("an honest peer asked %d times (%d served) over %u ms of the test clock; its quiet spare is %s\n",
              asked, served, static_cast<uint32_t>(GetTickCount() - start), spareOpen ? "still open" : "closed");
  EXPECT_EQ(served, asked);
  EXPECT_TRUE(spareOpen);
  peersocket::Close(working);
  peersocket::Close(spare);
  EXPECT_TRUE(Settled(30000));
}

}  // namespace
