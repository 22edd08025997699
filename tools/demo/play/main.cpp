// zepplay: a viewer plays a channel address, end to end on loopback.
//
// A stand-in channel server answers the handshake, the channel record (45),
// the peer list (47), the channel status (46) and the service reports (48);
// a source peer holds a window of a generated ASF stream and answers peers
// through the kernel's own peer answering. The viewer hands the player
// control's kernel session (the real kernel module) the channel address; the
// kernel joins the channel, fetches the media from the source peer and
// re-serves the rebuilt stream on a loopback HTTP port, which ffprobe reads.
// Then the viewer stops (the leaving report reaches the server) and closes.
// The channel server prints a line for each request it sees as it comes,
// among them the viewer's peer entry from its service report.
//
//   zepplay [--timeout <seconds>] [--name <text>]
//       the play once, ended by itself (60 s bound by default); exit 0 when
//       all went well
//   zepplay --serve [--name <text>]
//       only the channel server and the source peer: prints the channel
//       address to hand a player and runs until SIGINT or SIGTERM
//   zepplay --watch [--timeout <seconds>] [--name <text>]
//       the viewer plays on until SIGINT or SIGTERM and names its local
//       media URL for mpv, VLC or ffplay
// --clip-seconds sets the length of the clip the source loops (20 s by
// default); with --join-late the viewer's stream begins half-way into the
// clip's second loop, as for a viewer joining a channel that has been live
// a while, and the player then reads three loops' worth of media, whose
// times must keep rising across the loop, with no frame lost there.
// --live-for <seconds> makes the source's window as if the channel had been
// live that long (a viewer joining late without the wait); --play-within
// <seconds> fails the play once when "playing" took longer from Start.
// --read-seconds <seconds> (in the play once) has the player read that much
// of the local stream after it found the video and audio: each stream's
// times must run on (no step back, nothing beyond a packet's duration left
// out), across the clip's loops, and the viewer's stream must have skipped
// no package id.
// --lose-channel: once playing, the channel server and the source peer go
// away (as when `zepplay --serve` is killed); the viewer must say it
// buffers again and then end the play with "connection lost" within 45 s.
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/net/winsock.h"
#include "platform/win32/text.h"
#include "shared/iplaychannel.h"
#include "shared/iplayerurl.h"
#include "shared/loader.h"
#include "shared/playerrors.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "stravon/query/querymessages.h"
#include "stravon/session/enter/enterchannelmessages.h"
#include "stravon/session/phase/getpeersmessages.h"
#include "tools/common/closedoutput.h"
#include "tools/demo/play/channelscript.h"
#include "tools/demo/play/serverlog.h"
#include "tools/demo/play/sourcepeer.h"
#include "tools/demo/play/sourcewindow.h"
#include "tools/demo/play/firstbyte.h"
#include "tools/demo/play/loopcheck.h"
#include "tools/demo/play/timeline.h"
#include "tools/demo/play/viewer.h"
#include "tools/mediagen/mediagen.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr wchar_t kSessionText[] = L"demo-session";
constexpr uint32_t kSessionNumber = 7;
constexpr uint16_t kHandshakeCode = 41;
constexpr uint16_t kServiceReportCode = 48;
constexpr int kLeaveBoundSeconds = 30;  // stop to leaving report, in --watch
constexpr uint16_t kSampleStatusCode = 62;
constexpr uint16_t kHeadersCode = 63;
constexpr uint16_t kPackagesCode = 64;

class CDeadline {
 public:
  explicit CDeadline(int seconds) : m_end(Clock::now() + std::chrono::seconds(seconds)) {}
  bool Passed() const { return Clock::now() >= m_end; }
  int RemainingMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }

 private:
  Clock::time_point m_end;
};

// The missed count that ends the viewer's status line ("..., 32 missed").
uint32_t MissedOf(const std::string& status) {
  const size_t at = status.rfind(", ");
  unsigned missed = 0;
  if (at == std::string::npos || std::sscanf(status.c_str() + at, ", %u missed", &missed) != 1) return 0;
  return missed;
}

int Fail(const char* what) {
  std::fprintf(stderr, "zepplay: FAILED: %s\n", what);
  return 1;
}

