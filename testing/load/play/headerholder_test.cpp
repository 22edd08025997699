// A party that lists the media header and never delivers it, listed by the
// channel server before the honest source, whose answers reach the viewer
// 2.5 s later (a gate holds each connection that long, and until the holder
// was asked for the header). The holder is asked for the header first and
// keeps the request until its time-out; a few seconds after it was asked,
// the header is asked of the honest source beside it, and the packages the
// holder was asked for go to the honest source too, so the viewer plays
// well before the holder's request times out, whether the holder stays
// silent or serves noise as packages (noise that came before the header
// cannot be judged, and must not cost the honest source its place). Each
// case prints how long the viewer took to play.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "stravon/core/kernparameterblock.h"
#include "stravon/session/samples/samplefetchmessages.h"
#include "stravon/session/samples/samplestatusmessages.h"
#include "testing/load/play/peerwire.h"
#include "testing/load/play/playstage.h"
#include "testing/load/play/servinglistener.h"
#include "testing/load/transport/peersocket.h"
#include "tools/demo/play/demomedia.h"

using namespace playload;

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from `since` to the moment kept in `at` (-1 when unset).
long long MsAfter(Clock::time_point since, const std::atomic<Clock::rep>& at) {
  const Clock::rep when = at.load();
  if (when == 0) return -1;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point(Clock::duration(when)) - since)
      .count();
}

// Keeps the present moment in `at` unless it holds one already.
void KeepFirst(std::atomic<Clock::rep>* at) {
  Clock::rep none = 0;
  at->compare_exchange_strong(none, Clock::now().time_since_epoch().count());
}

constexpr int kPollMs = 50;
// Beside a silent holder the viewer plays within this of Start (about
// 7.5 s measured; a generous bound for loaded machines, below the 17.5 s
// it took while the holder kept its package requests).
constexpr unsigned kSilentPlayBoundMs = 13000;
constexpr unsigned kSendMs = 5000;
constexpr unsigned kGateMs = 2500;
// The gate lets a connection through after this however the case went, so
// a viewer that never asked the holder ends in the check, not in a stall.
constexpr unsigned kMostHoldMs = 20000;
// The viewer takes one connection per address: the holder and the gate
// each listen on an address of their own.
constexpr uint32_t kHolderAddress = 0x7F000002u;
constexpr uint32_t kGateAddress = 0x7F000003u;

using CListener = CServingListener;

// Holds each connection until `released()` says the case is where it wants
// the honest source to speak, and at least `holdMs` from when the
// connection came (at most kMostHoldMs in all), then joins it to the
// target port byte for byte. Counting from each connection, not from when
// the gate opened, keeps the hold whatever time a loaded machine takes
// before the viewer connects.
class CHeldGate : public CListener {
 public:
  bool Open(uint16_t target, unsigned holdMs, std::function<bool()> released) {
    m_target = target;
    m_holdMs = holdMs;
    m_released = std::move(released);
    return CListener::Open(kGateAddress);
  }

