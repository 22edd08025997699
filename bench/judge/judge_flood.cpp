// judge_flood: the header judge under a fresh-id flood. A peer answers 256
// package requests with 16 packages of 64 KiB each, every package under a
// fresh header id that its status lists (so the fetch wants it), beside an
// honest party that lists the real header. The judge is driven as the
// fetch drives it: the wanted ids from the statuses on every answer, each
// package shown to it. The counters give what it holds after the flood:
// cases, bytes held (its own count) and the growth of the resident set;
// the honest party's case survives the flood.
// Flat memory is the goal: the bound stated in headerjudge.h, whatever the
// number of answers.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "stravon/session/fetch/headerchoices.h"
#include "stravon/session/samples/headerjudge.h"

namespace {

long FloodResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

void FreshIdFlood(benchmark::State& state) {
  const int answers = static_cast<int>(state.range(0));
  constexpr int kPackagesPerAnswer = 16;
  constexpr size_t kPackage = 64 * 1024;
  const std::vector<uint8_t> package(kPackage, 0x5A);
  constexpr uint64_t kFlooder = (uint64_t{0x0A000001} << 16) | 9000;
  constexpr uint64_t kHonest = (uint64_t{0x0B000001} << 16) | 9000;
  size_t cases = 0;
  size_t held = 0;
  long grown = 0;
  for (auto _ : state) {
    const long before = FloodResidentKiB();
    CHeaderJudge judge;
    headerchoice::PartyHeaders flooder;
    flooder.party = kFlooder;
    flooder.known = true;
    headerchoice::PartyHeaders honest;
    honest.party = kHonest;
    honest.known = true;
    honest.listed = {1};
    uint32_t fresh = 1000;
    // The honest party's first package, under the real header.
    judge.SetWanted(headerchoice::WantedHeaders({honest, flooder}));
    judge.Witness(kHonest, 1, package.data(), static_cast<uint32_t>(package.size()), 1000);
    for (int a = 0; a < answers; ++a) {
      // Its status lists the ids it is about to send (at most 64 kept).
      flooder.listed.clear();
      for (int i = 0; i < kPackagesPerAnswer; ++i) flooder.listed.push_back(fresh + static_cast<uint32_t>(i));
      judge.SetWanted(headerchoice::WantedHeaders({honest, flooder}));
      for (int i = 0; i < kPackagesPerAnswer; ++i)
        judge.Witness(kFlooder, fresh++, package.data(), static_cast<uint32_t>(package.size()), 1000);
    }
    cases = judge.CaseCount();
    held = judge.HeldBytes();
    grown = FloodResidentKiB() - before;
    benchmark::DoNotOptimize(judge);
  }
  state.counters["cases"] = static_cast<double>(cases);
  state.counters["held_KiB"] = static_cast<double>(held) / 1024.0;
  state.counters["rss_growth_KiB"] = static_cast<double>(grown);
}
BENCHMARK(FreshIdFlood)->Arg(16)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
