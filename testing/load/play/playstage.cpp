/*
 * Runs a whole live play inside one test process: a media source fills a window, a source peer
 * serves it, a fake channel server lists that peer, and a viewer plays the channel. SetUp starts
 * these in order of dependency, waits until the viewer plays and holds packages, and then records
 * a resource baseline; TearDown takes them down, viewer first. In between, tests wait through
 * PumpUntil, which keeps the viewer's session turning, and read its state from the play channel
 * and its debug dump. Settled and PeakGrowthKiB compare with what the end of SetUp recorded.
 */
#include "testing/load/play/playstage.h"

#include <dirent.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/net/testhooks.h"
#include "platform/net/winsock.h"
#include "platform/win32/text.h"
#include "platform/win32/tick.h"
#include "shared/buffer.h"
#include "shared/iplaychannel.h"
#include "shared/iplaychanneladv.h"
#include "shared/isamplemanager.h"
#include "shared/ikernparameters.h"
#include "shared/ixdebugger.h"
#include "shared/loader.h"
#include "shared/pooled.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "stravon/core/parameterfile.h"
#include "stravon/session/phase/getpeersmessages.h"
#include "testing/load/transport/peersocket.h"
#include "tools/demo/play/channelscript.h"
#include "tools/mediagen/mediagen.h"

namespace playload {

namespace {

constexpr uint32_t kLoopback = 0x7F000001u;

// `field` includes its colon, as the number is read from right behind it: "VmRSS:   1234 kB" gives
// 1234, since strtoull skips the blanks and stops at the unit. A missing field or file gives 0.
size_t StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = field;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return static_cast<size_t>(std::strtoull(line.c_str() + key.size(), nullptr, 10));
  return 0;
}

// Each entry but the two dot entries is one open descriptor: with 12 open before the call the loop
// counts 13 and the result is 12. A folder that cannot be opened gives 0.
size_t OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  size_t n = 0;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++n;
  ::closedir(dir);
  return n > 0 ? n - 1 : 0;  // the listing's own descriptor
}

// The members of an answer after its response header.
std::vector<uint8_t> MembersOf(const CMsgResponseHeader& answer) {
  CQKPtr<IBufferBuilder> whole;
  CQKPtr<IBufferBuilder> header;
  if (FAILED(MakeBufferBuilder(whole.Put())) || FAILED(MakeBufferBuilder(header.Put()))) return {};
  // A default header is written alone just to learn its length, and that many bytes are cut from
  // the front of the answer. This works because PeerList sets no header field, so both headers
  // encode alike.
  CMsgResponseHeader plain;
  if (!answer.WriteTo(whole.Get()) || !plain.WriteTo(header.Get())) return {};
  return std::vector<uint8_t>(whole->GetData() + header->GetSize(), whole->GetData() + whole->GetSize());
}

// These media servers, in order.
std::vector<uint8_t> PeerList(const std::vector<ListedServer>& servers) {
  CGetPeersResponse answer;
  for (const ListedServer& listed : servers) {
    CPeerRecord& record = answer.Peers.Add();
    record.EndPoint.Set(ModeEndPoint{EPM_TCP, listed.address, listed.port});
    record.Kind.Set(0);  // media servers: the only kind taken on loopback
  }
  return MembersOf(answer);
}

// Empty while the viewer has no channel or the call fails; the readers below turn that into
// default or empty results instead of failing.
CQKPtr<IPlayChannel> PlayChannelOf(CViewer& viewer) {
  CQKPtr<IPlayChannel> play;
  IPlayChannelAdv* adv = viewer.PlayChannelAdv();
  if (adv == nullptr || FAILED(adv->GetPlayChannel(play.Put()))) return {};
  return play;
}

// Accepts null so that callers can pass on the result of PlayChannelOf unchecked.
CQKPtr<IStringDictionary> DumpOf(IPlayChannel* play) {
  CQKPtr<IXDebugger> debugger;
  CQKPtr<IStringDictionary> dump;
  if (play == nullptr || FAILED(play->QueryInterface(IXDebugger::Iid(), debugger.PutVoid())) || !debugger ||
      FAILED(debugger->GetDebugInfo(dump.Put())))
    return {};
  return dump;
}

// Reads the leading digits only: "8080 x" gives 8080, and null, empty or non-numeric text gives 0.
// A value past 32 bits wraps.
uint32_t NumberOf(const wchar_t* text) {
  uint32_t v = 0;
  for (const wchar_t* p = text; p != nullptr && *p >= L'0' && *p <= L'9'; ++p) v = v * 10 + (*p - L'0');
  return v;
}

}  // namespace

