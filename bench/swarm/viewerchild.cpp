/*
 * Runs one viewing session on a single loop that alternates between pumping the session and
 * polling for a stop signal. The stop signals are blocked first, then the session is opened and
 * told to play, and the stream reader starts once the session reports that it is playing, because
 * its port and path are taken from the session at that point. Progress goes to stdout as flushed
 * lines. The result is 0 only if the channel was reported left before the session was closed.
 */
#include "bench/swarm/viewerchild.h"

#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "bench/swarm/playerreader.h"
#include "shared/iplaychannel.h"
#include "shared/istringdictionary.h"
#include "shared/ixdebugger.h"
#include "shared/loader.h"
#include "tools/demo/play/viewer.h"

namespace {

using Clock = std::chrono::steady_clock;

uint64_t MsSince(Clock::time_point start) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A missing entry and text that does not begin with a number both give 0, so a printed 0 may also
// mean that the counter was absent.
uint32_t DumpNumber(IStringDictionary* d, const wchar_t* key) {
  const wchar_t* text = d->Get(key);
  return text != nullptr ? static_cast<uint32_t>(std::wcstoul(text, nullptr, 10)) : 0;
}

// "VmRSS" or "VmHWM" of /proc/self/status, in kB.
unsigned long ProcStatusKb(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  unsigned long value = 0;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // The colon right after the key makes the match exact. For "VmRSS:   5120 kB", strtoul skips
    // the blanks and stops at the unit, giving 5120.
    if (std::strncmp(line, key, n) == 0 && line[n] == ':') {
      value = std::strtoul(line + n + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return value;
}

// CPU time of the whole process, all threads together, cut to whole milliseconds: 2 s and
// 345678901 ns give 2345.
unsigned long CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<unsigned long>(t.tv_sec) * 1000ul + static_cast<unsigned long>(t.tv_nsec / 1000000);
}

void PrintStat(CViewer& viewer, const CPlayerReader& player, Clock::time_point start) {
  // Counters that cannot be fetched stay 0, so the line keeps all its fields even when there is no
  // play channel or debug dump.
  uint32_t held = 0, missed = 0, fromServers = 0, fromPeers = 0, served = 0;
  if (IPlayChannelAdv* adv = viewer.PlayChannelAdv()) {
    CQKPtr<IPlayChannel> play;
    if (SUCCEEDED(adv->GetPlayChannel(play.Put())) && play) {
      uint32_t window = 0, stdTick = 0;
      bool header = false;
      IdRange range{};
      play->GetSampleStatus(&window, &header, &range, &held, nullptr);
      play->GetStreamStatus(&stdTick, &missed);
      CQKPtr<IXDebugger> debugger;
      CQKPtr<IStringDictionary> dump;
      if (SUCCEEDED(play->QueryInterface(IXDebugger::Iid(), debugger.PutVoid())) && debugger &&
          SUCCEEDED(debugger->GetDebugInfo(dump.Put())) && dump) {
        fromServers = DumpNumber(dump.Get(), L"Relay.PackagesFromServers");
        fromPeers = DumpNumber(dump.Get(), L"Relay.PackagesFromPeers");
        served = DumpNumber(dump.Get(), L"Relay.PackagesServed");
      }
    }
  }
  std::printf("STAT ms=%llu held=%u missed=%u from_servers=%u from_peers=%u served=%u player_bytes=%llu "
              "player_retries=%u cpu_ms=%lu rss_kb=%lu hwm_kb=%lu\n",
              static_cast<unsigned long long>(MsSince(start)), held, missed, fromServers, fromPeers, served,
              static_cast<unsigned long long>(player.Bytes()), player.Retries(), CpuMs(), ProcStatusKb("VmRSS"),
              ProcStatusKb("VmHWM"));
  // Stdout is fully buffered when it is a pipe, so without the flush the lines would reach the
  // reader late and in bulk.
  std::fflush(stdout);
}

int Failed(const char* why) {
  std::printf("FAILED %s\n", why);
  std::fflush(stdout);
  return 1;
}

}  // namespace

int RunViewerChild(const std::wstring& channelAddress, int boundSeconds) {
  // Gone with the swarm, even when it is killed (and in any case after
  // `boundSeconds`).
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Blocking comes before the session is opened, as threads started later inherit the mask. A stop
  // signal then stays pending until the loop collects it, instead of killing the process before it
  // has left the channel.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  if (pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0) return Failed("the stop signals cannot be blocked");

  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::seconds(boundSeconds);
  CViewer viewer;
  if (!viewer.Open(ThisModuleFolder())) return Failed("the kernel session does not open the kernel module");
  if (!viewer.Play(channelAddress)) return Failed("the kernel session does not play the channel");

  CPlayerReader player;
  bool playing = false;
  uint64_t lastStat = 0;
  // A zero timeout turns sigtimedwait into a poll: it gives the signal number if one is pending
  // and -1 otherwise, so a result of 0 or less keeps the loop going.
  timespec none{0, 0};
  while (Clock::now() < end && sigtimedwait(&stop, nullptr, &none) <= 0) {
    viewer.Pump();
    if (viewer.Failed()) {
      char why[64];
      std::snprintf(why, sizeof why, "the kernel gave the play up (0x%08X)", viewer.ErrorCode());
      PrintStat(viewer, player, start);
      return Failed(why);
    }
    if (!playing && viewer.Playing()) {
      playing = true;
      std::printf("PLAYING %llu\n", static_cast<unsigned long long>(MsSince(start)));
      std::fflush(stdout);
      player.Start(viewer.PlayerPort(), viewer.PlayerPath());
    }
    if (MsSince(start) >= lastStat + 1000) {
      // The next line is due a second after this one, not on a fixed grid: a pass at 1040 ms puts
      // the next at 2040 ms or later, and a long stall yields one line, not a burst.
      lastStat = MsSince(start);
      PrintStat(viewer, player, start);
    }
  }
  PrintStat(viewer, player, start);
  player.Stop();
  viewer.Stop();
  // The session still has to be pumped after Stop until it reports the channel left, for 30
  // seconds at most.
  const Clock::time_point leaveEnd = Clock::now() + std::chrono::seconds(30);
  while (!viewer.LeftChannel() && Clock::now() < leaveEnd) viewer.Pump();
  const bool left = viewer.LeftChannel();
  viewer.Close();
  if (!left) return Failed("the play channel did not leave in time");
  std::printf("LEFT\n");
  std::fflush(stdout);
  return 0;
}
