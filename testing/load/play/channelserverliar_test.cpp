// A lying channel server: the viewer is handed the address of a channel
// server that lies about one thing (the handshake, the channel record, the
// peer list or the status, or it closes every connection at once) and tells
// the truth about the rest, with an honest source peer serving the channel.
// Whatever the lie, the viewer ends in a clear error (the session hears the
// kernel's error code and lets the play go) or plays from the honest source
// within a bounded time; its memory stays bounded, and once it has closed
// every socket, pending operation and descriptor is back at the baseline.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/net/testhooks.h"
#include "platform/net/winsock.h"
#include "platform/win32/text.h"
#include "platform/wmf/tests/asfbytes.h"
#include "shared/ibuffer.h"
#include "shared/imediaheader.h"
#include "shared/iplaychannel.h"
#include "shared/isamplemanager.h"
#include "shared/itessory.h"
#include "shared/ixdebugger.h"
#include "shared/playerrors.h"
#include "shared/pooled.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "stravon/session/enter/enterchannelmessages.h"
#include "stravon/session/media/tests/asffixture.h"
#include "stravon/session/phase/getpeersmessages.h"
#include "testing/load/play/lyingchannelserver.h"
#include "testing/load/play/playstage.h"
#include "testing/load/transport/peersocket.h"
#include "tools/demo/play/sourcepeer.h"
#include "tools/demo/play/sourcewindow.h"
#include "tools/demo/play/viewer.h"

using namespace playload;

namespace {

constexpr uint16_t kHandshakeCode = 41;
constexpr uint16_t kStatusCode = 46;
// A lie the viewer sees at once, and one it only sees when a request times
// out (the kernel's request time-outs are 24 s and 28 s).
constexpr unsigned kQuickMs = 20000;
constexpr unsigned kTimedOutMs = 60000;
// A play that starts: the honest one takes a few seconds.
constexpr unsigned kPlayMs = 45000;
// A start no party holds ends well before the living time-out (300 s): a
// few seconds after the source's first sample status shows it.
constexpr unsigned kStartGoneMs = 40000;
// Well past the moment the start rule would act (8 s after the first
// status showed the start out of reach).
constexpr unsigned kPlaysOnMs = 20000;

enum class Outcome { kError, kPlays };

struct LieCase {
  ChannelLie lie;
  Outcome outcome;
  unsigned boundMs;
  // The source serves a media header the media runtime cannot open.
  bool unopenableMedia = false;
  // The play must still run this long after the address was given (a rule
  // that acts seconds into the play must not end it).
  unsigned playsOnUntilMs = 0;
};

std::string NameOf(const ::testing::TestParamInfo<LieCase>& info) {
  std::string name;
  for (const char* p = ChannelLieName(info.param.lie); *p != '\0'; ++p)
    if ((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9')) name += *p;
  if (info.param.unopenableMedia) name += "_butthemediacannotbeopened";
  return name;
}

struct Usage {
  size_t sockets = 0, pendingOps = 0, descriptors = 0;
  std::string Describe() const {
    return "sockets " + std::to_string(sockets) + ", pending operations " + std::to_string(pendingOps) +
           ", descriptors " + std::to_string(descriptors);
  }
};

size_t OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  size_t n = 0;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++n;
  ::closedir(dir);
  return n > 0 ? n - 1 : 0;  // the listing's own descriptor
}

Usage UsageNow() {
  return Usage{zepnet::test::OpenSocketCount(), zepnet::test::PendingOperationCount(), OpenDescriptors()};
}

size_t GrowthBoundKiB(size_t plainMiB) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr size_t kSanitizerMiB = 512;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  constexpr size_t kSanitizerMiB = 512;
#else
  constexpr size_t kSanitizerMiB = 0;
#endif
#else
  constexpr size_t kSanitizerMiB = 0;
#endif
  return (plainMiB + kSanitizerMiB) * 1024;
}

CQKPtr<IPlayChannel> PlayChannelOf(CViewer& viewer) {
  CQKPtr<IPlayChannel> play;
  IPlayChannelAdv* adv = viewer.PlayChannelAdv();
  if (adv == nullptr || FAILED(adv->GetPlayChannel(play.Put()))) return {};
  return play;
}

std::wstring DumpValue(CViewer& viewer, const wchar_t* key) {
  CQKPtr<IPlayChannel> play = PlayChannelOf(viewer);
  CQKPtr<IXDebugger> debugger;
  CQKPtr<IStringDictionary> dump;
  if (!play || FAILED(play->QueryInterface(IXDebugger::Iid(), debugger.PutVoid())) || !debugger ||
      FAILED(debugger->GetDebugInfo(dump.Put())) || !dump)
    return L"";
  const wchar_t* v = dump->Get(key);
  return v == nullptr ? L"" : v;
}

uint32_t NumberAfterLastColon(const std::wstring& text) {
  const size_t colon = text.rfind(L':');
  uint32_t v = 0;
  for (size_t i = colon == std::wstring::npos ? text.size() : colon + 1; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') break;
    v = v * 10 + static_cast<uint32_t>(text[i] - L'0');
  }
  return v;
}

class BehindALyingServer : public ::testing::TestWithParam<LieCase> {
 protected:
  void SetUp() override {
    std::string why;
    if (!peersocket::RaiseDescriptorLimit(4096, &why)) GTEST_SKIP() << why;
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    m_winsock = true;
    SetKernelModuleFolder(platform::Utf8ToWide(ZEP_BIN_DIR));
    ASSERT_EQ(S_OK, StartFabrion());
    m_fabrion = true;
    CQKPtr<IConnecter> connecter = GetConnecter();
    CQKPtr<ITessory> tessory = GetTessory();
    ASSERT_TRUE(connecter && tessory);

    m_spec.media.seconds = 60;
    m_spec.initialCount = 128;
    ASSERT_TRUE(m_source.Make(tessory.Get(), m_spec, &why)) << why;
    m_owner = CreatePooled<CSourceOwner>();
    if (GetParam().unopenableMedia) {
      ASSERT_NO_FATAL_FAILURE(MakeUnopenableWindow(tessory.Get()));
      m_owner->Set(m_unopenable.Get(), kSessionText, kSessionNumber);
    } else {
      m_owner->Set(m_source.Window().Get(), kSessionText, kSessionNumber);
    }
    m_peer = CreatePooled<CSourcePeer>();
    ASSERT_EQ(S_OK, m_peer->Open(connecter.Get(), m_owner.Get()));
    m_source.Start();

    ChannelScript honest;
    honest.blockSize = m_spec.blockSize;
    honest.windowSize = m_spec.windowSize;
    honest.firstId = m_spec.firstId;
    honest.sourcePort = m_peer->Port();
    ASSERT_TRUE(m_liar.Open(connecter.Get(), GetParam().lie, honest, kSessionText, kSessionNumber));
    m_baseline = UsageNow();
    m_peakAtStart = PeakResidentKiB();
  }