std::string Usage::Describe() const {
  return "sockets " + std::to_string(sockets) + ", pending operations " + std::to_string(pendingOps) +
         ", descriptors " + std::to_string(descriptors) + ", incoming connections " + std::to_string(incoming);
}

std::string PlayState::Describe() const {
  return "window " + std::to_string(windowSize) + ", ids " + std::to_string(first) + " +" + std::to_string(count) +
         ", real " + std::to_string(real) + ", last id " + std::to_string(lastId) +
         (hasHeader ? ", header held" : ", no header");
}

// The high-water mark of the process: memory that was given back still counts, so a test has to
// compare it with an earlier reading.
size_t PeakResidentKiB() { return StatusKiB("VmHWM:"); }
size_t ResidentKiB() { return StatusKiB("VmRSS:"); }
// Counts bytes in allocated malloc blocks, not the pages the process keeps resident.
size_t HeapInUseKiB() { return ::mallinfo2().uordblks / 1024; }

// The condition is tested before the deadline, so it runs at least once even with `ms` 0, and once
// more after the last sleep. The viewer is not pumped meanwhile; a condition that needs its
// session to advance belongs in PumpUntil.
bool WaitUntil(const std::function<bool()>& done, unsigned ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// An ASSERT or the skip can leave at any step, and gtest still runs TearDown. So m_winsock and
// m_fabrion are set right after their start succeeded, and TearDown stops only what was started.
void PlayStage::SetUp() {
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

  server = fakeservers::MakeFakeKernelServer();
  ASSERT_EQ(S_OK, server->Open(connecter.Get()));
  server->SetSession(kSessionText, kSessionNumber);

  spec.media.seconds = 60;
  spec.initialCount = 128;  // a window to fetch at once, then the live feed at the media's own pace
  ASSERT_TRUE(m_source.Make(tessory.Get(), spec, &why)) << why;
  m_owner = CreatePooled<CSourceOwner>();
  m_owner->Set(m_source.Window().Get(), kSessionText, kSessionNumber);
  peer = MakeSourcePeer();
  ASSERT_TRUE(peer);
  ASSERT_EQ(S_OK, peer->Open(connecter.Get(), m_owner.Get()));
  m_source.Start();

  ChannelScript script;
  script.blockSize = spec.blockSize;
  script.windowSize = spec.windowSize;
  script.firstId = spec.firstId;
  // The port is known only once the peer is open, so the channel is scripted after the source is
  // up.
  script.sourcePort = peer->Port();
  ScriptChannelServer(server.Get(), script);
  server->SetAnswerBody(kGetPeersCode, PeerList(ListedEndPoints(peer->Port())));

  ASSERT_TRUE(m_viewer.Open(platform::Utf8ToWide(ZEP_BIN_DIR)));
  const std::wstring address = L"ZEPTRA://LIVE/C=TCP:127.0.0.1:" + std::to_wstring(server->Port());
  const auto asked = std::chrono::steady_clock::now();
  BeforePlay();
  // Read after BeforePlay, so m_playTicks leaves out the time that hook takes, while m_playMs
  // counts from before it.
  m_startTick = GetTickCount();
  ASSERT_TRUE(m_viewer.Play(address));
  // Leaving here skips the peer port, the baseline and the starting peak, so a test that does not
  // wait to play cannot compare against them with Settled or PeakGrowthKiB.
  if (!WaitsToPlay()) return;
  // A failed play ends the wait as well, so an error shows at once rather than at the time limit;
  // the checks below then tell a timeout from a failure.
  const bool ended = PumpUntil(
      [&] {
        WhileStarting();
        return m_viewer.Playing() || m_viewer.Failed();
      },
      PlayWaitMs());
  m_playMs = static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count());
  m_playTicks = GetTickCount() - m_startTick;
  ASSERT_TRUE(ended) << "not playing after " << m_playMs << " ms; " << Play().Describe();
  ASSERT_TRUE(m_viewer.Playing()) << "error 0x" << std::hex << m_viewer.ErrorCode();
  ASSERT_NE(0, PlayerPort());
  // The viewer holds packages it has not played yet (it plays at the
  // media's pace, as they come).
  ASSERT_TRUE(PumpUntil([&] { return Play().hasHeader && Play().real >= 8; }, 30000)) << Play().Describe();
  m_peerPort = FindPeerPort();
  ASSERT_NE(0, m_peerPort);
  // Taken while the viewer is playing, so its ordinary sockets and pending operations are part of
  // what Settled allows.
  baseline = Now();
  m_peakAtStart = PeakResidentKiB();
}

