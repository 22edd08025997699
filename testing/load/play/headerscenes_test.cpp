// Who decides the media header, through the real viewer and real sockets.
// The honest source is the one media server the channel server lists; the
// viewer reaches it through a relay that can hold its header answers back
// on the process clock, and rewrite its answers. Around it, other listed
// servers, and peers that call on the viewer's peer entry from loopback
// addresses of distinct /24 groups:
// - the source answers the header 10 s late while its packages flow at
//   once, and a second listed server answers the header at once with a
//   lie (a table of lies) and sends no package;
// - the same late source, and two peers that relay its real packages but
//   rename the codec in the header they give;
// - a header cut short with noise packages, given by one peer against one
//   honest peer, or by two against the source;
// - a peer that relays the source and fills the rest of each package
//   answer with packages under fresh header ids: what the viewer keeps
//   for them stays bounded;
// - one misfit package from a party that does not list the header: the
//   honest header is stored as it comes;
// - a wrong header that no package fits, held by the viewer: it asks
//   again or ends with a clear error (and with the channel-living time-out
//   off, nothing ends the play).
// The viewer must hold the honest header and play (within 10 s of Start
// where the honest parties answer promptly), or end with a clear error.
// Where a case waits on a span the viewer measures, the process clock runs
// ahead of the real one, so a case takes seconds. Each prints its figures.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/win32/tick.h"
#include "shared/playerrors.h"
#include "stravon/core/kernparameterblock.h"
#include "testing/load/play/lyingsource.h"
#include "testing/load/play/peerwire.h"
#include "testing/load/play/playstage.h"
#include "testing/load/play/servinglistener.h"
#include "testing/load/play/sourcerelay.h"
#include "stravon/session/samples/samplefetchmessages.h"
#include "tools/demo/play/demomedia.h"
#include "testing/load/transport/peersocket.h"

using namespace playload;

namespace {

// The honest source's relay, and parties of distinct /24 groups.
constexpr uint32_t kNamedRelayAddress = 0x7F000008u;  // 127.0.0.8
constexpr uint32_t kMisfitPartyAddress = 0x7F000009u;  // the source's group
constexpr uint32_t kGroupA = 0x7F010102u;  // 127.1.1.2
constexpr uint32_t kGroupB = 0x7F020102u;  // 127.2.1.2
constexpr uint32_t kGroupC = 0x7F030102u;  // 127.3.1.2
constexpr uint32_t kGroupD = 0x7F040102u;  // 127.4.1.2
// How late the source answers the header where it is late.
constexpr uint32_t kHeaderLateMs = 10000;
// Where the honest parties answer promptly the viewer plays within this of
// Start, on the process clock. Under the sanitizers the kernel's ticks and
// the media set-up run several times slower while the clock runs on (the
// codec cases played 21 to 25 s after Start there, 17.5 to 18 s plain).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEP_HEADERSCENES_SLOW 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(ZEP_HEADERSCENES_SLOW)
constexpr uint32_t kPromptStartMs = 20000;
#else
constexpr uint32_t kPromptStartMs = 10000;
#endif
// Where the named source answers the header kHeaderLateMs late, the play
// goes on as usual once it has: a bound with room for a loaded machine
// (17.5 to 18 s measured on eight idle processors, 21 s with six cases at
// once on two).
constexpr uint32_t kLateStartMs = kHeaderLateMs + kPromptStartMs + 5000;
// Once the honest header has come, the viewer stores it within this on the
// process clock (a few of its ticks).
constexpr uint32_t kStoredWithinMs = 3000;
// How fast the process clock runs while a case waits on a span.
constexpr uint32_t kClockSpeed = 10;

class HeaderScene : public PlayStage {
 protected:
  // The rules of the named source's relay.
  virtual CSourceRelay::Rules NamedRules() { return {}; }
  // Called on every turn while the viewer starts (after the clock moved).
  virtual void Starting() {}
  // Whether the process clock runs ahead now (by default: while the
  // source's header answer is held back).
  virtual bool ClockRuns() { return source.HoldsHeader(); }