// Everything the play runs on; torn down in reverse order.
struct Stage {
  CQKPtr<fakeservers::CFakeKernelServer> server;
  CQKPtr<CSourceOwner> owner;
  CQKPtr<CSourcePeer> peer;
  CLiveSource source;
  bool fabrion = false;
  bool winsock = false;

  ~Stage() {
    source.Stop();
    if (peer) peer->Close();
    if (owner) owner->Set(nullptr, L"", 0);
    if (server) server->Close();
    peer = nullptr;
    owner = nullptr;
    server = nullptr;
    if (fabrion) StopFabrion();
    if (winsock) WSACleanup();
  }
};

// What the local media player sees, through ffprobe.
bool Probe(const std::string& url, const CDeadline& deadline) {
  std::printf("player: ffprobe -v error -show_entries stream=codec_type,codec_name -of compact %s\n", url.c_str());
  std::fflush(stdout);
  const int bound = deadline.RemainingMs() < 30000 ? deadline.RemainingMs() : 30000;
  const mediagen::ProcessResult r = mediagen::RunProcess(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of", "compact", url}, bound);
  if (!r.started) {
    std::printf("player: ffprobe could not be started\n");
    return false;
  }
  if (r.timedOut) {
    std::printf("player: ffprobe did not finish in time\n");
    return false;
  }
  std::printf("%s", r.out.c_str());
  if (!r.out.empty() && r.out.back() != '\n') std::printf("\n");
  const bool video = r.out.find("codec_type=video") != std::string::npos;
  const bool audio = r.out.find("codec_type=audio") != std::string::npos;
  std::printf("player: ffprobe exit %d, %s video, %s audio\n", r.exitCode, video ? "with" : "without",
              audio ? "with" : "without");
  return r.exitCode == 0 && video && audio;
}

// The player reads three loops of the clip from the local stream, from
// where it joined: its video's times must rise all the way, and its video
// must follow the clip frame by frame for more than a loop, so the stream
// went on past the point where the clip starts again without losing media
// there.
bool ReadPastLoop(const std::string& url, const std::vector<uint8_t>& clipFile, int clipSeconds,
                  const CDeadline& deadline) {
  mediagen::TempDir dir;
  const std::string clipPath = dir.Path() + "/clip.asf";
  {
    std::ofstream out(clipPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(clipFile.data()), static_cast<std::streamsize>(clipFile.size()));
  }
  std::vector<int64_t> clip, read;
  for (const mediagen::ProbePacket& p : mediagen::ProbePackets(clipPath)) {
    if (p.streamIndex == 0) clip.push_back(p.size);
  }
  const int seconds = 3 * clipSeconds;
  std::printf("player: reads %d s of media from %s\n", seconds, url.c_str());
  std::fflush(stdout);
  const int bound = deadline.RemainingMs() < 30000 ? deadline.RemainingMs() : 30000;
  int64_t first = 0, last = 0;
  bool rising = true;
  for (const mediagen::ProbePacket& p : mediagen::ProbePackets(url, bound, seconds)) {
    if (p.streamIndex != 0) continue;
    if (read.empty()) first = p.ptsMs;
    else if (p.ptsMs <= last) rising = false;
    last = p.ptsMs;
    read.push_back(p.size);
  }
  const size_t run = LongestLoopRun(clip, read);
  std::printf("player: %zu video samples from %lld ms to %lld ms%s; %zu of them in a row follow the clip's %zu\n",
              read.size(), static_cast<long long>(first), static_cast<long long>(last),
              rising ? "" : ", times going back", run, clip.size());
  return !clip.empty() && rising && run > clip.size();
}

// The player reads `seconds` of the local stream; every stream's times must
// run on (CheckStreamTimes).
bool ReadRunningOn(const std::string& url, int seconds, const CDeadline& deadline) {
  std::printf("player: reads %d s of media from %s\n", seconds, url.c_str());
  std::fflush(stdout);
  const std::vector<mediagen::ProbePacket> packets = mediagen::ProbePackets(url, deadline.RemainingMs(), seconds);
  bool on = !packets.empty();
  for (int stream = 0; stream < 2; ++stream) {
    const StreamTimes t = CheckStreamTimes(packets, stream);
    std::printf("player: stream %d: %zu packets from %lld ms to %lld ms, a step of %lld ms, %zu jumps\n", stream,
                t.packets, static_cast<long long>(t.firstMs), static_cast<long long>(t.lastMs),
                static_cast<long long>(t.stepMs), t.jumps.size());
    for (const TimeJump& j : t.jumps)
      std::printf("player: stream %d jumps from %lld ms to %lld ms\n", stream, static_cast<long long>(j.fromMs),
                  static_cast<long long>(j.toMs));
    on = on && t.packets > 1 && t.jumps.empty();
  }
  return on;
}

enum class Mode { kPlay, kServe, kWatch };

struct Options {
  Mode mode = Mode::kPlay;
  int timeoutSeconds = 60;
  int clipSeconds = 0;  // 0: the demo's own length
  bool joinLate = false;
  int liveForSeconds = 0;
  int playWithinSeconds = 0;  // 0: no bound beyond --timeout
  int readSeconds = 0;        // 0: the player only finds the streams
  bool loseChannel = false;
  std::wstring name = L"ZEPTRA demo channel";
};

// SIGINT and SIGTERM, blocked in every thread (set before any starts) and
// taken synchronously by the loops that run until interrupted.
class CStopSignals {
 public:
  CStopSignals() {
    sigemptyset(&m_set);
    sigaddset(&m_set, SIGINT);
    sigaddset(&m_set, SIGTERM);
  }
  bool Block() { return pthread_sigmask(SIG_BLOCK, &m_set, nullptr) == 0; }
  // The signal taken within `ms` milliseconds, or 0.
  int Take(int ms) {
    timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    const int signal = sigtimedwait(&m_set, nullptr, &wait);
    return signal > 0 ? signal : 0;
  }

 private:
  sigset_t m_set;
};

const char* SignalName(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

// The channel server and the source peer, up and scripted.
int OpenStage(Stage& stage, const Options& options, std::wstring* address) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return Fail("the socket layer does not start");
  stage.winsock = true;

  std::string error;
  SetKernelModuleFolder(ThisModuleFolder());
  if (FAILED(StartFabrion())) return Fail("the factory module does not start");
  stage.fabrion = true;
  CQKPtr<IConnecter> connecter = GetConnecter();
  CQKPtr<ITessory> tessory = GetTessory();
  if (!connecter || !tessory) return Fail("the factory module has no connecter or utility factory");

  // 1. The channel server.
  stage.server = fakeservers::MakeFakeKernelServer();
  if (FAILED(stage.server->Open(connecter.Get()))) return Fail("the channel server cannot listen on loopback");
  stage.server->SetSession(kSessionText, kSessionNumber);
  std::printf("channel server: listening on 127.0.0.1:%u, channel \"%s\"\n", stage.server->Port(),
              platform::WideToUtf8(options.name).c_str());

  // 2. The source peer with its live window, full as in a channel that has
  // been live for a while: a viewer joining then starts a window behind the
  // live edge and plays on without waiting for the next status.
  SourceWindowSpec spec;
  spec.initialCount = spec.windowSize;
  if (options.clipSeconds != 0) spec.media.seconds = options.clipSeconds;
  spec.pastMs = static_cast<uint32_t>(options.liveForSeconds) * 1000;
  if (!stage.source.Make(tessory.Get(), spec, &error)) return Fail(error.c_str());
  uint32_t startId = spec.firstId;
  if (options.joinLate) {
    // Half-way into the second loop, with the buffer still in the window.
    const uint64_t count = stage.source.TotalCount();
    if (count + count / 2 + 64 >= spec.windowSize) return Fail("--join-late needs a clip of fewer packets");
    startId = spec.firstId + static_cast<uint32_t>(count + count / 2);
  }
  stage.owner = CreatePooled<CSourceOwner>();
  stage.owner->Set(stage.source.Window().Get(), kSessionText, kSessionNumber);
  stage.peer = CreatePooled<CSourcePeer>();
  if (FAILED(stage.peer->Open(connecter.Get(), stage.owner.Get())))
    return Fail("the source peer cannot listen on loopback");
  stage.source.Start();
  if (options.liveForSeconds != 0)
    std::printf("source peer: the channel has been live for %d s\n", options.liveForSeconds);
  std::printf("source peer: listening on 127.0.0.1:%u; a live window from id %u: %dx%d at %d fps, ASF header %zu "
              "bytes, %zu packets of %zu bytes (%d s, played over and over), %u at once, then one every %u ms\n",
              stage.peer->Port(), spec.firstId + static_cast<uint32_t>(stage.source.AddedCount()) - spec.initialCount,
              spec.media.width, spec.media.height, spec.media.rate,
              stage.source.HeaderBytes(), stage.source.TotalCount(), stage.source.PackageBytes(), spec.media.seconds,
              spec.initialCount, stage.source.PackageSpanMs());

  ChannelScript script;
  script.blockSize = spec.blockSize;
  script.windowSize = spec.windowSize;
  script.firstId = startId;
  script.sourcePort = stage.peer->Port();
  script.rateNumerator = static_cast<uint32_t>(stage.source.TotalCount());
  script.rateDenominator = static_cast<uint32_t>(spec.media.seconds);
  script.name = options.name;
  ScriptChannelServer(stage.server.Get(), script, stage.source.Window().Get());
  *address = L"ZEPTRA://LIVE/C=TCP:127.0.0.1:" + std::to_wstring(stage.server->Port());
  return 0;
}

// --serve: the server's lines as they come, until interrupted.
int Serve(const Options& options, CStopSignals& signals) {
  Stage stage;
  std::wstring address;
  if (const int failed = OpenStage(stage, options, &address)) return failed;
  const std::string text = platform::WideToUtf8(address);
  std::printf("zepplay: serving %s\n", text.c_str());
  std::printf("zepplay: watch it with: zeptra-player %s\n", text.c_str());
  std::printf("zepplay: SIGINT (Ctrl+C) or SIGTERM ends the server\n");
  std::fflush(stdout);
  CServerLog log(true);
  int signal = 0;
  while ((signal = signals.Take(250)) == 0) log.PrintNew(stage.server.Get());
  log.PrintNew(stage.server.Get());
  std::printf("zepplay: %s received; the server stops\n", SignalName(signal));
  std::printf("channel server: %zu viewers entered, %zu leaving reports received\n", log.Entered(), log.Left());
  std::printf("zepplay: OK\n");
  return 0;
}

// The viewer stops; the leaving report reaches the channel server.
int Leave(CViewer& viewer, Stage& stage, CServerLog& log, const CDeadline& deadline) {
  const size_t reportsBefore = ReportedServiceTypes(stage.server.Get()).size();
  viewer.Stop();
  std::printf("viewer: stop\n");
  bool reported = false;
  bool left = false;
  while (!deadline.Passed() && !(reported && left)) {
    const std::vector<uint32_t> types = ReportedServiceTypes(stage.server.Get());
    reported = types.size() > reportsBefore && types.back() == 0;
    left = viewer.LeftChannel();
    if (!(reported && left)) viewer.Pump();
  }
  log.PrintNew(stage.server.Get());
  if (!reported) return Fail("no leaving report reached the channel server");
  if (!left) return Fail("the kernel's play channel did not stop in time");
  std::printf("channel server: %zu service reports in all\n",
              stage.server->SeenCount(kServiceReportCode));
  viewer.Close();
  std::printf("viewer: closed\n");
  std::printf("zepplay: OK\n");
  return 0;
}

// --lose-channel: the channel goes away while the viewer plays.
int LoseChannel(CViewer& viewer, Stage& stage) {
  constexpr int kBoundMs = 45000;
  std::printf("zepplay: the channel server and the source peer go away\n");
  const auto lost = Clock::now();
  stage.source.Stop();
  stage.peer->Close();
  stage.server->Close();
  long long bufferingMs = -1;
  const auto since = [&] {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lost).count());
  };
  while (!viewer.Failed() && since() < kBoundMs) {
    viewer.Pump();
    if (bufferingMs < 0 && viewer.SessionState() == 3) bufferingMs = since();
  }
  const long long endedMs = viewer.Failed() ? since() : -1;
  std::printf("viewer: buffering again %lld ms after the channel went, the play ended %lld ms after it "
              "(error 0x%08X)\n", bufferingMs, endedMs, viewer.ErrorCode());
  if (bufferingMs < 0) return Fail("the viewer never said it was buffering again");
  if (endedMs < 0) return Fail("the play did not end in time");
  if (viewer.ErrorCode() != PLAYERR_CONNECTION_LOST) return Fail("the play ended for another cause than the lost channel");
  viewer.Close();
  std::printf("viewer: closed\nzepplay: OK\n");
  return 0;
}

