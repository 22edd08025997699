// request-tool: one request through the proxy/stub module (Plexor), which it
// binds by file name from its own folder.
//
//   request-tool serve <port> [seconds]        a stub answering with the body
//   request-tool send <address> <port> <code> <text> [timeout-ms]
//   request-tool selftest                      both ends in one process
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/win32/text.h"
#include "shared/endpoint.h"
#include "shared/iplexor.h"
#include "shared/loader.h"
#include "shared/pooled.h"
#include "tools/common/closedoutput.h"
#include "tools/request-tool/echohost.h"

namespace {

const wchar_t kPlexor[] = L"Plexor.dll";
constexpr uint32_t kMaxText = 65536;
constexpr uint32_t kDefaultTimeoutMs = 5000;
constexpr uint32_t kMaxTimeoutMs = 600000;

int Usage() {
  std::fprintf(stderr,
               "usage: request-tool serve <port> [seconds]\n"
               "       request-tool send <address> <port> <code> <text> [timeout-ms]\n"
               "       request-tool selftest\n");
  return 2;
}

// A whole decimal number no larger than `max`.
bool Number(const char* text, uint32_t max, uint32_t* out) {
  // *out is written only on success, so a caller's default survives a refused text.
  if (text == nullptr || *text == '\0') return false;
  uint64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    // Checked after each digit, v stays at or below max * 10 + 9 and cannot overflow 64 bits. With
    // max 65535, "65536" fails at its last digit, while "0007" gives 7.
    if (v > max) return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

template <class I>
CQKPtr<I> Make(const char* clsid) {
  CQKPtr<I> out;
  // Cleared on failure, so callers need to test only the pointer.
  if (FAILED(CreateModuleInstance(kPlexor, QKCLSID{clsid}, I::Iid(), out.PutVoid()))) out = nullptr;
  return out;
}

// A null message, a failed builder and an empty body all give an empty string. The bytes are
// copied by length, so zeros inside the body are kept.
std::string BodyOf(IMessage* msg) {
  CQKPtr<IBufferBuilder> b;
  if (msg == nullptr || FAILED(msg->GetBufferBuilder(b.Put())) || b->GetSize() == 0) return {};
  return std::string(reinterpret_cast<const char*>(b->GetData()), b->GetSize());
}

void PrintProperties(const char* title, IStringDictionary* flat) {
  std::printf("%s\n", title);
  for (int32_t i = 0; flat != nullptr && i < flat->GetCount(); ++i) {
    std::printf("  %s = %s\n", platform::WideToUtf8(flat->GetKey(i)).c_str(),
                platform::WideToUtf8(flat->GetValue(i)).c_str());
  }
}

// A stub on `port` (0: any) with the echo host; null when it cannot listen.
struct Server {
  CQKPtr<ICommonProxy> maker;  // makes the replies' messages
  CQKPtr<CEchoHost> host;
  CQKPtr<ICommonStub> stub;

  // The maker is never opened or given an end point, since the host uses it only to make messages.
  // A false return can leave some members set, so callers run Close() in that case too.
  bool Open(uint32_t address, uint16_t port) {
    maker = Make<ICommonProxy>("CCommonProxy!QKCLSID");
    stub = Make<ICommonStub>("CCommonStub!QKCLSID");
    if (!maker || !stub) return false;
    CQKPtr<IAsyncAccess> access;
    if (FAILED(maker->GetAccess(access.Put()))) return false;
    host = CreatePooled<CEchoHost>(access.Get());
    const ModeEndPoint entry{EPM_TCP, address, port};
    // The entry and the host are set before Open(), so no request can arrive ahead of the host
    // that answers it.
    stub->SetEntry(&entry);
    stub->SetAccess(host.Get());
    return SUCCEEDED(stub->Open());
  }
  // The port really bound, needed when Open() was given 0. Call it only between a successful
  // Open() and Close(), as it uses the stub unchecked.
  uint16_t Port() {
    ModeEndPoint real = kNullModeEndPoint;
    stub->GetRealEntry(&real);
    return real.port;
  }
  // Also works after a failed Open(), when the stub may be null. The stub closes and gives up the
  // host before the references go, so it is no longer serving when the host and the maker are
  // released.
  void Close() {
    if (stub) {
      stub->Close();
      stub->SetAccess(nullptr);
    }
    stub = nullptr;
    host = nullptr;
    maker = nullptr;
  }
};

// Sends one request and prints the reply; 0 when a reply came.
int SendOne(uint32_t address, uint16_t port, uint16_t code, const std::string& text, uint32_t timeoutMs,
            std::string* replyBody) {
  CQKPtr<ICommonProxy> proxy = Make<ICommonProxy>("CCommonProxy!QKCLSID");
  CQKPtr<ISyncAccessCasing> casing = Make<ISyncAccessCasing>("CSyncAccessCasing!QKCLSID");
  if (!proxy || !casing) {
    std::fprintf(stderr, "request-tool: the module makes no proxy\n");
    return 1;
  }
  CQKPtr<IAsyncAccess> access;
  proxy->GetAccess(access.Put());
  // The same pair that CEchoHost::GetVersion reports at the other end.
  casing->SetVersion(kToolVersion, kToolMinVersion);
  casing->SetAsyncAccess(access.Get());
  const ModeEndPoint target{EPM_TCP, address, port};
  proxy->SetEndPoint(&target);
  int rc = 1;
  if (SUCCEEDED(proxy->Open())) {
    // The wait for the connection and the call below each get the full timeoutMs, so with 5000 the
    // function can take about 10 seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool ready = false;
    // The comma expression calls IsReady() on each pass and then tests the flag it filled. The
    // flag is tested before the clock, so even a timeout of 0 asks once.
    while (!(proxy->IsReady(&ready), ready) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    CQKPtr<IMessage> request, reply;
    // A connection not ready in time becomes a failed hr, which skips the request and ends in the
    // same "no reply" message as a failed call.
    HRESULT hr = ready ? casing->CreateMessage(request.Put()) : E_ACCESSDENIED;
    if (SUCCEEDED(hr)) {
      request->SetCode(code);
      CQKPtr<IBufferBuilder> body;
      request->GetBufferBuilder(body.Put());
      // From here hr carries the first failure past the remaining steps. The body must be complete
      // before Finalize(), and Finalize() must come before Call(). An empty text sends a message
      // with nothing appended.
      if (!text.empty() && body->Append(text.data(), static_cast<uint32_t>(text.size())) == nullptr) hr = E_FAIL;
      if (SUCCEEDED(hr)) hr = request->Finalize();
      if (SUCCEEDED(hr)) hr = casing->Call(request.Get(), timeoutMs, reply.Put());
    }
    if (SUCCEEDED(hr)) {
      *replyBody = BodyOf(reply.Get());
      std::printf("reply: %s\n", replyBody->c_str());
      rc = 0;
    } else {
      std::fprintf(stderr, "request-tool: no reply (0x%08X)\n", static_cast<unsigned>(hr));
    }
  }
  // Also reached when Open() failed. The casing lets go of the access before the proxy under it is
  // closed.
  casing->SetAsyncAccess(nullptr);
  proxy->Close();
  return rc;
}

int Serve(uint16_t port, uint32_t seconds) {
  Server server;
  if (!server.Open(0x7F000001u, port)) {
    std::fprintf(stderr, "request-tool: cannot listen on port %u\n", port);
    server.Close();
    return 1;
  }
  std::printf("serving on 127.0.0.1:%u\n", server.Port());
  // Flushed at once, so a program reading this output through a pipe learns the port while the
  // server is still running.
  std::fflush(stdout);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // This thread only waits; the stub brings requests to the host without it. The end time is
  // checked every 100 ms, so a run can last slightly longer than asked.
  while (seconds == 0 || std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Read before Close(), which drops the host and its count.
  std::printf("answered %llu requests\n", static_cast<unsigned long long>(server.host->Answered()));
  server.Close();
  return 0;
}

// Port 0 lets the system pick a free port, so the test does not collide with a running server;
// SendOne then gets the port from Port().
int SelfTest() {
  Server server;
  if (!server.Open(0x7F000001u, 0)) {
    std::fprintf(stderr, "request-tool: cannot listen\n");
    server.Close();
    return 1;
  }
  std::string reply;
  int rc = SendOne(0x7F000001u, server.Port(), 7, "selftest", 10000, &reply);
  // A reply alone is not enough: its body must equal the text sent.
  if (rc == 0 && reply != "selftest") rc = 1;
  CQKPtr<IStringDictionary> flat;
  // Taken before Close(), which releases the stub. A failure here prints nothing and leaves the
  // test's result as it is.
  if (SUCCEEDED(server.stub->GetFlatProperties(flat.Put()))) PrintProperties("stub:", flat.Get());
  server.Close();
  std::printf("selftest %s\n", rc == 0 ? "passed" : "failed");
  return rc;
}

}  // namespace

// Returns 2 for a bad command line, 1 for a failure and 0 for success. The arguments are checked
// before the module is loaded, so usage errors show even where it is absent.
int main(int argc, char** argv) {
  tooloutput::IgnoreClosedPipes();
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  uint32_t port = 0, seconds = 0, code = 0, timeout = kDefaultTimeoutMs, address = 0;
  std::string text;
  if (mode == "serve") {
    if (argc < 3 || argc > 4 || !Number(argv[2], 65535, &port) ||
        (argc == 4 && !Number(argv[3], 86400 * 365, &seconds)))
      return Usage();
  } else if (mode == "send") {
    if (argc < 6 || argc > 7) return Usage();
    address = ParseIpAddress(platform::Utf8ToWide(argv[2]).c_str());
    // Port 0 is refused here, though serve takes it as "any free port", because a client needs a
    // definite port to connect to.
    if (address == 0xFFFFFFFFu || !Number(argv[3], 65535, &port) || port == 0 || !Number(argv[4], 65535, &code) ||
        (argc == 7 && !Number(argv[6], kMaxTimeoutMs, &timeout)))
      return Usage();
    text = argv[5];
    if (text.size() > kMaxText) return Usage();
  } else if (mode != "selftest" || argc != 2) {
    return Usage();
  }

  if (FAILED(LoadModuleAndInitialize(kPlexor, nullptr))) {
    std::fprintf(stderr, "request-tool: cannot load the module\n");
    return 1;
  }
  int rc = 0;
  if (mode == "serve") {
    rc = Serve(static_cast<uint16_t>(port), seconds);
  } else if (mode == "send") {
    std::string reply;
    rc = SendOne(address, static_cast<uint16_t>(port), static_cast<uint16_t>(code), text, timeout, &reply);
  } else {
    rc = SelfTest();
  }
  // The module's objects are held by locals of Serve, SendOne and SelfTest, so they have been
  // released by the time the module is terminated.
  TerminateModule(kPlexor);
  return rc;
}
