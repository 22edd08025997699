// zepswarm: one stand-in channel server, one live source peer and N
// viewers, each viewer a process of its own with its own kernel on its own
// loopback address (127.0.8.1, 127.0.8.2, ...), so that the viewers relay
// the channel to each other as peers. Viewers join a few seconds apart;
// later one viewer that relays is killed (no leaving report), another stops
// cleanly, and new ones join, while the others play on. At the end every
// viewer stops cleanly, and the swarm prints one line of figures per viewer
// and the source's bytes sent per byte of the stream.
//
//   zepswarm [--viewers N] [--seconds S] [--join-gap-ms MS] [--no-churn]
//            [--clip-seconds S] [--check] [--verbose]
//
// --check (the CI test) fails (exit 1) unless every viewer played, every
// clean stop's leaving report reached the server, some packages went from
// viewer to viewer, the killed viewer had relayed, and every other viewer
// went on receiving and playing after the kill (so it needs three viewers
// or more).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/swarm/peerbook.h"
#include "bench/swarm/stage.h"
#include "bench/swarm/viewerchild.h"
#include "platform/win32/text.h"
#include "stravon/query/querymessages.h"
#include "testing/process/childprocess.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int viewers = 4;
  int seconds = 90;
  int joinGapMs = 2000;
  bool churn = true;
  int clipSeconds = 0;  // 0: the run's length and half a minute
  bool check = false;
  bool verbose = false;
};

struct Stat {
  uint64_t ms = 0;
  uint32_t held = 0, missed = 0, fromServers = 0, fromPeers = 0, served = 0;
  uint64_t playerBytes = 0;
  uint32_t playerRetries = 0;
  unsigned long cpuMs = 0, rssKb = 0, hwmKb = 0;
};

bool ParseStat(const std::string& line, Stat* s) {
  unsigned long long ms = 0, bytes = 0;
  const int n = std::sscanf(line.c_str(),
                            "STAT ms=%llu held=%u missed=%u from_servers=%u from_peers=%u served=%u player_bytes=%llu "
                            "player_retries=%u cpu_ms=%lu rss_kb=%lu hwm_kb=%lu",
                            &ms, &s->held, &s->missed, &s->fromServers, &s->fromPeers, &s->served, &bytes,
                            &s->playerRetries, &s->cpuMs, &s->rssKb, &s->hwmKb);
  s->ms = ms;
  s->playerBytes = bytes;
  return n == 11;
}

struct Viewer {
  int child = -1;
  uint32_t address = 0;
  uint64_t joinMs = 0;   // swarm time of the start
  int64_t playingMs = -1;  // child time of PLAYING
  Stat last;
  Stat atChurn;          // the last figures before the kill
  bool haveAtChurn = false;
  bool killed = false, stopped = false, left = false, ended = false;
  bool stoppedAtChurn = false;
  std::string failed;
};

std::string AddressText(uint32_t a) {
  char text[20];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
  return text;
}

std::string SelfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  path[n] = '\0';
  return path;
}

class CSwarm {
 public:
  CSwarm(const Options& options, SwarmStage& stage) : m_options(options), m_stage(stage), m_book(stage.peer->Port()) {}

  int Run();

 private:
  uint64_t Now() const {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start).count());
  }
  bool StartViewer();
  childrun::ChildProcess& ChildOf(const Viewer& v) { return *m_children[static_cast<size_t>(v.child)]; }
  void Pump(int waitMs);
  void UpdateChannelStatus();
  void OnLine(int child, const std::string& line);
  void Churn();
  void StopAll();
  int Report();

  const Options& m_options;
  SwarmStage& m_stage;
  CPeerBook m_book;
  // The viewer processes, by their index in m_viewers' `child`; each is
  // killed and reaped when the swarm goes.
  std::vector<std::unique_ptr<childrun::ChildProcess>> m_children;
  std::vector<Viewer> m_viewers;
  Clock::time_point m_start = Clock::now();
  std::string m_self = SelfPath();
  int m_killed = -1;
  uint32_t m_killedServed = 0;
  uint32_t m_sourceAddedAtStart = 0;
  uint32_t m_statusStart = 0xFFFFFFFFu;
};