void PlayStage::TearDown() {
  // The viewer leaves the channel while the server and the source are still open, and is pumped
  // for up to 20 s so that its session can finish leaving.
  if (m_viewer.PlayChannelAdv() != nullptr) {
    m_viewer.Stop();
    PumpUntil([&] { return m_viewer.LeftChannel(); }, 20000);
  }
  m_viewer.Close();
  m_source.Stop();
  if (peer) peer->Close();
  // The owner lets go of the window, and the references below are dropped, before the fabrion is
  // stopped.
  if (m_owner) m_owner->Set(nullptr, L"", 0);
  if (server) server->Close();
  peer = nullptr;
  m_owner = nullptr;
  server = nullptr;
  if (m_fabrion) {
    // EXPECT rather than ASSERT, so that a failed stop still lets the Winsock and clock clean-up
    // run.
    EXPECT_EQ(S_OK, StopFabrion());
  }
  if (m_winsock) WSACleanup();
  // The moved clock would otherwise carry over into the next test of the same process.
  if (m_clockMoved) platform::testclock::Restore();
  m_clockMoved = false;
}

// Closes the peer but keeps the object, because SourceComesBack still reads the port from it.
void PlayStage::SourceGoes() {
  if (peer) peer->Close();
}

bool PlayStage::SourceComesBack() {
  if (!peer) return false;
  const uint16_t port = peer->Port();
  CQKPtr<IConnecter> connecter = GetConnecter();
  if (!connecter) return false;
  CQKPtr<CSourcePeer> back = CreatePooled<CSourcePeer>();
  // The same port is reused because the server's peer list still names it, and the same owner
  // supplies the window. `peer` is replaced only on success, so after a failure the call can be
  // repeated.
  if (FAILED(back->Open(connecter.Get(), m_owner.Get(), port))) return false;
  peer = back;
  return true;
}

// The source comes first, followed by the ports of ExtraServers; SetUp puts this list into the
// server's peer answer.
std::vector<uint16_t> PlayStage::ListedServers(uint16_t source) {
  std::vector<uint16_t> ports{source};
  const std::vector<uint16_t> extra = ExtraServers();
  ports.insert(ports.end(), extra.begin(), extra.end());
  return ports;
}

std::vector<ListedServer> PlayStage::ListedEndPoints(uint16_t source) {
  std::vector<ListedServer> servers;
  for (uint16_t port : ListedServers(source)) servers.push_back({kLoopback, port});
  return servers;
}

// Without a channel or a status the result keeps its defaults, so conditions polled in PumpUntil
// can call this at any time.
PlayState PlayStage::Play() {
  PlayState s;
  CQKPtr<IPlayChannel> play = PlayChannelOf(m_viewer);
  if (!play) return s;
  IdRange range{};
  if (FAILED(play->GetSampleStatus(&s.windowSize, &s.hasHeader, &range, &s.real, nullptr))) return s;
  s.first = range.first;
  s.count = range.count;
  CQKPtr<IStringDictionary> dump = DumpOf(play.Get());
  // The status call gives no last id, so it is read as text from the debug dump; without a dump
  // the field keeps its default.
  if (dump) s.lastId = NumberOf(dump->Get(L"SampleManager.LastPackageID"));
  return s;
}

CQKPtr<IPlayChannel> PlayStage::ViewerPlayChannel() { return PlayChannelOf(m_viewer); }

// Copies header 1 out of the source's own window, so a test can compare it byte for byte with
// ViewerHeader. Empty when any step fails.
std::vector<uint8_t> PlayStage::SourceHeader() {
  CQKPtr<ISampleManager> window = m_source.Window();
  CQKPtr<IMediaHeader> header;
  CQKPtr<IQKUnknown> data;
  if (!window || FAILED(window->GetHeader(1, header.Put())) || FAILED(header->GetData(data.Put())) || !data) return {};
  CQKPtr<IBuffer> bytes = data.Query<IBuffer>();
  if (!bytes || bytes->GetData() == nullptr) return {};
  return std::vector<uint8_t>(bytes->GetData(), bytes->GetData() + bytes->GetSize());
}