constexpr char kPlayingStep[] = "\"playing\" reported by the session's poll";

// The viewer's kernel play channel, or null while there is none.
CQKPtr<IPlayChannel> PlayChannelOf(IPlayChannelAdv* player) {
  CQKPtr<IPlayChannel> play;
  if (player == nullptr || FAILED(player->GetPlayChannel(play.Put()))) return nullptr;
  return play;
}

// The steps of one play the timeline watches for: what the channel server
// and the source peer answered, and what the viewer's play channel holds.
void AddSteps(CPlayTimeline& timeline, Stage& stage, IPlayChannelAdv* player, CFirstByteProbe& firstByte) {
  fakeservers::CFakeKernelServer* server = stage.server.Get();
  CSourcePeer* peer = stage.peer.Get();
  const auto seen = [server](uint16_t code) { return [server, code] { return server->SeenCount(code) > 0; }; };
  const auto answered = [peer](uint16_t code) { return [peer, code] { return peer->Answered(code) > 0; }; };
  timeline.Add("handshake (41) at the channel server", seen(kHandshakeCode));
  timeline.Add("channel entered (45) at the channel server", seen(kEnterChannelCode));
  timeline.Add("first peer list (47) at the channel server", seen(kGetPeersCode));
  timeline.Add("channel status (46) at the channel server", seen(kGetChannelNowStatusCode));
  timeline.Add("service report (48) at the channel server", seen(kServiceReportCode));
  timeline.Add("first sample status (62) answered by the source", answered(kSampleStatusCode));
  timeline.Add("first header (63) answered by the source", answered(kHeadersCode));
  timeline.Add("first packages (64) answered by the source", answered(kPackagesCode));
  timeline.Add("header held by the viewer", [player] {
    CQKPtr<IPlayChannel> play = PlayChannelOf(player);
    bool header = false;
    return play && SUCCEEDED(play->GetSampleStatus(nullptr, &header, nullptr, nullptr, nullptr)) && header;
  });
  timeline.Add("first package stored by the viewer", [player] {
    CQKPtr<IPlayChannel> play = PlayChannelOf(player);
    uint32_t real = 0;
    return play && SUCCEEDED(play->GetSampleStatus(nullptr, nullptr, nullptr, &real, nullptr)) && real > 0;
  });
  timeline.Add("first media byte on the local HTTP port", [&firstByte] { return firstByte.Look(); });
  timeline.Add(kPlayingStep, nullptr);
}

