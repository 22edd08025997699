// answerpeer_memory: the memory of a source peer (the demo's answering peer)
// over many short connections. One process: the peer listens on loopback
// through the real factory and transport modules, and a client in the same
// process opens connections to it, 50 at a time, waits until each is
// connected and closes them. The resident set is read after a warm-up and
// again after every further block of connections, with the connections the
// peer still holds.
//
//   answerpeer_memory [connections]     (default 30000)
//
// A peer that drops its closed connections stays flat; one that keeps them
// grows by what each costs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/winsock.h"
#include "shared/loader.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "tools/demo/play/sourcepeer.h"

namespace {

constexpr int kBatch = 50;
constexpr int kWarmUp = 1000;

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Waits (bounded) until `done` holds.
template <class Done>
bool Within(int ms, Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// `count` short connections to `at`; false when one does not connect.
bool ShortConnections(IConnecter* connecter, const IpEndPoint& at, int count) {
  for (int done = 0; done < count; done += kBatch) {
    std::vector<CQKPtr<IComm>> comms(static_cast<size_t>(std::min(kBatch, count - done)));
    for (auto& comm : comms)
      if (FAILED(connecter->Connect(at, nullptr, comm.Put(), 1, 1))) return false;
    const bool up = Within(30000, [&] {
      for (auto& comm : comms)
        if (!comm->IsConnected()) return false;
      return true;
    });
    for (auto& comm : comms) comm->Close();
    if (!up) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::atoi(argv[1]) : 30000;
  if (total <= 0) {
    std::fprintf(stderr, "usage: answerpeer_memory [connections]\n");
    return 2;
  }
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  SetKernelModuleFolder(ThisModuleFolder());
  if (FAILED(StartFabrion())) {
    std::fprintf(stderr, "the factory module does not start\n");
    return 1;
  }
  int result = 0;
  {
    CQKPtr<IConnecter> connecter = GetConnecter();
    CQKPtr<CSourceOwner> owner = CreatePooled<CSourceOwner>();
    CQKPtr<CSourcePeer> peer = CreatePooled<CSourcePeer>();
    if (!connecter || FAILED(peer->Open(connecter.Get(), owner.Get()))) {
      std::fprintf(stderr, "the peer cannot listen on loopback\n");
      result = 1;
    } else {
      const IpEndPoint at{0x7F000001u, peer->Port()};
      const auto settle = [&] { Within(10000, [&] { return peer->Held() == 0; }); };
      if (!ShortConnections(connecter.Get(), at, kWarmUp)) result = 1;
      settle();
      const long before = ResidentKiB();
      std::printf("after %d warm-up connections: RSS %ld KiB, %zu held\n", kWarmUp, before, peer->Held());
      const int step = total >= 10 ? total / 5 : total;
      for (int done = 0; result == 0 && done < total; done += step) {
        if (!ShortConnections(connecter.Get(), at, std::min(step, total - done))) result = 1;
        settle();
        std::printf("after %d: RSS %ld KiB, %zu held\n", std::min(done + step, total), ResidentKiB(),
                    peer->Held());
      }
      const long after = ResidentKiB();
      std::printf("%d short connections: RSS %ld -> %ld KiB (%+.1f bytes a connection)\n", total, before, after,
                  1024.0 * static_cast<double>(after - before) / total);
      peer->Close();
    }
  }
  StopFabrion();
  WSACleanup();
  return result;
}