std::vector<uint8_t> PlayStage::ViewerHeader() {
  CQKPtr<IPlayChannel> play = PlayChannelOf(m_viewer);
  CQKPtr<ISampleManager> samples;
  CQKPtr<IMediaHeader> header;
  CQKPtr<IQKUnknown> data;
  // The viewer's sample manager is reached through its play channel; from there the steps are
  // those of SourceHeader.
  if (!play || FAILED(play->QueryObject(&ISampleManager::Iid(), samples.PutVoid())) || !samples ||
      FAILED(samples->GetHeader(1, header.Put())) || FAILED(header->GetData(data.Put())) || !data)
    return {};
  CQKPtr<IBuffer> bytes = data.Query<IBuffer>();
  if (!bytes || bytes->GetData() == nullptr) return {};
  return std::vector<uint8_t>(bytes->GetData(), bytes->GetData() + bytes->GetSize());
}

// Returns a copy, since the dump is released on return. An empty result does not tell a missing
// key from an empty value.
std::wstring PlayStage::ViewerDumpValue(const wchar_t* key) {
  CQKPtr<IStringDictionary> dump = DumpOf(PlayChannelOf(m_viewer).Get());
  const wchar_t* value = dump ? dump->Get(key) : nullptr;
  return value != nullptr ? value : L"";
}

// Lets ffprobe read the stream from the viewer's local player port and blocks meanwhile, without
// pumping the viewer. The csv options leave the codec name without a section name. On failure the
// bracketed text takes the name's place, so a failed comparison shows the exit code.
std::string PlayStage::ServedVideoCodec() {
  const std::string url = "http://127.0.0.1:" + std::to_string(PlayerPort()) + PlayerPath();
  const mediagen::ProcessResult r =
      mediagen::RunProcess({"ffprobe", "-v", "error", "-analyzeduration", "1000000", "-select_streams", "v",
                            "-show_entries", "stream=codec_name", "-of", "csv=p=0", url},
                           30000);
  return r.exitCode == 0 ? r.out : "(ffprobe ended with " + std::to_string(r.exitCode) + ")";
}

Usage PlayStage::Now() {
  Usage u;
  u.sockets = zepnet::test::OpenSocketCount();
  u.pendingOps = zepnet::test::PendingOperationCount();
  u.descriptors = OpenDescriptors();
  CQKPtr<IStringDictionary> dump = DumpOf(PlayChannelOf(m_viewer).Get());
  if (dump) {
    const int32_t n = dump->GetCount();
    for (int32_t i = 0; i < n; ++i) {
      const std::wstring key = dump->GetKey(i);
      // Counts the connections the dump marks as "server". The suffix ".conntype" is 9 characters
      // long, and the size test both demands a name before it and keeps the subtraction from
      // wrapping.
      if (key.size() > 9 && key.compare(key.size() - 9, 9, L".conntype") == 0 &&
          std::wstring(dump->GetValue(i)) == L"server")
        ++u.incoming;
    }
  }
  return u;
}

uint16_t PlayStage::FindPeerPort() {
  CQKPtr<IStringDictionary> dump = DumpOf(PlayChannelOf(m_viewer).Get());
  if (!dump) return 0;
  // "TCP:0.0.0.0:<port>"
  const std::wstring entry = dump->Get(L"ServerEntryManager.Entry #0");
  const size_t colon = entry.rfind(L':');
  if (colon == std::wstring::npos) return 0;
  const uint32_t port = NumberOf(entry.c_str() + colon + 1);
  return port <= 0xFFFF ? static_cast<uint16_t>(port) : 0;
}

// Runs the condition on the calling thread between pumps, at least once even with `ms` 0. The wait
// can overrun the limit by one EachTurn and one pump, as the time is checked only between them.
bool PlayStage::PumpUntil(const std::function<bool()>& done, unsigned ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    EachTurn();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    m_viewer.Pump();  // at most the session's poll period
  }
}