// The play once (kPlay) or until interrupted (kWatch).
int Play(const Options& options, CStopSignals& signals) {
  const CDeadline deadline(options.timeoutSeconds);
  Stage stage;
  std::wstring address;
  if (const int failed = OpenStage(stage, options, &address)) return failed;
  CServerLog log;

  // 3. The viewer.
  CViewer viewer;
  if (!viewer.Open(ThisModuleFolder()))
    return Fail("the player control's kernel session does not open the kernel module");
  std::printf("viewer: plays %s\n", platform::WideToUtf8(address).c_str());
  std::fflush(stdout);
  // The timeline's clock starts with the viewer's Start, its probes once the
  // session has made its player object.
  CPlayTimeline timeline;
  const auto started = Clock::now();
  if (!viewer.Play(address)) return Fail("the kernel session does not play the channel");
  CQKPtr<IPlayChannelAdv> player(viewer.PlayChannelAdv());
  // The port is asked once the play channel is there (asking steps the
  // player's state, which the session's poll does otherwise).
  CFirstByteProbe firstByte([player]() -> std::string {
    CQKPtr<IPlayerUrl> own = player ? player.Query<IPlayerUrl>() : CQKPtr<IPlayerUrl>();
    wchar_t url[IPlayerUrl::kMaxChars] = {};
    uint32_t length = IPlayerUrl::kMaxChars;
    if (!own || !PlayChannelOf(player.Get()) || FAILED(own->GetPlayerUrl(url, &length))) return std::string();
    return platform::WideToUtf8(url);
  });
  AddSteps(timeline, stage, player.Get(), firstByte);
  timeline.Start(started);
  int signal = 0;
  while (!viewer.Playing() && !viewer.Failed() && !deadline.Passed()) {
    viewer.Pump();
    log.PrintNew(stage.server.Get());
    if (options.mode == Mode::kWatch && (signal = signals.Take(0)) != 0) break;
  }
  if (signal != 0) {
    std::printf("zepplay: %s received before the channel played\n", SignalName(signal));
    return Leave(viewer, stage, log, CDeadline(kLeaveBoundSeconds));
  }
  if (viewer.Playing()) timeline.Mark(kPlayingStep);
  if (viewer.Failed()) return Fail("the kernel gave the play up");
  if (!viewer.Playing()) return Fail("the channel did not play in time");
  const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  std::printf("viewer: playing %lld ms after Start\n", static_cast<long long>(tookMs));
  if (options.playWithinSeconds != 0 && tookMs > options.playWithinSeconds * 1000LL)
    return Fail("the channel played later than --play-within allows");
  if (options.loseChannel) return LoseChannel(viewer, stage);
  std::printf("channel server: saw handshake %zu, enter %zu, peers %zu, status %zu\n",
              stage.server->SeenCount(kHandshakeCode), stage.server->SeenCount(kEnterChannelCode),
              stage.server->SeenCount(kGetPeersCode), stage.server->SeenCount(kGetChannelNowStatusCode));
  if (viewer.PlayerPort() == 0) return Fail("the kernel names no media player port");
  std::printf("viewer: %s\n", viewer.PlayStatus().c_str());

  if (options.mode == Mode::kWatch) {
    // The full URL: the server serves only its path.
    const std::string& url = viewer.PlayerUrl();
    std::printf("viewer: the stream is at %s\n", url.c_str());
    std::printf("viewer: open it with: mpv %s (or: vlc %s, ffplay %s)\n", url.c_str(), url.c_str(), url.c_str());
    std::printf("zepplay: SIGINT (Ctrl+C) or SIGTERM stops the viewer\n");
    std::fflush(stdout);
    while ((signal = signals.Take(0)) == 0 && !viewer.Failed()) {
      viewer.Pump();
      log.PrintNew(stage.server.Get());
    }
    if (signal == 0) return Fail("the kernel gave the play up");
    std::printf("zepplay: %s received\n", SignalName(signal));
    std::printf("viewer: %s\n", viewer.PlayStatus().c_str());
    return Leave(viewer, stage, log, CDeadline(kLeaveBoundSeconds));
  }

  // The first byte may come after "playing": the timeline waits a little for it.
  for (int i = 0; i < 100 && timeline.At("first media byte on the local HTTP port") < 0; ++i) signals.Take(10);
  timeline.Stop();
  timeline.Print(stdout);

  // 4. The player reads the stream.
  const bool probed = Probe(viewer.PlayerUrl(), deadline);
  log.PrintNew(stage.server.Get());
  const std::string status = viewer.PlayStatus();
  std::printf("viewer: %s\n", status.c_str());
  std::printf("source peer: answered sample status %zu, headers %zu, packages %zu\n",
              stage.peer->Answered(kSampleStatusCode), stage.peer->Answered(kHeadersCode),
              stage.peer->Answered(kPackagesCode));
  if (!probed) return Fail("the player did not find the stream's video and audio");
  if (options.joinLate &&
      !ReadPastLoop(viewer.PlayerUrl(), stage.source.ClipFile(), options.clipSeconds, deadline))
    return Fail("the player's media did not go on past the clip's loop");
  if (options.readSeconds != 0) {
    const bool on = ReadRunningOn(viewer.PlayerUrl(), options.readSeconds, deadline);
    const std::string after = viewer.PlayStatus();
    std::printf("viewer: %s\n", after.c_str());
    if (!on) return Fail("the player's media times did not run on");
    if (MissedOf(after) != 0) return Fail("the viewer's stream skipped package ids");
  }
  return Leave(viewer, stage, log, deadline);
}