bool CSwarm::StartViewer() {
  Viewer viewer;
  viewer.address = 0x7F000801u + static_cast<uint32_t>(m_viewers.size());
  viewer.joinMs = Now();
  const int bound = m_options.seconds + 120;
  // The viewer's stdout is read; its errors go where the swarm's go. It asks
  // for SIGKILL on the swarm's death itself.
  childrun::ChildOptions options;
  options.environment = {"ZEP_PEER_ADDRESS=" + AddressText(viewer.address)};
  options.errorsToPipe = false;
  options.keptOutput = 0;
  auto child = std::make_unique<childrun::ChildProcess>();
  if (!child->Start({m_self, "--viewer-child", platform::WideToUtf8(m_stage.address), std::to_string(bound)},
                    options))
    return false;
  viewer.child = static_cast<int>(m_children.size());
  m_children.push_back(std::move(child));
  std::printf("swarm: %6.1f s  viewer %zu joins on %s\n", viewer.joinMs / 1000.0, m_viewers.size(),
              AddressText(viewer.address).c_str());
  m_viewers.push_back(viewer);
  return true;
}

void CSwarm::OnLine(int child, const std::string& line) {
  auto it = std::find_if(m_viewers.begin(), m_viewers.end(), [child](const Viewer& v) { return v.child == child; });
  if (it == m_viewers.end()) return;
  Viewer& v = *it;
  const size_t index = static_cast<size_t>(it - m_viewers.begin());
  if (line.rfind("PLAYING ", 0) == 0) {
    v.playingMs = std::atoll(line.c_str() + 8);
    std::printf("swarm: %6.1f s  viewer %zu plays, %.1f s after it joined\n", Now() / 1000.0, index,
                v.playingMs / 1000.0);
  } else if (line.rfind("STAT ", 0) == 0) {
    Stat s;
    if (ParseStat(line, &s)) v.last = s;
  } else if (line == "LEFT") {
    v.left = true;
  } else if (line.rfind("FAILED ", 0) == 0) {
    v.failed = line.substr(7);
    std::printf("swarm: %6.1f s  viewer %zu failed: %s\n", Now() / 1000.0, index, v.failed.c_str());
  } else if (m_options.verbose) {
    std::printf("  [%zu] %s\n", index, line.c_str());
  }
}

void CSwarm::UpdateChannelStatus() {
  // The server tells a joining viewer where the channel is now: a viewer
  // starts kStartBehind packages behind the live edge (or at the window's
  // start, when that is nearer), as every viewer of a live channel does.
  // That is near the start of the source's window (512 packages, about
  // 19 s).
  constexpr uint32_t kStartBehind = 480;
  uint32_t first = 0, last = 0, count = 0;
  CQKPtr<ISampleManager> window = m_stage.source.Window();
  if (!window || FAILED(window->GetPackageInfo(false, &first, &last, &count)) || count == 0) return;
  const uint32_t start = last - first > kStartBehind ? last - kStartBehind : first;
  if (start == m_statusStart) return;
  m_statusStart = start;
  ChannelScript script = m_stage.script;
  script.firstId = start;
  m_stage.server->SetAnswerBody(kGetChannelNowStatusCode, ChannelStatusMembers(script));
}

void CSwarm::Pump(int waitMs) {
  std::vector<childrun::ChildProcess*> children;
  for (auto& child : m_children) children.push_back(child.get());
  childrun::PollChildren(children, waitMs);
  for (size_t i = 0; i < m_children.size(); ++i)
    for (const std::string& line : m_children[i]->TakeLines()) OnLine(static_cast<int>(i), line);
  m_book.Update(m_stage.server.Get());
  UpdateChannelStatus();
  for (Viewer& v : m_viewers)
    if (!v.ended && ChildOf(v).Ended()) v.ended = true;
}