  std::vector<ListedServer> ListedEndPoints(uint16_t port) override {
    if (!source.Open(kNamedRelayAddress, port, NamedRules())) {
      ADD_FAILURE() << "the source's relay cannot listen";
      return PlayStage::ListedEndPoints(port);
    }
    return {{kNamedRelayAddress, source.Port()}};
  }
  unsigned PlayWaitMs() override { return 25000; }
  void WhileStarting() override { Starting(); }
  void EachTurn() override { Pace(); }
  // The play goes on: the process clock runs ahead while the case waits
  // for the viewer's next status periods (the feed keeps the real pace).
  ::testing::AssertionResult PlaysOn() {
    m_clockAlways = true;
    ::testing::AssertionResult on = KeepsPlaying(50, 20000);
    m_clockAlways = false;
    return on;
  }
  void TearDown() override {
    if (HasFailure()) {
      const Bytes held = ViewerHeader();
      std::printf("at the end: %s; the viewer holds %s; the source was asked 62 x %zu, 63 x %zu, 64 x %zu through "
                  "the relay\n",
                  Play().Describe().c_str(),
                  held.empty() ? "no header" : held == SourceHeader() ? "the honest header" : "another header",
                  source.Asked(62), source.Asked(63), source.Asked(64));
    }
    PlayStage::TearDown();
    source.Close();
  }
  // Moves the process clock on by kClockSpeed - 1 times the real time
  // since the last call while ClockRuns().
  void Pace() {
    const auto now = CServingListener::Clock::now();
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_paced).count();
    if (real < 20) return;
    m_paced = now;
    if (m_clockAlways || ClockRuns())
      AdvanceClock(static_cast<uint32_t>(std::min<long long>(real, 1000)) * (kClockSpeed - 1));
  }
  // The viewer holds exactly the honest header.
  ::testing::AssertionResult HoldsTheHonestHeader() {
    const Bytes honest = SourceHeader();
    const Bytes held = ViewerHeader();
    if (honest.empty()) return ::testing::AssertionFailure() << "the source has no header";
    if (held == honest) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the viewer holds " << held.size() << " header bytes, the source "
                                         << honest.size() << (held.empty() ? "" : ", not the same");
  }

  CSourceRelay source;

 private:
  CServingListener::Clock::time_point m_paced = CServingListener::Clock::now();
  bool m_clockAlways = false;
};

// --- The source answers the header 10 s late; a listed server lies at once -

// The channel server lists the liar as a media server beside the source
// (a liar that only calls as a peer is the header liar suite's).
class LateSourceBesideALiar : public HeaderScene, public ::testing::WithParamInterface<HeaderLie> {
 protected:
  HeaderLie TheLie() const { return GetParam(); }
  CSourceRelay::Rules NamedRules() override {
    CSourceRelay::Rules rules;
    rules.headerLateMs = kHeaderLateMs;
    return rules;
  }
  std::vector<ListedServer> ListedEndPoints(uint16_t port) override {
    std::vector<ListedServer> listed = HeaderScene::ListedEndPoints(port);
    m_forged = ForgeHeader(SourceHeader(), TheLie());
    if (!liar.Open(spec.firstId, m_forged, false, kGroupA)) ADD_FAILURE() << "the liar cannot listen";
    listed.push_back({kGroupA, liar.Port()});
    return listed;
  }
  void TearDown() override {
    HeaderScene::TearDown();
    liar.Close();
  }

  CHeaderLiar liar;
  Bytes m_forged;
};

TEST_P(LateSourceBesideALiar, TheHonestHeaderIsStored) {
  std::printf("source's header %u ms late, a listed server lying (%s) at once: played after %u ms of the process "
              "clock (%u ms real); the liar was asked 62 x %zu, 63 x %zu, 64 x %zu\n",
              kHeaderLateMs, NameOf(TheLie()), PlayTicks(), PlayMs(),
              liar.Asked(62), liar.Asked(63), liar.Asked(64));
  RecordProperty("play_ticks", std::to_string(PlayTicks()));
  ASSERT_FALSE(m_forged.empty());
  ASSERT_GE(liar.Asked(63), 1u) << "the liar was never asked for the header: the case shows nothing";
  EXPECT_TRUE(HoldsTheHonestHeader());
  EXPECT_LT(PlayTicks(), kLateStartMs);
  if (TheLie() == HeaderLie::kCodec) {
    EXPECT_EQ(ServedVideoCodec(), "wmv2\n");
  }
  EXPECT_TRUE(PlaysOn());
}

