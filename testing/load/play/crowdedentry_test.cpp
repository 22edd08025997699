// A playing viewer's peer entry crowded by peers that never read and by one
// host on many ports. Peers stand for different hosts by their own loopback
// addresses (127.0.x.y). What peers that never read pin is read from the
// transport module's send budget and printed; the slots a one-host attacker
// holds are counted from the viewer's dump while peers from other hosts are
// still served: a second, silent host on as many ports takes about half of
// the places from the first, and newcomers take theirs. The play keeps
// growing from its source throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "shared/loader.h"
#include "testing/load/play/peerwire.h"
#include "testing/load/play/playstage.h"
#include "testing/load/transport/peersocket.h"
#include "wirespan/isendbudgetreport.h"

using namespace playload;

namespace {

constexpr unsigned kWaitMs = 20000;
const Session kRight{kSessionText, kSessionNumber};

uint32_t Host(uint32_t third, uint32_t fourth) { return 0x7F000000u | (third << 8) | fourth; }

CQKPtr<ISendBudgetReport> BudgetReport() {
  CQKPtr<ISendBudgetReport> report;
  if (FAILED(CreateModuleInstance(L"Wirespan.dll", QKCLSID{"CSendBudgetReport!QKCLSID"}, ISendBudgetReport::Iid(),
                                  report.PutVoid())))
    return {};
  return report;
}

// Reads until the answer to `sequence` (the viewer's own requests to this
// peer and keep-alives are passed over); false when the connection ends or
// nothing comes within `ms`.
bool AnswerCame(int fd, uint32_t sequence, unsigned ms) {
  for (int n = 0; n < 1000; ++n) {
    Received m;
    if (!peersocket::ReadMessage(fd, &m.header, &m.body, ms)) return false;
    if (m.header.reply == 1 && m.header.kind == peerframe::kKindData && m.header.sequence == sequence)
      return m.header.status == 0;
  }
  return false;
}

class CrowdedEntry : public PlayStage {
 protected:
  SendBudgetFigures Figures() {
    SendBudgetFigures f{};
    if (report) report->GetFigures(&f);
    return f;
  }
  CQKPtr<ISendBudgetReport> report;
};

TEST_F(CrowdedEntry, PeersThatNeverReadPinNoMoreThanTheBudget) {
  constexpr int kPeers = 20;
  constexpr int kRequests = 40;
  report = BudgetReport();
  ASSERT_TRUE(report);
  const PlayState state = Play();
  ASSERT_GE(state.real, 4u) << state.Describe();
  const uint32_t held = state.lastId - 3;
  // 8192 runs of 4 held packages: each answer fills one message (~1 MB).
  const Bytes ask = PackagesBody(kRight, std::vector<std::pair<uint32_t, uint32_t>>(8192, {held, 4}));
  report->ResetPeak();
  const SendBudgetFigures before = Figures();
  std::vector<int> fds;
  for (int i = 0; i < kPeers; ++i) {
    const int fd = peersocket::ConnectFrom(Host(1, static_cast<uint32_t>(i + 1)), PeerPort(), 4096);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  std::atomic<bool> done{false};
  std::atomic<size_t> sent{0};
  std::thread flood([&] {
    for (int r = 0; r < kRequests; ++r) {
      for (int fd : fds) {
        // The viewer keeps what its capacity allows; the others are closed.
        if (peersocket::SendAll(fd, Request(64, static_cast<uint32_t>(r + 1), ask), 2000)) ++sent;
      }
    }
    done = true;
  });
  uint64_t peakBlocks = 0;
  PumpUntil(
      [&] {
        peakBlocks = std::max(peakBlocks, Figures().blockBytesInUse);
        return done.load();
      },
      200000);
  flood.join();
  // Whatever the viewer holds for them, it holds it now.
  PumpUntil(
      [&] {
        peakBlocks = std::max(peakBlocks, Figures().blockBytesInUse);
        return false;
      },
      3000);
  const SendBudgetFigures during = Figures();
  const size_t kept = Now().incoming;
  std::printf(
      "%d peers that never read (%zu kept by the viewer, %zu requests of whole messages sent): %llu bytes held "
      "unsent, peak %llu (budget %llu, ceiling %llu); %llu sends refused; message blocks in use at most %llu bytes\n",
      kPeers, kept, sent.load(), static_cast<unsigned long long>(during.charged),
      static_cast<unsigned long long>(during.peak), static_cast<unsigned long long>(during.budget),
      static_cast<unsigned long long>(during.ceiling), static_cast<unsigned long long>(during.refused - before.refused),
      static_cast<unsigned long long>(peakBlocks));
  RecordProperty("never_read_unsent_peak_bytes", std::to_string(during.peak));
  EXPECT_LE(during.peak, during.ceiling);
  EXPECT_LE(during.peak, 40000000u);
  // The viewer's fetch may have taken some of them as sources: their
  // requests wait for the request time-out, and their backlogs are closed
  // once they stalled, so the play may pause that long; then it goes on.
  const auto pausedAt = std::chrono::steady_clock::now();
  EXPECT_TRUE(KeepsPlaying(25, 75000));
  std::printf("the play grew again after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - pausedAt)
                                         .count()));
  for (int fd : fds) peersocket::Reset(fd);
  EXPECT_TRUE(Settled(30000));
  EXPECT_TRUE(PumpUntil([&] { return Figures().charged < (1u << 20); }, 10000)) << Figures().charged;
  PeakGrowthKiB();
}

TEST_F(CrowdedEntry, OneHostHoldsAFewSlotsAndOthersAreStillServed) {
  constexpr int kPorts = 20;
  // The viewer takes incoming peers into at most 15 places (of 20, the rest
  // kept for its own connections).
  constexpr size_t kPlaces = 15;
  // The first attacking host asks once on each of its connections; the
  // viewer takes them while there is room and answers them.
  std::vector<int> asking;
  for (int i = 0; i < kPorts; ++i) asking.push_back(peersocket::ConnectFrom(Host(2, 1), PeerPort()));
  for (size_t i = 0; i < asking.size(); ++i) {
    ASSERT_GE(asking[i], 0);
    peersocket::SendAll(asking[i], Request(62, static_cast<uint32_t>(500 + i), SampleStatusBody(kRight)), 2000);
  }
  size_t answered = 0;
  for (size_t i = 0; i < asking.size(); ++i)
    if (AnswerCame(asking[i], static_cast<uint32_t>(500 + i), 5000)) ++answered;
  // A second host opens as many and stays silent: when the places are full
  // each newcomer takes the place of the most represented address, so the
  // two end up with about half each.
  std::vector<int> silent;
  for (int i = 0; i < kPorts; ++i) {
    silent.push_back(peersocket::ConnectFrom(Host(2, 2), PeerPort()));
    ASSERT_GE(silent.back(), 0);
  }
  PumpUntil([] { return false; }, 1000);
  const size_t heldWithSilent = Now().incoming;
  size_t silentOpen = 0, askingOpen = 0;
  for (int fd : silent)
    if (peersocket::StillOpen(fd, 20)) ++silentOpen;
  for (int fd : asking)
    if (peersocket::StillOpen(fd, 0)) ++askingOpen;
  std::printf("one host on %d ports: %zu answered; a second, silent host on %d ports: %zu left open against the "
              "first host's %zu; the viewer keeps %zu incoming connections\n",
              kPorts, answered, kPorts, silentOpen, askingOpen, heldWithSilent);
  EXPECT_GE(answered, 1u);
  EXPECT_GE(silentOpen, 1u);
  EXPECT_LE(silentOpen, kPlaces / 2 + 1);
  EXPECT_LE(heldWithSilent, kPlaces);

  // Peers from other hosts get in and are served meanwhile.
  for (uint32_t k = 1; k <= 3; ++k) {
    const int fd = peersocket::ConnectFrom(Host(3, k), PeerPort());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(peersocket::SendAll(fd, Request(62, 900 + k, SampleStatusBody(kRight)), kWaitMs));
    EXPECT_TRUE(AnswerCame(fd, 900 + k, kWaitMs)) << "the peer from 127.0.3." << k << " was not served";
    peersocket::Close(fd);
  }
  EXPECT_TRUE(KeepsPlaying(10, 20000));
  EXPECT_LE(Now().incoming, kPlaces);
  for (int fd : asking) peersocket::Close(fd);
  for (int fd : silent) peersocket::Close(fd);
  EXPECT_TRUE(Settled(30000));
}

}  // namespace
