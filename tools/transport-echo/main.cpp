// transport-echo: an echo server and a load client over the transport
// module, loaded by file name from this program's folder.
//
//   transport-echo serve <port> [seconds]
//   transport-echo client <port> <requests> <size> <connections>
//   transport-echo selftest [requests] [size] [connections]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "shared/loader.h"
#include "tools/common/closedoutput.h"
#include "tools/transport-echo/echo.h"

namespace {

constexpr uint32_t kMaxRequests = 10000000;
constexpr uint32_t kMaxSize = 1048576 - 28;
constexpr uint32_t kMaxConnections = 1000;

int Usage() {
  std::fprintf(stderr,
               "usage: transport-echo serve <port> [seconds]\n"
               "       transport-echo client <port> <requests> <size> <connections>\n"
               "       transport-echo selftest [requests] [size] [connections]\n");
  return 2;
}

// A whole decimal number no larger than `max`.
bool Number(const char* text, uint32_t max, uint32_t* out) {
  // *out is written only on success, so an argument that is refused leaves the caller's default in
  // place.
  if (text == nullptr || *text == '\0') return false;
  uint64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    // Testing after each digit stops long input before v can overflow: with max 1000, "1001" fails
    // at its fourth digit, and so does "9999999".
    if (v > max) return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

// Returns 2 for a bad command line, before the module is loaded, 1 when something could not start
// or an answer was wrong, and 0 otherwise.
int main(int argc, char** argv) {
  tooloutput::IgnoreClosedPipes();
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  // These are also selftest's defaults: 1000 requests of 100 bytes over one connection, with port
  // 0 so that the system picks a free one.
  uint32_t port = 0, seconds = 0, requests = 1000, size = 100, connections = 1;
  if (mode == "serve") {
    if (argc < 3 || argc > 4 || !Number(argv[2], 65535, &port) || (argc == 4 && !Number(argv[3], 86400 * 365, &seconds)))
      return Usage();
  } else if (mode == "client") {
    // A client needs a definite port, so 0 is refused here, while serve accepts it as "any free
    // port".
    if (argc != 6 || !Number(argv[2], 65535, &port) || port == 0 || !Number(argv[3], kMaxRequests, &requests) ||
        !Number(argv[4], kMaxSize, &size) || !Number(argv[5], kMaxConnections, &connections) || connections == 0)
      return Usage();
  } else if (mode == "selftest") {
    // Each argument is checked only if present, so a missing one keeps its default. Sizes and
    // request counts may be 0, connections may not.
    if ((argc > 2 && !Number(argv[2], kMaxRequests, &requests)) || (argc > 3 && !Number(argv[3], kMaxSize, &size)) ||
        (argc > 4 && (!Number(argv[4], kMaxConnections, &connections) || connections == 0)) || argc > 5)
      return Usage();
  } else {
    return Usage();
  }

  const std::wstring folder = ThisModuleFolder();
  if (FAILED(LoadModuleAndInitialize(L"Wirespan.dll", folder.c_str()))) {
    std::fprintf(stderr, "transport-echo: the transport module could not be loaded\n");
    return 1;
  }
  // Starts as a failure, so the branches that only print an error need not set it.
  int result = 1;
  {
    // This block ends the connecter's life before TerminateModule, so its last reference is
    // released while the module is still up.
    CQKPtr<IConnecter> connecter;
    if (FAILED(CreateModuleInstance(L"Wirespan.dll", QKCLSID{"CConnecter!QKCLSID"}, IConnecter::Iid(),
                                    connecter.PutVoid())) ||
        FAILED(connecter->Start(1))) {
      std::fprintf(stderr, "transport-echo: no connecter\n");
    } else if (mode == "client") {
      result = RunEchoClient(connecter.Get(), static_cast<uint16_t>(port), requests, size, connections);
    } else {
      // Declared after the connecter and so destroyed before it, as the server holds only a plain
      // pointer to it.
      CEchoServer server(connecter.Get());
      uint16_t bound = 0;
      if (FAILED(server.Start(static_cast<uint16_t>(port), &bound))) {
        std::fprintf(stderr, "transport-echo: cannot listen on port %u\n", port);
      } else if (mode == "serve") {
        std::printf("transport-echo: serving on 127.0.0.1:%u\n", bound);
        // Flushed now, so a program reading through a pipe gets the port before the serving loop
        // ends.
        std::fflush(stdout);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // The loop only keeps the process alive while the transport's callbacks answer requests;
        // with seconds at 0 it never ends.
        while (seconds == 0 || std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::printf("transport-echo: %llu answered\n", static_cast<unsigned long long>(server.Answered()));
        result = 0;
      } else {
        // Both ends run in this process over the same connecter, with the client using the port
        // that Start() reported.
        result = RunEchoClient(connecter.Get(), bound, requests, size, connections);
        std::printf("transport-echo: %llu answered\n", static_cast<unsigned long long>(server.Answered()));
      }
      // Also reached when Start() failed, where it finds nothing to stop. Listening ends before
      // the connecter itself is stopped below.
      server.Stop();
    }
    // The connecter is null if it could not be created, but it exists if only its Start(1) failed,
    // so the pointer decides.
    if (connecter) connecter->Stop();
  }
  TerminateModule(L"Wirespan.dll");
  return result;
}