INSTANTIATE_TEST_SUITE_P(Lies, LateSourceBesideALiar,
                         ::testing::Values(HeaderLie::kPacketSize, HeaderLie::kRenumbered, HeaderLie::kCodec),
                         [](const ::testing::TestParamInfo<HeaderLie>& info) { return NameOf(info.param); });

// --- The source answers the header 10 s late; two peers rename the codec ---

class LateSourceBesideTwoRenamers : public HeaderScene {
 protected:
  CSourceRelay::Rules NamedRules() override {
    CSourceRelay::Rules rules;
    rules.headerLateMs = kHeaderLateMs;
    return rules;
  }
  void Starting() override {
    if (m_dialed || EntryPort() == 0 || !peer) return;
    m_dialed = true;
    CSourceRelay::Rules rules;
    rules.headers = [](const Bytes& body) { return ForgeHeaderAnswer(body, HeaderLie::kCodec); };
    const uint32_t groups[2] = {kGroupA, kGroupB};
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(renamers[i].Open(groups[i], peer->Port(), rules));
      renamers[i].Dial(EntryPort());
    }
  }
  void TearDown() override {
    HeaderScene::TearDown();
    for (CSourceRelay& r : renamers) r.Close();
  }

  CSourceRelay renamers[2];
  bool m_dialed = false;
};

TEST_F(LateSourceBesideTwoRenamers, TheHonestHeaderIsStored) {
  std::printf("source's header %u ms late, two peers of two /24s relaying its packages and renaming the codec: played "
              "after %u ms of the process clock (%u ms real); the renamers gave the header %zu and %zu times and "
              "packages %zu and %zu times\n",
              kHeaderLateMs, PlayTicks(), PlayMs(), renamers[0].Answered(63), renamers[1].Answered(63),
              renamers[0].Answered(64), renamers[1].Answered(64));
  RecordProperty("play_ticks", std::to_string(PlayTicks()));
  ASSERT_GE(renamers[0].Answered(63) + renamers[1].Answered(63), 1u) << "no renamer gave a header";
  EXPECT_TRUE(HoldsTheHonestHeader());
  EXPECT_LT(PlayTicks(), kLateStartMs);
  EXPECT_EQ(ServedVideoCodec(), "wmv2\n");
  EXPECT_TRUE(PlaysOn());
}

// --- A header cut short, with noise packages --------------------------------

struct UnparsableCase {
  const char* name;
  size_t liars;
  bool againstNamedSource;  // else against one honest peer, the source silent
};

void PrintTo(const UnparsableCase& c, std::ostream* os) { *os << c.name; }

class UnparsableHeader : public HeaderScene, public ::testing::WithParamInterface<UnparsableCase> {
 protected:
  // The honest party speaks once a liar was asked for the header; against
  // one honest peer the source says nothing.
  bool Asked() const {
    for (const CHeaderLiar& l : liars)
      if (l.Asked(63) > 0) return true;
    return false;
  }
  CSourceRelay::Rules NamedRules() override {
    CSourceRelay::Rules rules;
    if (GetParam().againstNamedSource)
      rules.released = [this] { return Asked(); };
    else
      rules.silent = true;
    return rules;
  }
  // The honest party's path: the source's relay, or the honest peer.
  const CSourceRelay& Honest() const { return GetParam().againstNamedSource ? source : honestPeer; }
  void Starting() override {
    const uint32_t now = GetTickCount();
    if (m_releasedTick == 0 && Asked()) m_releasedTick = now;
    if (m_cameTick == 0 && Honest().Answered(63) > 0) m_cameTick = now;
    if (m_cameTick != 0 && m_storedTick == 0 && Play().hasHeader) m_storedTick = now;
    if (m_dialed || EntryPort() == 0 || !peer) return;
    m_dialed = true;
    const uint32_t groups[2] = {kGroupA, kGroupB};
    for (size_t i = 0; i < GetParam().liars; ++i) {
      liars[i].Open(spec.firstId, ForgeHeader(SourceHeader(), HeaderLie::kUnparsable), true, groups[i]);
      liars[i].Dial(EntryPort());
    }
    if (GetParam().againstNamedSource) return;
    CSourceRelay::Rules rules;
    rules.released = [this] { return Asked(); };
    ASSERT_TRUE(honestPeer.Open(kGroupC, peer->Port(), rules));
    honestPeer.Dial(EntryPort());
  }
  void TearDown() override {
    if (HasFailure())
      std::printf("the liars were asked 63 x %zu and %zu, 64 x %zu and %zu; the honest peer was asked 62 x %zu, 63 x "
                  "%zu, 64 x %zu and gave the header %zu times; a liar was first asked for the header at %d ms\n",
                  liars[0].Asked(63), liars[1].Asked(63), liars[0].Asked(64), liars[1].Asked(64), honestPeer.Asked(62),
                  honestPeer.Asked(63), honestPeer.Asked(64), honestPeer.Answered(63),
                  m_releasedTick != 0 ? static_cast<int>(m_releasedTick - StartTick()) : -1);
    HeaderScene::TearDown();
    for (CHeaderLiar& l : liars) l.Close();
    honestPeer.Close();
  }

