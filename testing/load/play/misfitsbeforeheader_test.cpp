// A liar listed before the honest source, whose answers reach the viewer
// only after a moment: the liar lists the media header and the first
// packages, answers the header request with no header (a little late) and
// every package request with misfits (a byte short, a byte long, one byte,
// noise of the packet size) under the stream's header and with honest
// times. Those packages reach the viewer before any header, so nothing can
// be checked then; once the header comes from the honest source the viewer
// must hold none of them any more, fetch their ids again, and play on.
// The case prints what the liar served and the gap the viewer's stream saw.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/wmf/asflayout.h"
#include "shared/ibuffer.h"
#include "shared/iplaychannel.h"
#include "shared/isamplemanager.h"
#include "stravon/session/samples/samplefetchmessages.h"
#include "stravon/session/samples/samplestatusmessages.h"
#include "testing/load/play/peerwire.h"
#include "testing/load/play/playstage.h"
#include "testing/load/play/servinglistener.h"
#include "testing/load/transport/peersocket.h"
#include "tools/demo/play/demomedia.h"

using namespace playload;

namespace {

constexpr int kPollMs = 50;
constexpr unsigned kSendMs = 5000;
// How long the honest source's connections are held back.
constexpr unsigned kHoldMs = 2000;
// How long the liar keeps the answer to a header request.
constexpr unsigned kHeaderAnswerDelayMs = 400;
// The demo channel's packages span 40 ms each.
constexpr uint32_t kSpanMs = 40;
// The viewer connects once per address: the liar and the honest source's
// relay each listen on an address of their own (all loopback).
constexpr uint32_t kLiarAddress = 0x7F000004u;
constexpr uint32_t kRelayAddress = 0x7F000005u;

using CServing = CServingListener;

// Joins each connection to `target` byte for byte, `holdMs` after it was
// accepted; `*relaying` is set before the first byte is passed on.
class CHeldRelay : public CServing {
 public:
  ~CHeldRelay() override { Close(); }
  bool Open(uint16_t target, unsigned holdMs, std::atomic<bool>* relaying) {
    m_target = target;
    m_holdMs = holdMs;
    m_relaying = relaying;
    return CServing::Open(kRelayAddress);
  }

 private:
  void Serve(int fd) override {
    const auto opensAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_holdMs);
    while (!m_stop && std::chrono::steady_clock::now() < opensAt)
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    if (m_stop) return;
    *m_relaying = true;
    const int out = peersocket::Connect(m_target);
    if (out < 0) return;
    peersocket::NoDelay(fd);
    peersocket::NoDelay(out);
    std::vector<uint8_t> chunk(65536);
    bool open = true;
    while (!m_stop && open) {
      pollfd p[2] = {{fd, POLLIN, 0}, {out, POLLIN, 0}};
      if (::poll(p, 2, kPollMs) <= 0) continue;
      for (int i = 0; i < 2 && open; ++i) {
        if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = ::recv(p[i].fd, chunk.data(), chunk.size(), 0);
        open = n > 0 && peersocket::SendAll(p[1 - i].fd, chunk.data(), static_cast<size_t>(n), kSendMs);
      }
    }
    ::close(out);
  }

  uint16_t m_target = 0;
  unsigned m_holdMs = 0;
  std::atomic<bool>* m_relaying = nullptr;
};

// The liar: a status listing header 1 and the window's first 512 ids, no
// header (answered late, so its package answers come first), and misfits
// for every package asked.
class CMisfitServer : public CServing {
 public:
  ~CMisfitServer() override { Close(); }
  // Ids served before `*honestHeard` is set (the honest source's answers
  // pass on from then) are served while the viewer has no header.
  bool Open(uint32_t firstId, const std::atomic<bool>* honestHeard) {
    m_firstId = firstId;
    m_honestHeard = honestHeard;
    return CServing::Open(kLiarAddress);
  }
  size_t Asked(uint16_t code) const { return code >= 62 && code <= 64 ? m_asked[code - 62].load() : 0; }
  // The ids served as misfits while the viewer had no header.
  std::set<uint32_t> ServedBeforeHeader() {
    std::lock_guard<std::mutex> hold(m_idsLock);
    return m_early;
  }
  size_t ServedCount() const { return m_served.load(); }