void CSwarm::Churn() {
  // A relaying viewer goes without a word: the one that served the most.
  int kill = -1;
  for (size_t i = 0; i < m_viewers.size(); ++i) {
    const Viewer& v = m_viewers[i];
    if (v.ended || v.playingMs < 0) continue;
    if (kill < 0 || v.last.served > m_viewers[static_cast<size_t>(kill)].last.served) kill = static_cast<int>(i);
  }
  for (Viewer& v : m_viewers) {
    v.atChurn = v.last;
    v.haveAtChurn = !v.ended;
  }
  if (kill >= 0) {
    Viewer& v = m_viewers[static_cast<size_t>(kill)];
    ChildOf(v).Signal(SIGKILL);
    v.killed = true;
    m_killed = kill;
    m_killedServed = v.last.served;
    std::printf("swarm: %6.1f s  viewer %d is killed (it had served %u packages to other viewers)\n", Now() / 1000.0,
                kill, v.last.served);
  }
  // Another leaves cleanly: the earliest still there.
  for (size_t i = 0; i < m_viewers.size(); ++i) {
    Viewer& v = m_viewers[i];
    if (v.ended || v.killed || static_cast<int>(i) == kill) continue;
    ChildOf(v).Signal(SIGTERM);
    v.stopped = true;
    v.stoppedAtChurn = true;
    std::printf("swarm: %6.1f s  viewer %zu stops\n", Now() / 1000.0, i);
    break;
  }
}

void CSwarm::StopAll() {
  for (size_t i = 0; i < m_viewers.size(); ++i) {
    Viewer& v = m_viewers[i];
    if (v.ended || v.killed || v.stopped) continue;
    ChildOf(v).Signal(SIGTERM);
    v.stopped = true;
  }
  const Clock::time_point end = Clock::now() + std::chrono::seconds(45);
  const auto anyRunning = [this] {
    bool any = false;
    for (auto& child : m_children) any = !child->Ended() || any;
    return any;
  };
  while (anyRunning() && Clock::now() < end) Pump(200);
  Pump(0);
  for (auto& child : m_children) child->Stop();
  Pump(0);
  // Leaving reports may still be on their way to the server.
  const Clock::time_point reports = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    m_book.Update(m_stage.server.Get());
    bool all = true;
    for (const Viewer& v : m_viewers)
      if (v.stopped && v.left && m_book.LeavingReports(v.address) == 0) all = false;
    if (all || Clock::now() >= reports) break;
    usleep(100000);
  }
}

int CSwarm::Run() {
  m_sourceAddedAtStart = m_stage.source.AddedCount();
  const int n = m_options.viewers;
  const uint64_t joined = static_cast<uint64_t>(n - 1) * static_cast<uint64_t>(m_options.joinGapMs);
  const uint64_t total = static_cast<uint64_t>(m_options.seconds) * 1000;
  // The churn comes when the last first viewer has played a while, and
  // leaves a third of the run after it (at least 20 s) to see the others
  // play on.
  const uint64_t churnAt = std::min(std::max<uint64_t>(joined + 20000, total / 2), total > 20000 ? total - 20000 : 0);
  const int extra = m_options.churn ? std::max(1, n / 4) : 0;
  bool churned = !m_options.churn;
  int started = 0, extraStarted = 0;
  bool startFailed = false;
  uint64_t lastLine = 0;
  while (Now() < total) {
    const uint64_t now = Now();
    if (started < n && now >= static_cast<uint64_t>(started) * static_cast<uint64_t>(m_options.joinGapMs)) {
      if (!StartViewer()) {
        startFailed = true;
        break;
      }
      ++started;
    }
    if (!churned && now >= churnAt) {
      Churn();
      churned = true;
    }
    if (churned && m_options.churn && extraStarted < extra &&
        now >= churnAt + static_cast<uint64_t>(extraStarted + 1) * static_cast<uint64_t>(m_options.joinGapMs)) {
      if (!StartViewer()) {
        startFailed = true;
        break;
      }
      ++extraStarted;
    }
    if (now >= lastLine + 10000) {
      lastLine = now;
      uint64_t fromPeers = 0;
      size_t playing = 0;
      for (const Viewer& v : m_viewers) {
        fromPeers += v.last.fromPeers;
        playing += (!v.ended && v.playingMs >= 0) ? 1 : 0;
      }
      std::printf("swarm: %6.1f s  %zu viewers playing, %zu listed by the server, %llu packages relayed so far, "
                  "source served %llu\n",
                  now / 1000.0, playing, m_book.ListedViewers(), static_cast<unsigned long long>(fromPeers),
                  static_cast<unsigned long long>(m_stage.owner->Served()));
    }
    Pump(100);
  }
  StopAll();
  if (startFailed) {
    std::printf("swarm: FAILED: a viewer cannot be started\n");
    return 1;
  }
  return Report();
}