  CHeaderLiar liars[2];
  CSourceRelay honestPeer;
  bool m_dialed = false;
  uint32_t m_releasedTick = 0;  // a liar was first asked for the header: the honest party speaks
  uint32_t m_cameTick = 0;      // the honest header came
  uint32_t m_storedTick = 0;    // the viewer held a header
};

TEST_P(UnparsableHeader, TheHonestHeaderIsStored) {
  auto since = [this](uint32_t tick) { return tick != 0 ? static_cast<int>(tick - StartTick()) : -1; };
  std::printf("%zu peer(s) giving a header cut short and noise packages against %s: played after %u ms (%u ms "
              "real); after Start a liar was first asked for the header at %d ms, the honest header came at %d ms and "
              "a header was held at %d ms; the liars were asked for the header %zu and %zu times, for packages %zu "
              "and %zu times\n",
              GetParam().liars, GetParam().againstNamedSource ? "the named source" : "one honest peer", PlayTicks(),
              PlayMs(), since(m_releasedTick), since(m_cameTick), since(m_storedTick), liars[0].Asked(63),
              liars[1].Asked(63), liars[0].Asked(64), liars[1].Asked(64));
  RecordProperty("play_ticks", std::to_string(PlayTicks()));
  ASSERT_TRUE(Asked()) << "no liar was asked for the header: the case shows nothing";
  EXPECT_TRUE(HoldsTheHonestHeader());
  ASSERT_NE(m_storedTick, 0u);
  EXPECT_LE(m_storedTick - m_cameTick, kStoredWithinMs);
  // The honest party speaks once a liar was asked: from then on it is prompt.
  EXPECT_LT(StartTick() + PlayTicks() - m_releasedTick, kPromptStartMs);
  EXPECT_TRUE(PlaysOn());
}

INSTANTIATE_TEST_SUITE_P(Givers, UnparsableHeader,
                         ::testing::Values(UnparsableCase{"OnePeerAgainstOneHonestPeer", 1, false},
                                           UnparsableCase{"TwoPeersAgainstTheNamedSource", 2, true}),
                         [](const ::testing::TestParamInfo<UnparsableCase>& info) { return info.param.name; });

// --- Packages under fresh header ids ---------------------------------------

// The flooding peers' package answers are each near the largest message,
// with packages of 60 KiB under fresh header ids. Four peers of four /24s
// flood at once, so the viewer asks them often enough within seconds.
// What the process holds on the heap is read after a first share of the
// answers and again after the rest: what the viewer keeps for them is
// bounded when the rest adds next to nothing (it kept about 1 MiB per
// answer before). The peak resident growth is bounded too.
constexpr size_t kFloodFirstAnswers = 12;
constexpr size_t kFloodAnswers = 24;  // after the first share
constexpr unsigned kFloodQuietMs = 1500;
constexpr size_t kFlooders = 4;
constexpr size_t kFloodPackageBytes = 60 * 1024;
constexpr size_t kFloodRestHeapMiB = 4;
constexpr size_t kFloodGrowthMiB = 64;