 private:
  static Bytes NoHeader(const Bytes& body) {
    CGetHeadersRequest asked;
    asked.ReadFrom(body.data(), body.data() + body.size());
    CGetHeadersResponse a;
    Echo(asked, &a);
    return BodyOf(a);
  }
  Bytes Misfits(const Bytes& body) {
    CGetPackagesRequest asked;
    asked.ReadFrom(body.data(), body.data() + body.size());
    CGetPackagesResponse a;
    Echo(asked, &a);
    if (asked.Runs.Value().Size() == 0) return BodyOf(a);
    const uint32_t first = MsgRangeFirst(asked.Runs.Value()[0]);
    const uint32_t count = std::min<uint32_t>(MsgRangeCount(asked.Runs.Value()[0]), 64);
    const size_t packet = static_cast<size_t>(DemoMediaSpec().packetSize);
    std::mt19937 random(first);
    for (uint32_t id = first; id < first + count; ++id) {
      Bytes data;
      switch (id % 4) {
        case 0: data.assign(packet - 1, 0x82); break;
        case 1: data.assign(packet + 1, 0x82); break;
        case 2:
          data.resize(packet);
          for (uint8_t& x : data) x = static_cast<uint8_t>(random());
          break;
        default: data.assign(1, 0x82); break;
      }
      CPackageItemRecord& r = a.Packages.Add();
      r.PackageId.Set(id);
      r.HeaderId.Set(1);
      const uint32_t start = (id - m_firstId) * kSpanMs;
      r.StartTime.Set(start);
      r.EndTime.Set(start + kSpanMs);
      r.Data.Assign(data.data(), data.size());
      ++m_served;
      if (!*m_honestHeard) {
        std::lock_guard<std::mutex> hold(m_idsLock);
        m_early.insert(id);
      }
    }
    return BodyOf(a);
  }
  void Serve(int fd) override {
    peersocket::NoDelay(fd);
    Bytes in;
    // Header answers held back: when each is due, and the reply.
    std::vector<std::pair<std::chrono::steady_clock::time_point, Bytes>> later;
    while (!m_stop) {
      const auto now = std::chrono::steady_clock::now();
      for (auto it = later.begin(); it != later.end();) {
        if (it->first > now) {
          ++it;
          continue;
        }
        if (!peersocket::SendAll(fd, it->second, kSendMs)) return;
        it = later.erase(it);
      }
      const bool open = TakeSampleRequests(fd, &in, kPollMs, [&](const peerframe::Header& h, const Bytes& body) {
        ++m_asked[h.code - 62];
        if (h.code == 63) {
          later.emplace_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(kHeaderAnswerDelayMs),
                             Reply(h, NoHeader(body)));
          return true;
        }
        const Bytes answer = h.code == 62 ? HoldingStatus(body, m_firstId, 512, {1}) : Misfits(body);
        return peersocket::SendAll(fd, Reply(h, answer), kSendMs);
      });
      if (!open) return;
    }
  }

  uint32_t m_firstId = 0;
  std::atomic<size_t> m_asked[3] = {};
  std::atomic<size_t> m_served{0};
  const std::atomic<bool>* m_honestHeard = nullptr;
  std::mutex m_idsLock;
  std::set<uint32_t> m_early;
};

// What the viewer holds of a set of ids, judged against its header.
struct Holding {
  size_t sound = 0;    // held, a sound packet of the header's layout
  size_t misfit = 0;   // held, but not such a packet
  size_t missing = 0;  // not held
};

class MisfitsBeforeTheHeader : public PlayStage {
 protected:
  std::vector<ListedServer> ListedEndPoints(uint16_t source) override {
    if (!liar.Open(spec.firstId, &honestHeard) || !relay.Open(source, kHoldMs, &honestHeard))
      return PlayStage::ListedEndPoints(source);
    return {{kLiarAddress, liar.Port()}, {kRelayAddress, relay.Port()}};
  }
  unsigned PlayWaitMs() override { return 60000; }
  void TearDown() override {
    if (HasFailure())
      std::printf("at the end: %s; the liar was asked 62 x %zu, 63 x %zu, 64 x %zu; the honest source answered 62 x "
                  "%zu, 63 x %zu, 64 x %zu\n",
                  Play().Describe().c_str(), liar.Asked(62), liar.Asked(63), liar.Asked(64),
                  peer ? peer->Answered(62) : 0, peer ? peer->Answered(63) : 0, peer ? peer->Answered(64) : 0);
    PlayStage::TearDown();
    liar.Close();
    relay.Close();
  }