 private:
  void Serve(int fd) override {
    const auto came = Clock::now();
    const auto least = came + std::chrono::milliseconds(m_holdMs);
    const auto most = came + std::chrono::milliseconds(kMostHoldMs);
    for (;;) {
      if (m_stop) return;
      const auto now = Clock::now();
      if (now >= most || (now >= least && m_released())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    const int out = peersocket::Connect(m_target);
    if (out < 0) return;
    peersocket::NoDelay(fd);
    peersocket::NoDelay(out);
    uint8_t chunk[65536];
    bool open = true;
    while (!m_stop && open) {
      pollfd p[2] = {{fd, POLLIN, 0}, {out, POLLIN, 0}};
      if (::poll(p, 2, kPollMs) <= 0) continue;
      for (int i = 0; i < 2 && open; ++i) {
        if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = ::recv(p[i].fd, chunk, sizeof chunk, 0);
        open = n > 0 && peersocket::SendAll(p[1 - i].fd, chunk, static_cast<size_t>(n), kSendMs);
      }
    }
    ::close(out);
  }

  uint16_t m_target = 0;
  unsigned m_holdMs = 0;
  std::function<bool()> m_released;
};

// A source that answers every sample status with the media header and a
// window of packages, and never answers a header request. Package requests
// go unanswered too, or are answered with noise of the packet size whose
// times lie 40 s ahead of the channel's.
class CHeaderHolder : public CListener {
 public:
  bool Open(uint32_t firstId, bool noise) {
    m_firstId = firstId;
    m_noise = noise;
    return CListener::Open(kHolderAddress);
  }
  size_t Asked(uint16_t code) const { return code >= 62 && code <= 64 ? m_asked[code - 62].load() : 0; }
  // When the header was first asked for (0 before).
  const std::atomic<Clock::rep>& HeaderAsked() const { return m_headerAsked; }

 private:
  Bytes Noise(const Bytes& body, uint32_t seed) const {
    CGetPackagesRequest asked;
    asked.ReadFrom(body.data(), body.data() + body.size());
    CGetPackagesResponse a;
    Echo(asked, &a);
    if (asked.Runs.Value().Size() == 0) return BodyOf(a);
    const uint32_t first = MsgRangeFirst(asked.Runs.Value()[0]);
    const uint32_t count = std::min<uint32_t>(MsgRangeCount(asked.Runs.Value()[0]), 64);
    const size_t packet = static_cast<size_t>(DemoMediaSpec().packetSize);
    std::mt19937 random(seed);
    Bytes noise(packet);
    for (uint8_t& x : noise) x = static_cast<uint8_t>(random());
    for (uint32_t id = first; id < first + count; ++id) {
      CPackageItemRecord& r = a.Packages.Add();
      r.PackageId.Set(id);
      r.HeaderId.Set(1);
      r.StartTime.Set(id * 40);
      r.EndTime.Set(id * 40 + 40);
      r.Data.Assign(noise.data(), noise.size());
    }
    return BodyOf(a);
  }
  void Serve(int fd) override {
    peersocket::NoDelay(fd);
    Bytes in;
    while (!m_stop) {
      const bool open = TakeSampleRequests(fd, &in, kPollMs, [&](const peerframe::Header& h, const Bytes& body) {
        if (h.code == 63) KeepFirst(&m_headerAsked);
        ++m_asked[h.code - 62];
        Bytes answer;
        if (h.code == 62) answer = HoldingStatus(body, m_firstId, 512, {1});
        if (h.code == 64 && m_noise) answer = Noise(body, static_cast<uint32_t>(m_asked[2]));
        if (answer.empty()) return true;  // the header, and packages unless noise: never
        return peersocket::SendAll(fd, Reply(h, answer), kSendMs);
      });
      if (!open) return;
    }
  }

  uint32_t m_firstId = 0;
  bool m_noise = false;
  std::atomic<size_t> m_asked[3] = {};
  std::atomic<Clock::rep> m_headerAsked{0};
};

class BehindAHeaderHolder : public PlayStage {
 protected:
  explicit BehindAHeaderHolder(bool noise) : m_noise(noise) {}
  std::vector<ListedServer> ListedEndPoints(uint16_t source) override {
    // The honest source speaks only once the holder was asked for the
    // header: the case is about what comes after that request.
    m_listed = Clock::now();
    if (!holder.Open(spec.firstId, m_noise) || !gate.Open(source, kGateMs, [this] { return holder.Asked(63) > 0; })) {
      ADD_FAILURE() << "the holder or the gate could not listen";
      return PlayStage::ListedEndPoints(source);
    }
    return {{kHolderAddress, holder.Port()}, {kGateAddress, gate.Port()}};
  }
  // Past the bound Check sets, so a stall ends in SetUp's message with the
  // viewer's state (well inside the 120 s a case gets in CI).
  unsigned PlayWaitMs() override {
    return static_cast<unsigned>(g_kernParameters.RequestTimeout_LongTime.Get()) + 40000;
  }
  void TearDown() override {
    if (peer)
      std::printf("the honest source answered 62 x %zu, 63 x %zu, 64 x %zu; the holder was asked 62 x %zu, 63 x %zu, "
                  "64 x %zu\n",
                  peer->Answered(62), peer->Answered(63), peer->Answered(64), holder.Asked(62), holder.Asked(63),
                  holder.Asked(64));
    PlayStage::TearDown();
    holder.Close();
    gate.Close();
  }
  void Check() {
    const unsigned timeout = static_cast<unsigned>(g_kernParameters.RequestTimeout_LongTime.Get());
    std::printf("with a header holder (%s) listed first and the honest source %u ms later, the viewer played "
                "after %u ms (request time-out %u ms); the holder was asked 62 x %zu, 63 x %zu, 64 x %zu\n",
                m_noise ? "serving noise" : "silent", kGateMs, PlayMs(), timeout, holder.Asked(62), holder.Asked(63),
                holder.Asked(64));
    std::printf("after the servers were listed the viewer reached the holder at %lld ms, the gate at %lld ms, and "
                "asked the holder for the header at %lld ms\n",
                MsAfter(m_listed, holder.FirstConnection()), MsAfter(m_listed, gate.FirstConnection()),
                MsAfter(m_listed, holder.HeaderAsked()));
    RecordProperty("play_ms", std::to_string(PlayMs()));
    // The holder was asked for the header first, or the case shows nothing.
    EXPECT_GE(holder.Asked(63), 1u);
    // The header came from the honest source, asked beside the holder
    // before the holder's request timed out.
    EXPECT_GE(peer ? peer->Answered(63) : size_t{0}, 1u);
    EXPECT_LT(PlayMs(), timeout);
    // A silent holder's package requests go to the honest source once it
    // has shown it is silent (the hedge time): the start does not wait
    // for the honest source's next status period (12 s) to fetch them.
    if (!m_noise) {
      EXPECT_LT(PlayMs(), kSilentPlayBoundMs);
    }
    EXPECT_TRUE(KeepsPlaying(50, 30000));
  }

  CHeaderHolder holder;
  CHeldGate gate;

 private:
  const bool m_noise;
  Clock::time_point m_listed;
};

class BehindASilentHeaderHolder : public BehindAHeaderHolder {
 protected:
  BehindASilentHeaderHolder() : BehindAHeaderHolder(false) {}
};

class BehindANoisyHeaderHolder : public BehindAHeaderHolder {
 protected:
  BehindANoisyHeaderHolder() : BehindAHeaderHolder(true) {}
};

TEST_F(BehindASilentHeaderHolder, TheHeaderComesFromTheHonestSourceBeforeTheHolderTimesOut) { Check(); }

TEST_F(BehindANoisyHeaderHolder, TheHeaderComesFromTheHonestSourceBeforeTheHolderTimesOut) { Check(); }

}  // namespace