class FreshHeaderFlood : public HeaderScene {
 protected:
  void TearDown() override {
    HeaderScene::TearDown();
    for (CSourceRelay& f : flooders) f.Close();
  }
  size_t Answered() const {
    size_t n = 0;
    for (const CSourceRelay& f : flooders) n += f.Answered(64);
    return n;
  }
  CSourceRelay flooders[kFlooders];
  std::atomic<uint32_t> m_nextHeaderId{1000};
  std::atomic<bool> m_flooding{true};
  std::atomic<size_t> m_floods{0};  // answers flooded
};

TEST_F(FreshHeaderFlood, WhatTheViewerKeepsStaysBounded) {
  CSourceRelay::Rules rules;
  rules.redial = true;
  rules.packages = [this](const Bytes& body) {
    if (!m_flooding) return body;
    ++m_floods;
    uint32_t id = m_nextHeaderId.fetch_add(64);
    return AddFreshHeaderPackages(body, &id, 64, kFloodPackageBytes, peerframe::kMaxBody);
  };
  const uint32_t groups[kFlooders] = {kGroupA, kGroupB, kGroupC, kGroupD};
  for (size_t i = 0; i < kFlooders; ++i) {
    ASSERT_TRUE(flooders[i].Open(groups[i], peer->Port(), rules));
    flooders[i].Dial(PeerPort());
  }
  // The heap is read once no flood answer is on its way: the flood
  // pauses (the peers relay the source as it is) for a moment first.
  auto quietHeap = [this] {
    m_flooding = false;
    PumpUntil([] { return false; }, kFloodQuietMs);
    const size_t heap = HeapInUseKiB();
    m_flooding = true;
    return heap;
  };
  const bool first = PumpUntil([&] { return m_floods.load() >= kFloodFirstAnswers; }, 30000);
  const size_t firstAnswers = m_floods.load();
  const size_t firstHeap = quietHeap();
  const bool flooded = first && PumpUntil([&] { return m_floods.load() >= firstAnswers + kFloodAnswers; }, 40000);
  const size_t heap = quietHeap();
  const size_t growth = PeakGrowthKiB();
  const long long restKiB = static_cast<long long>(heap) - static_cast<long long>(firstHeap);
  std::printf("%zu peers flooding package answers with packages of %zu KiB under fresh header ids (%u ids): the heap "
              "in use went from %zu KiB after %zu answers to %zu KiB after %zu (%+lld KiB); peak resident growth %zu "
              "KiB\n",
              kFlooders, kFloodPackageBytes / 1024, m_nextHeaderId.load() - 1000, firstHeap, firstAnswers, heap,
              m_floods.load(), restKiB, growth);
  RecordProperty("flood_answers", std::to_string(m_floods.load()));
  RecordProperty("flood_rest_heap_kib", std::to_string(restKiB));
  EXPECT_TRUE(flooded) << "the viewer asked the flooding peers for packages only " << Answered() << " times";
  EXPECT_LT(restKiB, static_cast<long long>(GrowthBoundKiB(kFloodRestHeapMiB)));
  EXPECT_LT(growth, GrowthBoundKiB(kFloodGrowthMiB));
  EXPECT_TRUE(PlaysOn());
  EXPECT_TRUE(HoldsTheHonestHeader());
}

// --- One misfit package from a party that does not list the header ---------

// A media server listed before the source: its status lists a window and
// no header; it answers its first package request with one package a
// byte short under header 1, and the others with nothing.
class CMisfitParty : public CServingListener {
 public:
  ~CMisfitParty() override { Close(); }
  bool Open(uint32_t firstId) {
    m_firstId = firstId;
    return CServingListener::Open(kMisfitPartyAddress);
  }
  size_t Served() const { return m_served.load(); }
  size_t Asked(uint16_t code) const { return code >= 62 && code <= 64 ? m_asked[code - 62].load() : 0; }