void Usage(FILE* out, const char* program) {
  std::fprintf(out,
               "usage: %s [--timeout <seconds>] [--name <text>]   play the demo channel once and end\n"
               "       %s --serve [--name <text>]                 serve the channel until SIGINT/SIGTERM\n"
               "       %s --watch [--timeout <seconds>] [--name <text>]\n"
               "                                                  play it on until SIGINT/SIGTERM\n"
               "--timeout bounds the play (1 to 3600 s, 60 by default); --name is the channel's name (UTF-8)\n"
               "--clip-seconds <s> is the length of the clip the source loops (2 to 600 s, 20 by default);\n"
               "--join-late (with --clip-seconds, in the play once) starts the viewer half-way into the\n"
               "clip's second loop and has the player read three loops of media\n"
               "--live-for <s> (1 to 86400) serves the channel as if it had been live that long;\n"
               "--play-within <s> fails the play once when it took longer to play from Start;\n"
               "--read-seconds <s> (10 to 600, in the play once) has the player read that much media, whose\n"
               "times must run on, with no package id skipped\n"
               "--lose-channel (in the play once) takes the channel away once it plays\n",
               program, program, program);
}

// The options that take a whole number of seconds, their ranges and fields.
struct SecondsOption {
  const char* name;
  long least;
  long most;
  int Options::*field;
};
const SecondsOption kSecondsOptions[] = {
    {"--timeout", 1, 3600, &Options::timeoutSeconds},
    {"--clip-seconds", 2, 600, &Options::clipSeconds},
    {"--live-for", 1, 86400, &Options::liveForSeconds},
    {"--play-within", 1, 3600, &Options::playWithinSeconds},
    {"--read-seconds", 10, 600, &Options::readSeconds},
};