  void TearDown() override {
    StopViewer();
    m_viewer.Close();
    m_liar.Close();
    m_relayStop = true;
    if (m_relay.joinable()) m_relay.join();
    m_source.Stop();
    if (m_peer) m_peer->Close();
    if (m_owner) m_owner->Set(nullptr, L"", 0);
    m_peer = nullptr;
    m_owner = nullptr;
    if (m_fabrion) {
      EXPECT_EQ(S_OK, StopFabrion());
    }
    if (m_winsock) WSACleanup();
  }

  // A window of the source's packages under a header the media runtime
  // cannot open, filled from the live source as it grows.
  void MakeUnopenableWindow(ITessory* tessory) {
    CQKPtr<ISampleManager> honest = m_source.Window();
    CQKPtr<IMediaHeader> header;
    ASSERT_EQ(S_OK, honest->GetHeader(1, header.Put()));
    CQKPtr<IQKUnknown> data;
    ASSERT_EQ(S_OK, header->GetData(data.Put()));
    CQKPtr<IBuffer> bytes;
    ASSERT_EQ(S_OK, data->QueryInterface(IBuffer::Iid(), bytes.PutVoid()));
    const std::vector<uint8_t> good(bytes->GetData(), bytes->GetData() + bytes->GetSize());
    const std::vector<uint8_t> broken = wmftest::AsfWithoutStreams(good);
    ASSERT_NE(good, broken);
    ASSERT_EQ(S_OK, tessory->CreateSampleManager(m_unopenable.Put()));
    ASSERT_EQ(S_OK, m_unopenable->SetWindow(m_spec.windowSize, m_spec.blockSize));
    ASSERT_EQ(S_OK, m_unopenable->Restart(m_spec.firstId, 1));
    CQKPtr<IMediaHeader> brokenHeader;
    ASSERT_EQ(S_OK, tessory->CreateMediaHeader(1, mediatest::BufferOf(broken).Get(), brokenHeader.Put()));
    ASSERT_EQ(S_OK, m_unopenable->AddHeader(brokenHeader.Get()));
    m_relayStop = false;
    m_relay = std::thread([this, honest] {
      uint32_t next = m_spec.firstId;
      while (!m_relayStop) {
        CQKPtr<IMediaPackage> package;
        if (SUCCEEDED(honest->GetPackage(next, package.Put())) && package) {
          m_unopenable->AddPackage(package.Get());
          ++next;
          continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }

  void StopViewer() {
    if (m_viewer.PlayChannelAdv() == nullptr) return;
    m_viewer.Stop();
    PumpUntil([&] { return m_viewer.LeftChannel(); }, 30000);
  }

  bool PumpUntil(const std::function<bool()>& done, unsigned ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      m_viewer.Pump();
    }
  }

  uint32_t LastId() { return NumberAfterLastColon(L":" + DumpValue(m_viewer, L"SampleManager.LastPackageID")); }

  // The viewer's package ids grow by `packages` within `ms` while the
  // honest source answers package requests.
  ::testing::AssertionResult PlaysFromTheSource(uint32_t packages, unsigned ms) {
    const uint32_t before = LastId();
    const size_t fed = m_peer->Answered(64);
    const bool grew = PumpUntil([&] { return LastId() >= before + packages && m_peer->Answered(64) > fed; }, ms);
    if (!grew)
      return ::testing::AssertionFailure() << "the play stalled at id " << LastId() << " (from " << before
                                           << "); the source answered packages " << m_peer->Answered(64) - fed
                                           << " times meanwhile";
    if (!m_viewer.Playing() || m_viewer.Failed()) return ::testing::AssertionFailure() << "no longer playing";
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult Settled(unsigned ms) {
    Usage now;
    const bool back = WaitUntil(
        [&] {
          now = UsageNow();
          return now.sockets <= m_baseline.sockets && now.pendingOps <= m_baseline.pendingOps &&
                 now.descriptors <= m_baseline.descriptors;
        },
        ms);
    if (back) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not back at the baseline: now " << now.Describe() << "; baseline "
                                         << m_baseline.Describe();
  }

  SourceWindowSpec m_spec;
  CLiveSource m_source;
  CQKPtr<CSourceOwner> m_owner;
  CQKPtr<CSourcePeer> m_peer;
  CLyingChannelServer m_liar;
  CQKPtr<ISampleManager> m_unopenable;
  std::thread m_relay;
  std::atomic<bool> m_relayStop{false};
  CViewer m_viewer;
  Usage m_baseline;
  size_t m_peakAtStart = 0;
  bool m_fabrion = false;
  bool m_winsock = false;
};

TEST_P(BehindALyingServer, EndsInAClearErrorOrPlaysFromTheHonestSource) {
  const LieCase& c = GetParam();
  ASSERT_TRUE(m_viewer.Open(platform::Utf8ToWide(ZEP_BIN_DIR)));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(m_viewer.Play(L"ZEPTRA://LIVE/C=TCP:127.0.0.1:" + std::to_wstring(m_liar.Port())));
  const bool ended = PumpUntil(
      [&] { return m_viewer.Failed() || (c.outcome == Outcome::kPlays && m_viewer.Playing()); }, c.boundMs);
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %s after %lld ms (error 0x%08X); the server saw 41 x %zu, 45 x %zu, 47 x %zu, 46 x %zu, "
              "closed %zu connections at once\n",
              ChannelLieName(c.lie), m_viewer.Failed() ? "error" : m_viewer.Playing() ? "playing" : "still waiting",
              ms, m_viewer.ErrorCode(), m_liar.Seen(kHandshakeCode), m_liar.Seen(kEnterChannelCode),
              m_liar.Seen(kGetPeersCode), m_liar.Seen(kStatusCode), m_liar.Closed());
  ASSERT_TRUE(ended) << "neither an error nor a play within " << c.boundMs << " ms; session state "
                     << m_viewer.SessionState() << "; " << m_viewer.PlayStatus();
  if (c.outcome == Outcome::kError) {
    EXPECT_TRUE(m_viewer.Failed());
    EXPECT_NE(0u, m_viewer.ErrorCode());
    if (c.lie == ChannelLie::kStatusLongGoneStart) {
      EXPECT_EQ(PLAYERR_NO_MEDIA, m_viewer.ErrorCode());
    }
    // The session let the failed play go.
    EXPECT_EQ(nullptr, m_viewer.PlayChannelAdv());
    EXPECT_EQ(0, m_viewer.SessionState());
  } else {
    ASSERT_TRUE(m_viewer.Playing());
    if (c.playsOnUntilMs != 0) {
      const auto until = start + std::chrono::milliseconds(c.playsOnUntilMs);
      PumpUntil([&] { return m_viewer.Failed() || std::chrono::steady_clock::now() >= until; }, c.playsOnUntilMs);
      ASSERT_FALSE(m_viewer.Failed()) << "the play ended with error 0x" << std::hex << m_viewer.ErrorCode();
    }
    if (c.lie == ChannelLie::kPeersHuge) {
      // Later lists also name the viewer's own peer entry; the viewer asks
      // the server again while it wants more peers.
      const uint32_t own = NumberAfterLastColon(DumpValue(m_viewer, L"ServerEntryManager.Entry #0"));
      ASSERT_NE(0u, own);
      ASSERT_LE(own, 0xFFFFu);
      m_liar.SetViewerPort(static_cast<uint16_t>(own));
      const size_t asked = m_liar.Seen(kGetPeersCode);
      PumpUntil([&] { return m_liar.Seen(kGetPeersCode) > asked; }, 30000);
      std::printf("the viewer asked for peers %zu times in all\n", m_liar.Seen(kGetPeersCode));
    }
    EXPECT_TRUE(PlaysFromTheSource(50, 30000));
  }
  StopViewer();
  m_viewer.Close();
  EXPECT_TRUE(Settled(30000));
  const size_t peak = PeakResidentKiB();
  const size_t growth = peak > m_peakAtStart ? peak - m_peakAtStart : 0;
  RecordProperty("peak_rss_growth_kib", std::to_string(growth));
  std::printf("peak resident growth: %zu KiB (peak %zu KiB)\n", growth, peak);
  EXPECT_LT(growth, GrowthBoundKiB(128));
}

// What the viewer must make of each lie. Unanswered requests end in an
// error when they time out. A record or status naming a window nobody can
// fill (one wider than any window, a start where the window wraps) once
// left the viewer buffering until the channel-living watcher gave up five
// minutes later; entering refuses them now. A missing rate, a start delay
// that wraps the clock and a buffer without limit still let it play. The
// last case is honest but its media cannot be opened: the local media
// player server gives up after its retries and the viewer hears an error
// (it used to wait at "buffering" until stopped). A believable start whose
// window lies before all the source holds kept the viewer buffering until
// the living watcher gave up (300 s); it now ends with "no media" seconds
// after the source's status shows it. A start whose window ends exactly at
// the source's first package is within the fetch's reach: the viewer
// plays, and plays on past the moment that rule would act.
INSTANTIATE_TEST_SUITE_P(
    Lies, BehindALyingServer,
    ::testing::Values(LieCase{ChannelLie::kNone, Outcome::kPlays, kPlayMs},
                      LieCase{ChannelLie::kClosesAtOnce, Outcome::kError, kTimedOutMs},
                      LieCase{ChannelLie::kHandshakeRefused, Outcome::kError, kQuickMs},
                      LieCase{ChannelLie::kHandshakeForeignEcho, Outcome::kError, kQuickMs},
                      LieCase{ChannelLie::kHandshakeNeverAnswered, Outcome::kError, kTimedOutMs},
                      LieCase{ChannelLie::kRecordCut, Outcome::kError, kQuickMs},
                      LieCase{ChannelLie::kRecordShort, Outcome::kError, kQuickMs},
                      LieCase{ChannelLie::kRecordHugeWindow, Outcome::kError, kQuickMs},
                      LieCase{ChannelLie::kRecordOfZeros, Outcome::kError, kQuickMs},
                      LieCase{ChannelLie::kRecordNoRate, Outcome::kPlays, kPlayMs},
                      LieCase{ChannelLie::kRecordNeverAnswered, Outcome::kError, kTimedOutMs},
                      LieCase{ChannelLie::kPeersHuge, Outcome::kPlays, kPlayMs},
                      LieCase{ChannelLie::kPeersCut, Outcome::kError, kQuickMs},
                      LieCase{ChannelLie::kPeersNeverAnswered, Outcome::kError, kTimedOutMs},
                      LieCase{ChannelLie::kStatusCut, Outcome::kError, kQuickMs},
                      LieCase{ChannelLie::kStatusWrappingStart, Outcome::kError, kQuickMs},
                      LieCase{ChannelLie::kStatusEndlessDelay, Outcome::kPlays, kPlayMs},
                      LieCase{ChannelLie::kStatusNoBufferLimit, Outcome::kPlays, kPlayMs},
                      LieCase{ChannelLie::kStatusNeverAnswered, Outcome::kError, kTimedOutMs},
                      LieCase{ChannelLie::kStatusLongGoneStart, Outcome::kError, kStartGoneMs},
                      LieCase{ChannelLie::kStatusStartAWindowBehind, Outcome::kPlays, kPlayMs, false, kPlaysOnMs},
                      LieCase{ChannelLie::kNone, Outcome::kError, kPlayMs, true}),
    NameOf);

}  // namespace