 private:
  void Serve(int fd) override {
    peersocket::NoDelay(fd);
    Bytes in;
    const size_t packet = static_cast<size_t>(DemoMediaSpec().packetSize);
    while (!m_stop) {
      const bool open = TakeSampleRequests(fd, &in, 20, [&](const peerframe::Header& h, const Bytes& body) {
        ++m_asked[h.code - 62];
        Bytes answer = h.code == 62 ? HoldingStatus(body, m_firstId, 512, {}) : NoPackages(body);
        if (h.code == 64 && m_served.load() == 0) answer = PackagesOf(body, m_firstId, 1, Bytes(packet - 1, 0x82));
        const bool sent = peersocket::SendAll(fd, Reply(h, answer), 5000);
        if (h.code == 64 && sent) ++m_served;
        return sent;
      });
      if (!open) return;
    }
  }

  uint32_t m_firstId = 0;
  std::atomic<size_t> m_served{0};
  std::atomic<size_t> m_asked[3] = {};
};

class OneMisfitFromANonLister : public HeaderScene {
 protected:
  std::vector<ListedServer> ListedEndPoints(uint16_t port) override {
    std::vector<ListedServer> listed = HeaderScene::ListedEndPoints(port);
    if (!misfits.Open(spec.firstId)) ADD_FAILURE() << "the misfit party cannot listen";
    listed.insert(listed.begin(), {kMisfitPartyAddress, misfits.Port()});
    return listed;
  }
  CSourceRelay::Rules NamedRules() override {
    CSourceRelay::Rules rules;
    rules.released = [this] { return misfits.Served() > 0; };
    return rules;
  }
  // The clock keeps the real pace: the case sees the header come and be
  // held only between two turns of the viewer's message pump (about half a
  // second apart), and a clock running ahead between them would count that
  // pause ten times over. A wait of the viewer's own (a peer wait, a
  // request time-out) still shows in full.
  bool ClockRuns() override { return false; }
  void Starting() override {
    if (m_cameTick == 0 && source.Answered(63) > 0) m_cameTick = GetTickCount();
    if (m_cameTick != 0 && m_storedTick == 0 && Play().hasHeader) m_storedTick = GetTickCount();
  }
  void TearDown() override {
    HeaderScene::TearDown();
    misfits.Close();
  }

  CMisfitParty misfits;
  uint32_t m_cameTick = 0;
  uint32_t m_storedTick = 0;
};

TEST_F(OneMisfitFromANonLister, TheHonestHeaderIsStoredAsItComes) {
  const uint32_t stored = m_storedTick != 0 && m_cameTick != 0 ? m_storedTick - m_cameTick : 0xFFFFFFFFu;
  std::printf("one misfit package from a party that lists no header: the honest header was stored %u ms after it "
              "came (process clock), the viewer played after %u ms of the process clock (%u ms real); the party "
              "was asked 62 x %zu, 63 x %zu, 64 x %zu\n",
              stored, PlayTicks(), PlayMs(), misfits.Asked(62), misfits.Asked(63), misfits.Asked(64));
  RecordProperty("stored_ticks", std::to_string(stored));
  ASSERT_GE(misfits.Served(), 1u) << "the misfit was never served: the case shows nothing";
  EXPECT_TRUE(HoldsTheHonestHeader());
  EXPECT_LE(stored, kStoredWithinMs);
  EXPECT_LT(PlayTicks(), kPromptStartMs);
  EXPECT_TRUE(PlaysOn());
}

// --- A wrong header held with no package -----------------------------------