::testing::AssertionResult PlayStage::SetKernelParameter(const std::string& name, int64_t value) {
  // The parameter's name becomes an element name and is not escaped, so it must be a valid XML
  // name.
  const std::string document = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<KernParameters><" + name + ">" +
                               std::to_string(value) + "</" + name +
                               "><adv_params></adv_params><debug_params></debug_params></KernParameters>";
  const std::vector<uint8_t> bytes = EncipherParameterText(document, ParameterFileKey());
  // A writable array, because mkstemp puts the real name in place of the X characters; Load then
  // gets that path.
  char path[] = "/tmp/playload-params-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return ::testing::AssertionFailure() << "no file for the parameters";
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  CQKPtr<IKernParameters> parameters;
  // Stays E_FAIL when the file was not written in full, so a short write is reported as a failure
  // without Load being tried.
  HRESULT hr = E_FAIL;
  if (written &&
      SUCCEEDED(hr = CreateModuleInstance(L"Stravon.dll", QKCLSID{"CStravonParameters!QKCLSID"},
                                          IKernParameters::Iid(), parameters.PutVoid())) &&
      parameters)
    hr = parameters->Load(platform::Utf8ToWide(path).c_str());
  ::unlink(path);
  if (SUCCEEDED(hr)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the kernel module did not take " << name << ": 0x" << std::hex << hr;
}

void PlayStage::AdvanceClock(uint32_t ms) {
  // Marks the clock as moved so that TearDown restores it.
  m_clockMoved = true;
  platform::testclock::Advance(ms);
}

::testing::AssertionResult PlayStage::KeepsPlaying(uint32_t packages, unsigned ms) {
  const PlayState before = Play();
  const size_t fed = peer->Answered(64);
  const uint32_t target = before.lastId + packages;
  // Both conditions must hold: with last id 500 and 25 packages the viewer must reach 525, and the
  // source must have answered at least one more request of code 64. The second shows that the
  // source itself took part, not only another server on the list.
  const bool grew = PumpUntil([&] { return Play().lastId >= target && peer->Answered(64) > fed; }, ms);
  const PlayState after = Play();
  if (!grew)
    return ::testing::AssertionFailure() << "the stream stalled: before " << before.Describe() << "; after "
                                         << after.Describe() << "; the source answered packages "
                                         << peer->Answered(64) - fed << " times meanwhile";
  // Growth alone is not enough: the session can fail just after the last package came in.
  if (!m_viewer.Playing() || m_viewer.Failed())
    return ::testing::AssertionFailure() << "the session no longer plays";
  if (!Sane(after)) return ::testing::AssertionFailure() << "the window is not sane: " << after.Describe();
  return ::testing::AssertionSuccess();
}

// Counts from what the player already has: at 1000 bytes, asking for 500 more waits for 1500. A
// stream that ended fails even if it got that far.
bool PlayStage::StreamGrows(const WellBehaved& player, size_t bytes, unsigned ms) {
  const size_t target = player.Bytes() + bytes;
  return PumpUntil([&] { return player.Bytes() >= target || player.Ended(); }, ms) && !player.Ended();
}

// For example, with a window of 100 and the live edge at 5000, up to 400 ids and a last id up to
// 5100 pass.
bool PlayStage::Sane(const PlayState& s) {
  // The sample manager holds ids up to 250 % of its window past its start
  // id, and those behind the start until they expire.
  // A peer may claim ids ahead of the source (no node can tell), but never
  // more than a window ahead: ids far off are not taken.
  return s.windowSize == spec.windowSize && s.count <= 4 * spec.windowSize &&
         s.lastId <= LiveEdge() + spec.windowSize && s.lastId >= spec.firstId;
}

::testing::AssertionResult PlayStage::Settled(unsigned ms) {
  // Kept outside the condition so that the failure message shows the last reading.
  Usage now;
  const bool back = PumpUntil(
      [&] {
        now = Now();
        // Usage may fall below the baseline but not exceed it. Incoming connections must be gone
        // altogether, whatever the baseline held.
        return now.incoming == 0 && now.sockets <= baseline.sockets && now.pendingOps <= baseline.pendingOps &&
               now.descriptors <= baseline.descriptors;
      },
      ms);
  if (back) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not back at the baseline: now " << now.Describe() << "; baseline "
                                       << baseline.Describe();
}

// Address sanitizer builds get 512 MiB on top: 64 MiB becomes 65536 KiB in a plain build and
// 589824 KiB with the sanitizer. The __has_feature test is nested because a preprocessor without
// it could not parse the call in the same condition.
size_t PlayStage::GrowthBoundKiB(size_t plainMiB) {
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

size_t PlayStage::PeakGrowthKiB() {
  const size_t peak = PeakResidentKiB();
  // Growth since the end of SetUp; the comparison keeps the unsigned subtraction from wrapping.
  const size_t growth = peak > m_peakAtStart ? peak - m_peakAtStart : 0;
  RecordProperty("peak_rss_growth_kib", std::to_string(growth));
  std::printf("peak resident growth: %zu KiB (peak %zu KiB)\n", growth, peak);
  return growth;
}

}  // namespace playload