  Holding Judge(const std::set<uint32_t>& ids) {
    Holding h;
    CQKPtr<IPlayChannel> play = ViewerPlayChannel();
    CQKPtr<ISampleManager> samples;
    if (!play || FAILED(play->QueryObject(&ISampleManager::Iid(), samples.PutVoid())) || !samples) return h;
    wmf::AsfLayout layout;
    CQKPtr<IMediaHeader> header;
    CQKPtr<IQKUnknown> data;
    if (FAILED(samples->GetHeader(1, header.Put())) || FAILED(header->GetData(data.Put())) || !data) return h;
    CQKPtr<IBuffer> bytes = data.Query<IBuffer>();
    if (!bytes || !wmf::ReadAsfLayout(bytes->GetData(), bytes->GetSize(), &layout)) return h;
    for (uint32_t id : ids) {
      CQKPtr<IMediaPackage> package;
      CQKPtr<IQKUnknown> payload;
      if (FAILED(samples->GetPackage(id, package.Put()))) {
        ++h.missing;
        continue;
      }
      CQKPtr<IBuffer> b;
      if (SUCCEEDED(package->GetData(payload.Put())) && payload) b = payload.Query<IBuffer>();
      const bool sound = b && b->GetData() != nullptr && wmf::IsSoundAsfPacket(b->GetData(), b->GetSize(), layout);
      ++(sound ? h.sound : h.misfit);
    }
    return h;
  }

  std::atomic<bool> honestHeard{false};
  CMisfitServer liar;
  CHeldRelay relay;
};

TEST_F(MisfitsBeforeTheHeader, TheyAreFetchedAgainAndThePlayerPlaysOn) {
  const std::set<uint32_t> early = liar.ServedBeforeHeader();
  std::printf("with a liar listed first and the honest source %u ms later, the viewer played after %u ms; the liar "
              "was asked 62 x %zu, 63 x %zu, 64 x %zu and served %zu misfits, %zu of them before the viewer could "
              "have a header\n",
              kHoldMs, PlayMs(), liar.Asked(62), liar.Asked(63), liar.Asked(64), liar.ServedCount(), early.size());
  // The liar was asked for packages while the viewer had no header, or
  // the case shows nothing.
  ASSERT_FALSE(early.empty());

  auto player = std::make_unique<WellBehaved>(PlayerPort(), PlayerPath());
  ASSERT_TRUE(Ok(player->Status())) << player->Status();
  EXPECT_TRUE(StreamGrows(*player, 16000, 20000));
  EXPECT_TRUE(KeepsPlaying(50, 30000));
  // The header is held: not one of the liar's packages is held any more.
  // Their ids came again from the honest source where the stream had not
  // passed them yet; the rest are the gap the viewer's stream saw.
  const Holding h = Judge(early);
  const std::wstring missed = ViewerDumpValue(L"SampleStream.MissPackageCount");
  std::printf("of the %zu ids served as misfits before the header the viewer holds %zu sound (fetched again), %zu "
              "misfits and %zu not at all; the sample stream missed %ls packages\n",
              early.size(), h.sound, h.misfit, h.missing, missed.c_str());
  RecordProperty("misfits_before_header", std::to_string(early.size()));
  RecordProperty("held_misfits", std::to_string(h.misfit));
  EXPECT_EQ(h.misfit, 0u);
  EXPECT_GT(h.sound, 0u);
  const size_t read = player->Bytes();
  EXPECT_TRUE(StreamGrows(*player, 16000, 15000))
      << "the player read " << read << " bytes, then " << player->Bytes() - read << " more";
  const PlayState s = Play();
  EXPECT_TRUE(Sane(s)) << s.Describe();
  liar.Close();
  player.reset();
  EXPECT_TRUE(Settled(30000));
  EXPECT_LT(PeakGrowthKiB(), GrowthBoundKiB(128));
}

}  // namespace