int CSwarm::Report() {
  const uint32_t added = m_stage.source.AddedCount() - m_sourceAddedAtStart;
  const double span = m_stage.source.PackageSpanMs();
  std::printf("\n%-3s %-11s %6s %6s %6s %6s %7s %8s %8s %7s %8s %5s %6s %6s %s\n", "#", "address", "join_s", "play_s",
              "for_s", "missed", "contin", "from_src", "from_vw", "served", "player_kB", "retry", "cpu%", "hwm_MB", "end");
  uint64_t fromPeers = 0, fromServers = 0;
  bool allPlayed = true, reportsIn = true, playedOn = true;
  size_t survivors = 0;  // viewers that played before the kill and were to play on
  for (size_t i = 0; i < m_viewers.size(); ++i) {
    const Viewer& v = m_viewers[i];
    const Stat& s = v.last;
    const double playFor = v.playingMs >= 0 && s.ms > static_cast<uint64_t>(v.playingMs)
                               ? (s.ms - static_cast<uint64_t>(v.playingMs)) / 1000.0
                               : 0.0;
    const double due = playFor * 1000.0 / (span > 0 ? span : 40);
    const double continuity = due > 0 ? std::max(0.0, 1.0 - s.missed / due) : 0.0;
    const double cpu = s.ms > 0 ? 100.0 * static_cast<double>(s.cpuMs) / static_cast<double>(s.ms) : 0.0;
    const char* end = v.killed ? "killed" : v.left ? "left" : !v.failed.empty() ? "failed" : "gone";
    std::printf("%-3zu %-11s %6.1f %6.1f %6.1f %6u %6.1f%% %8u %8u %7u %8llu %5u %6.1f %6.1f %s\n", i,
                AddressText(v.address).c_str(), v.joinMs / 1000.0, v.playingMs >= 0 ? v.playingMs / 1000.0 : -1.0,
                playFor, s.missed, continuity * 100.0, s.fromServers, s.fromPeers, s.served,
                static_cast<unsigned long long>(s.playerBytes / 1024), s.playerRetries, cpu, s.hwmKb / 1024.0, end);
    fromPeers += s.fromPeers;
    fromServers += s.fromServers;
    if (v.playingMs < 0) allPlayed = false;
    if (v.stopped && (!v.left || m_book.LeavingReports(v.address) == 0)) reportsIn = false;
    // Played on after the kill: it went on receiving, and its local stream
    // missed at most a quarter of the ids that fell due since (CI machines
    // are busy).
    if (m_killed >= 0 && v.haveAtChurn && !v.killed && !v.stoppedAtChurn && v.playingMs >= 0 && v.atChurn.ms > 0) {
      ++survivors;
      const uint32_t before = v.atChurn.fromServers + v.atChurn.fromPeers;
      const uint32_t after = s.fromServers + s.fromPeers;
      const double dueSince = s.ms > v.atChurn.ms ? (s.ms - v.atChurn.ms) / (span > 0 ? span : 40) : 0.0;
      const uint32_t missedSince = s.missed - v.atChurn.missed;
      if (after <= before || missedSince > dueSince / 4) {
        std::printf("swarm: viewer %zu did not play on after the kill (packages %u then %u, %u of %.0f ids missed "
                    "since)\n",
                    i, before, after, missedSince, dueSince);
        playedOn = false;
      }
    }
  }
  const uint64_t served = m_stage.owner->Served();
  std::printf("\nsource: %u packages of %zu bytes fed during the run, %llu sent to viewers: %.2f bytes sent per byte "
              "of the stream\n",
              added, m_stage.source.PackageBytes(), static_cast<unsigned long long>(served),
              added > 0 ? static_cast<double>(served) / added : 0.0);
  std::printf("viewers: %llu packages from the source, %llu from other viewers (%.1f%% relayed)\n",
              static_cast<unsigned long long>(fromServers), static_cast<unsigned long long>(fromPeers),
              fromServers + fromPeers > 0 ? 100.0 * fromPeers / (fromServers + fromPeers) : 0.0);
  if (!m_options.check) return 0;
  std::vector<std::string> failures;
  if (!allPlayed) failures.push_back("not every viewer played");
  if (!reportsIn) failures.push_back("a viewer that stopped cleanly left no leaving report at the server");
  if (fromPeers == 0) failures.push_back("no package went from viewer to viewer");
  if (m_options.churn && m_killedServed == 0) failures.push_back("the killed viewer had relayed nothing");
  if (!playedOn) failures.push_back("not every other viewer played on after the kill");
  if (m_options.churn && survivors == 0) failures.push_back("no viewer was left to play on after the kill");
  for (const std::string& f : failures) std::printf("swarm: FAILED: %s\n", f.c_str());
  if (failures.empty()) std::printf("swarm: OK\n");
  return failures.empty() ? 0 : 1;
}

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: zepswarm [--viewers N] [--seconds S] [--join-gap-ms MS] [--no-churn] [--clip-seconds S] "
               "[--check] [--verbose]\n"
               "  N viewers (1 to 64, 4 by default) join MS apart (2000), the run lasts S seconds (90), the source\n"
               "  loops a clip of S + 30 seconds unless --clip-seconds says otherwise; the churn\n"
               "  (a relaying viewer killed, one stopped, N/4 joining) comes after the joins; --check fails\n"
               "  unless the swarm relayed and every viewer played; --verbose shows the viewers' own lines\n");
}