// The source answers the header 10 s late; a media server listed beside it
// answers at once with a header whose packets are 8 bytes larger, and no
// package; the process clock runs ahead throughout. Where the viewer comes
// to hold a header no held package fits, it must ask for the header again
// or end with a clear error once 15 s have passed; holding the honest
// header and playing is sound too.
// Whether the channel-living time-out (which the rule goes by) is off, and
// whether the source's packages reach the viewer (with none, nothing is
// ever held that a rule could mistake for a package).
struct HeldCase {
  const char* name;
  bool livingOff;
  bool sourcePackages;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class WrongHeaderHeld : public HeaderScene, public ::testing::WithParamInterface<HeldCase> {
 protected:
  bool Off() const { return GetParam().livingOff; }
  void BeforePlay() override {
    if (Off()) {
      ASSERT_TRUE(SetKernelParameter("Timeout_ChannelLiving", -1));
      m_ruleOff = true;
    }
  }
  bool WaitsToPlay() override { return false; }
  bool ClockRuns() override { return true; }
  CSourceRelay::Rules NamedRules() override {
    CSourceRelay::Rules rules;
    rules.headerLateMs = kHeaderLateMs;
    if (!GetParam().sourcePackages) rules.packages = [](const Bytes& body) { return NoPackages(body); };
    return rules;
  }
  std::vector<ListedServer> ListedEndPoints(uint16_t port) override {
    std::vector<ListedServer> listed = HeaderScene::ListedEndPoints(port);
    m_forged = ForgeHeader(SourceHeader(), HeaderLie::kPacketSize);
    if (!liar.Open(spec.firstId, m_forged, false, kGroupA)) ADD_FAILURE() << "the liar cannot listen";
    listed.push_back({kGroupA, liar.Port()});
    return listed;
  }
  void TearDown() override {
    if (m_ruleOff) {
      EXPECT_TRUE(SetKernelParameter("Timeout_ChannelLiving", g_kernParameters.Timeout_ChannelLiving.Get()));
    }
    HeaderScene::TearDown();
    liar.Close();
  }
  size_t HeaderAsks() const { return source.Asked(63) + liar.Asked(63); }

  CHeaderLiar liar;
  Bytes m_forged;
  bool m_ruleOff = false;
};

// How long the case watches the play, on the process clock: past the
// longest request time-out and the 15 s a header may stand alone.
constexpr uint32_t kWatchTicks = 60000;

TEST_P(WrongHeaderHeld, ThePlayAsksAgainOrEndsClearlyUnlessTheRuleIsOff) {
  ASSERT_FALSE(m_forged.empty());
  uint32_t heldTick = 0;
  size_t asksWhenHeld = 0;
  bool honestPlays = false;
  PumpUntil(
      [&] {
        const Bytes held = ViewerHeader();
        if (heldTick == 0 && held == m_forged) {
          heldTick = GetTickCount();
          asksWhenHeld = HeaderAsks();
        }
        honestPlays = !held.empty() && held == SourceHeader() && Play().real >= 8;
        return ViewerFailed() || honestPlays || (!Off() && heldTick != 0 && HeaderAsks() > asksWhenHeld) ||
               static_cast<uint32_t>(GetTickCount() - StartTick()) >= kWatchTicks;
      },
      30000);
  const uint32_t watched = GetTickCount() - StartTick();
  std::printf("source's header %u ms late%s, a listed server giving one with packets 8 bytes larger and no package: "
              "after %u ms of the process clock (the rule %s) the viewer %s; it held the forged header from %d ms "
              "on, the header was asked %zu times (%zu then); error 0x%x\n",
              kHeaderLateMs, GetParam().sourcePackages ? "" : " and no package", watched, Off() ? "off" : "on",
              ViewerFailed() ? "failed" : honestPlays ? "plays on the honest header" : "neither plays nor failed",
              heldTick != 0 ? static_cast<int>(heldTick - StartTick()) : -1, HeaderAsks(), asksWhenHeld,
              ViewerErrorCode());
  RecordProperty("watched_ticks", std::to_string(watched));
  if (Off()) {
    // Nothing ends the play while the time-out is off.
    EXPECT_FALSE(ViewerFailed()) << "error 0x" << std::hex << ViewerErrorCode();
  } else if (ViewerFailed()) {
    const uint32_t code = ViewerErrorCode();
    EXPECT_TRUE(code == PLAYERR_NO_MEDIA || code == PLAYERR_MEDIA_SETUP) << "unclear error 0x" << std::hex << code;
  } else if (!honestPlays) {
    EXPECT_NE(heldTick, 0u) << "after " << watched << " ms the viewer neither holds a header nor failed";
    EXPECT_GT(HeaderAsks(), asksWhenHeld) << "the forged header stood with no package for "
                                          << (GetTickCount() - heldTick) << " ms and was not asked again";
  }
}

INSTANTIATE_TEST_SUITE_P(Living, WrongHeaderHeld,
                         ::testing::Values(HeldCase{"TimeOutOn", false, true},
                                           HeldCase{"TimeOutOffNoPackages", true, false}),
                         [](const ::testing::TestParamInfo<HeldCase>& info) { return info.param.name; });

}  // namespace