// 0 when the options are good; else the exit code (2 for bad options).
int ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool valued = i + 1 < argc;
    const SecondsOption* timed = nullptr;
    for (const SecondsOption& o : kSecondsOptions)
      if (valued && arg == o.name) timed = &o;
    if (timed != nullptr) {
      char* end = nullptr;
      const long seconds = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || seconds < timed->least || seconds > timed->most) {
        std::fprintf(stderr, "zepplay: %s takes %ld to %ld seconds\n", timed->name, timed->least, timed->most);
        return 2;
      }
      options->*(timed->field) = static_cast<int>(seconds);
    } else if (arg == "--name" && valued) {
      const std::string name = argv[++i];
      if (name.empty() || name.size() > 200) {
        std::fprintf(stderr, "zepplay: --name takes 1 to 200 bytes of UTF-8\n");
        return 2;
      }
      options->name = platform::Utf8ToWide(name);
    } else if (arg == "--lose-channel") {
      options->loseChannel = true;
    } else if (arg == "--join-late") {
      options->joinLate = true;
    } else if (arg == "--serve" || arg == "--watch") {
      if (options->mode != Mode::kPlay) {
        std::fprintf(stderr, "zepplay: --serve and --watch go alone\n");
        return 2;
      }
      options->mode = arg == "--serve" ? Mode::kServe : Mode::kWatch;
    } else if (arg == "--help" || arg == "-h") {
      Usage(stdout, argv[0]);
      return -1;
    } else {
      std::fprintf(stderr, "zepplay: unknown option %s\n", arg.c_str());
      Usage(stderr, argv[0]);
      return 2;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tooloutput::IgnoreClosedPipes();
  Options options;
  const int parsed = ParseOptions(argc, argv, &options);
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  if (options.loseChannel && options.mode != Mode::kPlay) {
    std::fprintf(stderr, "zepplay: --lose-channel goes with the play once\n");
    return 2;
  }
  if (options.joinLate && options.liveForSeconds != 0) {
    std::fprintf(stderr, "zepplay: --join-late and --live-for go alone\n");
    return 2;
  }
  if (options.readSeconds != 0 && (options.mode != Mode::kPlay || options.loseChannel)) {
    std::fprintf(stderr, "zepplay: --read-seconds goes with the play once\n");
    return 2;
  }
  if (options.joinLate && (options.mode != Mode::kPlay || options.clipSeconds == 0)) {
    std::fprintf(stderr, "zepplay: --join-late goes with --clip-seconds, in the play once\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  CStopSignals signals;
  if (options.mode != Mode::kPlay && !signals.Block()) return Fail("the stop signals cannot be blocked");
  if (options.mode == Mode::kServe) return Serve(options, signals);
  return Play(options, signals);
}
