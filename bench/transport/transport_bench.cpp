// The transport against a plain epoll echo server, side by side in one run:
// round trips per second and latency (median, 99th percentile) for 64-byte
// and 1 KiB bodies over 1, 8 and 64 connections, ping-pong (one request
// outstanding per connection) and pipelined (16 outstanding), with the ratio
// ours / plain for each case. "Ours" is the transport-echo server over the
// Wirespan module loaded from this program's folder, with one I/O worker as
// the system runs it.
//
//   transport_bench [seconds per measurement, default 1]
//   transport_bench client <port> <body bytes> <connections> <window> [seconds]
//   transport_bench plain [seconds]
//
// The second form only runs the client against a server that runs apart
// (for instance "transport-echo serve <port>"), so a profiler can watch the
// server alone; the third serves the plain epoll server alone for as long
// (it prints its port), for the same profiling of the yardstick.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/transport/benchclient.h"
#include "bench/transport/plainecho.h"
#include "shared/loader.h"
#include "tools/transport-echo/echo.h"

namespace {

constexpr uint32_t kPipelineWindow = 16;

struct Row {
  const char* mode;
  uint32_t window;
  uint32_t size;
  uint32_t connections;
  benchclient::Outcome ours, plain;
};

double Ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

// The client alone against 127.0.0.1:port.
int ClientOnly(int argc, char** argv) {
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr, "usage: transport_bench client <port> <body bytes> <connections> <window> [seconds]\n");
    return 2;
  }
  benchclient::Case c;
  const long port = std::atol(argv[2]), size = std::atol(argv[3]), conns = std::atol(argv[4]),
             window = std::atol(argv[5]);
  if (port <= 0 || port > 65535 || size < 0 || size > 1048576 - 28 || conns <= 0 || conns > 1000 || window <= 0 ||
      window > 1000) {
    std::fprintf(stderr, "transport_bench: a number is out of range\n");
    return 2;
  }
  c.port = static_cast<uint16_t>(port);
  c.bodySize = static_cast<uint32_t>(size);
  c.connections = static_cast<uint32_t>(conns);
  c.window = static_cast<uint32_t>(window);
  c.seconds = argc == 7 ? std::atof(argv[6]) : 5.0;
  if (!(c.seconds > 0.05 && c.seconds < 3600)) return 2;
  const benchclient::Outcome o = benchclient::Run(c);
  std::printf("%.0f round trips per second, median %.0f us, 99th percentile %.0f us, %llu errors\n",
              o.roundTripsPerSecond, o.medianMicros, o.p99Micros, static_cast<unsigned long long>(o.errors));
  return o.errors == 0 ? 0 : 1;
}

// The plain server alone on a free port of 127.0.0.1.
int PlainOnly(int argc, char** argv) {
  const double seconds = argc == 3 ? std::atof(argv[2]) : 30.0;
  if (argc > 3 || !(seconds > 0.05 && seconds < 3600)) {
    std::fprintf(stderr, "usage: transport_bench plain [seconds]\n");
    return 2;
  }
  CPlainEchoServer plain;
  uint16_t port = 0;
  if (!plain.Start(&port)) return 1;
  std::printf("plain echo: serving on 127.0.0.1:%u\n", port);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "client") return ClientOnly(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "plain") return PlainOnly(argc, argv);
  double seconds = 1.0;
  if (argc > 1) {
    seconds = std::atof(argv[1]);
    if (!(seconds > 0.05 && seconds < 600)) {
      std::fprintf(stderr, "usage: transport_bench [seconds per measurement, default 1]\n");
      return 2;
    }
  }
  const std::wstring folder = ThisModuleFolder();
  if (FAILED(LoadModuleAndInitialize(L"Wirespan.dll", folder.c_str()))) {
    std::fprintf(stderr, "transport_bench: the transport module could not be loaded\n");
    return 1;
  }
  int result = 0;
  {
    CQKPtr<IConnecter> connecter;
    if (FAILED(CreateModuleInstance(L"Wirespan.dll", QKCLSID{"CConnecter!QKCLSID"}, IConnecter::Iid(),
                                    connecter.PutVoid())) ||
        FAILED(connecter->Start(1))) {
      std::fprintf(stderr, "transport_bench: no connecter\n");
      return 1;
    }
    CEchoServer ours(connecter.Get());
    CPlainEchoServer plain;
    uint16_t oursPort = 0, plainPort = 0;
    if (FAILED(ours.Start(0, &oursPort)) || !plain.Start(&plainPort)) {
      std::fprintf(stderr, "transport_bench: the servers could not listen\n");
      return 1;
    }
    std::vector<Row> rows;
    for (const auto& [mode, window] : {std::pair<const char*, uint32_t>{"ping-pong", 1},
                                       std::pair<const char*, uint32_t>{"pipelined", kPipelineWindow}}) {
      for (uint32_t size : {64u, 1024u}) {
        for (uint32_t connections : {1u, 8u, 64u}) {
          Row row{mode, window, size, connections, {}, {}};
          benchclient::Case c;
          c.connections = connections;
          c.bodySize = size;
          c.window = window;
          c.seconds = seconds;
          c.port = oursPort;
          row.ours = benchclient::Run(c);
          c.port = plainPort;
          row.plain = benchclient::Run(c);
          if (row.ours.errors != 0 || row.plain.errors != 0) result = 1;
          rows.push_back(row);
          std::fprintf(stderr, ".");
        }
      }
    }
    std::fprintf(stderr, "\n");
    std::printf("%-10s %5s %5s | %12s %8s %8s | %12s %8s %8s | %8s %8s\n", "mode", "body", "conns", "ours rt/s",
                "p50 us", "p99 us", "plain rt/s", "p50 us", "p99 us", "rt/s x", "p50 x");
    double worstPingPongMedian = 0;
    double target1k64 = 0;
    for (const Row& r : rows) {
      const double throughput = Ratio(r.ours.roundTripsPerSecond, r.plain.roundTripsPerSecond);
      const double median = Ratio(r.ours.medianMicros, r.plain.medianMicros);
      std::printf("%-10s %5u %5u | %12.0f %8.0f %8.0f | %12.0f %8.0f %8.0f | %8.2f %8.2f%s\n", r.mode, r.size,
                  r.connections, r.ours.roundTripsPerSecond, r.ours.medianMicros, r.ours.p99Micros,
                  r.plain.roundTripsPerSecond, r.plain.medianMicros, r.plain.p99Micros, throughput, median,
                  r.ours.errors + r.plain.errors != 0 ? "  (errors)" : "");
      if (r.window == 1 && median > worstPingPongMedian) worstPingPongMedian = median;
      if (r.size == 1024 && r.connections == 64 && r.window == kPipelineWindow) target1k64 = throughput;
    }
    std::printf("throughput at 64 connections, 1 KiB, pipelined: %.2f of plain (target at least 0.50)\n",
                target1k64);
    std::printf("median ping-pong latency, worst case: %.2fx plain (target at most 2.00)\n", worstPingPongMedian);
    ours.Stop();
    plain.Stop();
    connecter->Stop();
  }
  TerminateModule(L"Wirespan.dll");
  return result;
}