bool ReadInt(const char* text, int low, int high, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > high) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 4 && std::strcmp(argv[1], "--viewer-child") == 0) {
    int bound = 0;
    if (!ReadInt(argv[3], 1, 7200, &bound)) return 2;
    return RunViewerChild(platform::Utf8ToWide(argv[2]), bound);
  }
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool more = i + 1 < argc;
    bool ok = true;
    if (arg == "--viewers" && more) {
      ok = ReadInt(argv[++i], 1, 64, &options.viewers);
    } else if (arg == "--seconds" && more) {
      ok = ReadInt(argv[++i], 10, 3600, &options.seconds);
    } else if (arg == "--join-gap-ms" && more) {
      ok = ReadInt(argv[++i], 0, 60000, &options.joinGapMs);
    } else if (arg == "--clip-seconds" && more) {
      ok = ReadInt(argv[++i], 2, 900, &options.clipSeconds);
    } else if (arg == "--no-churn") {
      options.churn = false;
    } else if (arg == "--check") {
      options.check = true;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    } else {
      ok = false;
    }
    if (!ok) {
      Usage(stderr);
      return 2;
    }
  }
  // The children are reaped by the swarm; a broken pipe is no reason to die.
  signal(SIGPIPE, SIG_IGN);
  SourceWindowSpec spec;
  // The source plays its clip over and over, each loop later on the time
  // line. The clip outlasts the run by default, as it did for the figures
  // in bench/README.md, taken before the loops kept their time rising.
  spec.media.seconds = options.clipSeconds != 0 ? options.clipSeconds : std::min(options.seconds + 30, 900);
  spec.initialCount = spec.windowSize;
  SwarmStage stage;
  std::string error;
  if (!stage.Open(spec, &error)) {
    std::printf("swarm: FAILED: %s\n", error.c_str());
    return 1;
  }
  std::printf("swarm: channel %s, source on 127.0.0.1:%u, %zu-byte packages every %u ms; %d viewers, %d s\n",
              platform::WideToUtf8(stage.address).c_str(), stage.peer->Port(), stage.source.PackageBytes(),
              stage.source.PackageSpanMs(), options.viewers, options.seconds);
  CSwarm swarm(options, stage);
  return swarm.Run();
}
