#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/win32/tick.h"
#include "platform/wmf/asfobjects.h"
#include "platform/wmf/tests/asfbytes.h"
#include "platform/wmf/tests/readerhelpers.h"
#include "platform/wmf/tests/sinkhelpers.h"
#include "platform/wmf/tests/teststreams.h"
#include "shared/pooled.h"
#include "stravon/core/testing/kernparameters_testing.h"
#include "stravon/session/media/mediaplayerserver.h"
#include "stravon/session/media/tests/asffixture.h"
#include "stravon/session/media/tests/fakeplaychannel.h"
#include "testing/canconnect.h"
#include "testing/waitfor.h"

namespace mediatest {
namespace {

constexpr int kTimeoutMs = 20000;
constexpr uint32_t kFirstId = 1000;

bool WaitFor(const std::function<bool()>& done) { return ::WaitFor(done, kTimeoutMs, 2); }

std::string BodyOf(const std::string& response) {
  const size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// True once an ASF body holds more than its header: the Header Object (its
// size at offset 16) and the Data Object's 50-byte start.
bool HasDataPacket(const std::string& body) {
  if (body.size() < wmf::asf::kObjectHeadSize) return false;
  const uint64_t headerSize =
      wmf::asf::Le64(reinterpret_cast<const uint8_t*>(body.data()) + wmf::asf::kObjectSizeAt);
  return headerSize < body.size() && body.size() - headerSize > wmf::asf::kDataHeadSize;
}


class MediaPlayerServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetKernParametersForTest();
    // A short fixture is ready after a few packages.
    ASSERT_TRUE(SetKernParameterForTest("adv_params.WmvStream_Min_Total_PackageCount", 4));
    ASSERT_TRUE(SetKernParameterForTest("adv_params.WmvStream_Min_More_PackageCount", 2));
    channel_ = MakeFakePlayChannel();
  }
  void TearDown() override {
    if (server_) server_->Stop();
    server_ = nullptr;
    channel_->ClearSinks();
    EXPECT_TRUE(WaitFor([] { return NetMMSBuilder::RunningThreads() == 0; }));
    platform::testclock::Thaw();
  }
  void MakeServer(IPlayChannel* channel) {
    IMediaPlayerServer* s = nullptr;
    ASSERT_EQ(S_OK, CreateMediaPlayerServer(channel, &s));
    server_ = CQKPtr<IMediaPlayerServer>::Adopt(s);
  }
  uint16_t WaitPort() {
    IpEndPoint ep{};
    WaitFor([&] { return server_->GetEndPoint(&ep) == S_OK && ep.port != 0; });
    return ep.port;
  }
  // The URL the server hands its player, once it listens; empty if never.
  std::wstring WaitUrl() {
    CQKPtr<IPlayerUrl> own = server_.Query<IPlayerUrl>();
    if (!own) return std::wstring();
    std::wstring url;
    WaitFor([&] {
      wchar_t text[IPlayerUrl::kMaxChars] = {};
      uint32_t length = IPlayerUrl::kMaxChars;
      if (own->GetPlayerUrl(text, &length) != S_OK) return false;
      url = text;
      return true;
    });
    return url;
  }
  // The request a player sends for the server's URL.
  std::string RequestFor(uint16_t port) {
    const std::wstring url = WaitUrl();
    const std::wstring prefix = L"http://127.0.0.1:" + std::to_wstring(port);
    const std::string path = url.rfind(prefix, 0) == 0 ? std::string(url.begin() + prefix.size(), url.end()) : "/";
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  }
  void Feed(const AsfParts& parts, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) channel_->FeedPackage(kFirstId + static_cast<uint32_t>(i), parts.packages[i]);
  }

  CQKPtr<CFakePlayChannel> channel_;
  CQKPtr<IMediaPlayerServer> server_;
};

TEST_F(MediaPlayerServerTest, CallsInTheWrongStateAreRefused) {
  MakeServer(nullptr);
  IpEndPoint ep{0, 0};
  bool played = true;
  EXPECT_EQ(E_UNEXPECTED, server_->Start(&ep));
  EXPECT_EQ(E_UNEXPECTED, server_->GetEndPoint(&ep));
  EXPECT_EQ(E_UNEXPECTED, server_->IsPlayed(&played));
  EXPECT_EQ(S_OK, server_->Stop());
  IQKUnknown* unk = nullptr;
  ASSERT_EQ(S_OK, server_->QueryInterface(IQKUnknown::Iid(), reinterpret_cast<void**>(&unk)));
  unk->Release();
  void* other = nullptr;
  EXPECT_EQ(E_NOINTERFACE, server_->QueryInterface(ISampleSink::Iid(), &other));

  MakeServer(channel_.Get());
  ASSERT_EQ(S_OK, server_->Start(&ep));
  EXPECT_EQ(E_UNEXPECTED, server_->Start(&ep));
  ASSERT_EQ(S_OK, server_->IsPlayed(&played));
  EXPECT_FALSE(played);
  EXPECT_EQ(S_OK, server_->Stop());
  EXPECT_EQ(S_OK, server_->Stop());
  EXPECT_EQ(E_UNEXPECTED, server_->GetEndPoint(&ep));
  EXPECT_TRUE(WaitFor([] { return NetMMSBuilder::RunningThreads() == 0; }));
}

TEST_F(MediaPlayerServerTest, ARefusedSinkStopsTheBuilder) {
  channel_->FailAddSampleSink(E_ACCESSDENIED);
  MakeServer(channel_.Get());
  IpEndPoint ep{0, 0};
  EXPECT_EQ(E_ACCESSDENIED, server_->Start(&ep));
  EXPECT_EQ(E_UNEXPECTED, server_->GetEndPoint(&ep));
  EXPECT_TRUE(WaitFor([] { return NetMMSBuilder::RunningThreads() == 0; }));
  channel_->FailAddSampleSink(S_OK);
  EXPECT_EQ(S_OK, server_->Start(&ep));  // may be started again
}

TEST_F(MediaPlayerServerTest, PortZeroBecomesTheChosenPort) {
  MakeServer(channel_.Get());
  IpEndPoint ep{0, 0};
  ASSERT_EQ(S_OK, server_->Start(&ep));
  IpEndPoint now{};
  ASSERT_EQ(S_OK, server_->GetEndPoint(&now));
  EXPECT_EQ(0x7F000001u, now.address);
  const uint16_t port = WaitPort();
  ASSERT_NE(0, port);
  EXPECT_TRUE(CanConnect(port));
  server_->Stop();
  EXPECT_TRUE(WaitFor([] { return NetMMSBuilder::RunningThreads() == 0; }));
  EXPECT_FALSE(CanConnect(port));
  // Restarted on the port it had.
  ep.port = port;
  ASSERT_EQ(S_OK, server_->Start(&ep));
  ASSERT_EQ(S_OK, server_->GetEndPoint(&now));
  EXPECT_EQ(port, now.port);
  EXPECT_TRUE(WaitFor([&] { return CanConnect(port); }));
}

// The URL handed to the player carries a path made for this start; the
// port's root and the path of an earlier start are not served.
TEST_F(MediaPlayerServerTest, ThePlayersUrlIsNewForEachStart) {
  MakeServer(channel_.Get());
  CQKPtr<IPlayerUrl> own = server_.Query<IPlayerUrl>();
  ASSERT_TRUE(own);
  uint32_t length = IPlayerUrl::kMaxChars;
  wchar_t text[IPlayerUrl::kMaxChars] = {};
  EXPECT_EQ(E_UNEXPECTED, own->GetPlayerUrl(text, &length));
  EXPECT_EQ(E_INVALIDARG, own->GetPlayerUrl(text, nullptr));
  IpEndPoint ep{0, 0};
  ASSERT_EQ(S_OK, server_->Start(&ep));
  const uint16_t port = WaitPort();
  ASSERT_NE(0, port);
  const std::wstring first = WaitUrl();
  const std::wstring prefix = L"http://127.0.0.1:" + std::to_wstring(port) + L"/";
  ASSERT_EQ(0u, first.rfind(prefix, 0)) << std::string(first.begin(), first.end());
  EXPECT_EQ(prefix.size() + 32, first.size());
  // The length alone, and a buffer too small.
  length = 0;
  EXPECT_EQ(S_OK, own->GetPlayerUrl(nullptr, &length));
  EXPECT_EQ(first.size() + 1, length);
  length = static_cast<uint32_t>(first.size());
  EXPECT_EQ(E_INVALIDARG, own->GetPlayerUrl(text, &length));
  EXPECT_EQ(first.size() + 1, length);

  const std::string firstRequest = RequestFor(port);
  const struct {
    std::string request;
    const char* status;
  } cases[] = {
      {firstRequest, "HTTP/1.0 200 "},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n", "HTTP/1.0 404 "},
  };
  for (const auto& c : cases) {
    wmftest::LoopbackClient client(port);
    ASSERT_TRUE(client.Send(c.request));
    client.ReadAtLeast(17, kTimeoutMs);
    EXPECT_EQ(0u, client.Received().rfind(c.status, 0)) << c.request;
  }

  ASSERT_EQ(S_OK, server_->Stop());
  ASSERT_TRUE(WaitFor([] { return NetMMSBuilder::RunningThreads() == 0; }));
  ep.port = port;
  ASSERT_EQ(S_OK, server_->Start(&ep));
  ASSERT_EQ(port, WaitPort());
  const std::wstring second = WaitUrl();
  EXPECT_EQ(first.size(), second.size());
  EXPECT_NE(first, second);
  wmftest::LoopbackClient stale(port);
  ASSERT_TRUE(WaitFor([&] { return CanConnect(port); }));
  ASSERT_TRUE(stale.Send(firstRequest));
  EXPECT_TRUE(stale.ReadToClose(kTimeoutMs));
  EXPECT_EQ(0u, stale.Received().rfind("HTTP/1.0 404 ", 0)) << stale.Received();
}

// Played: enough samples written and the delay passed since the first one.
TEST_F(MediaPlayerServerTest, PlayedNeedsCountAndDelay) {
  AsfParts parts;
  ASSERT_TRUE(MakeAsfParts(&parts));
  platform::testclock::Freeze();
  CQKPtr<CWmvStreamProvider> provider;
  ASSERT_EQ(S_OK, CreateWmvStreamProvider(channel_.Get(), &provider));
  ASSERT_EQ(S_OK, channel_->AddSampleSink(provider.Get()));
  CQKPtr<NetMMSBuilder> builder = CreatePooled<NetMMSBuilder>();
  ASSERT_TRUE(builder->Start(0));
  EXPECT_FALSE(builder->Start(0));
  builder->SetProvider(provider.Get());
  channel_->FeedHeader(parts.header);
  Feed(parts, 0, parts.packages.size());
  // The copying stalls at the end of what arrived.
  uint64_t written = 0;
  ASSERT_TRUE(WaitFor([&] {
    const uint64_t before = builder->WrittenCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    written = builder->WrittenCount();
    return written >= 12 && written == before;
  }));
  ASSERT_TRUE(SetKernParameterForTest("adv_params.LocalPlayerServer_PackageCount_Played",
                                      static_cast<int64_t>(written) + 1));
  platform::testclock::Advance(100000);
  EXPECT_FALSE(builder->IsPlayed());  // one sample short, whatever the time
  ASSERT_TRUE(SetKernParameterForTest("adv_params.LocalPlayerServer_PackageCount_Played", 10));
  EXPECT_TRUE(builder->IsPlayed());
  builder->Stop();
  builder->SetProvider(nullptr);
  provider->Detach();
  ASSERT_TRUE(WaitFor([] { return NetMMSBuilder::RunningThreads() == 0; }));
  EXPECT_FALSE(builder->IsPlayed());  // the thread's counts were reset

  // Again from the start with the clock frozen: not before 2000 ms.
  CQKPtr<CWmvStreamProvider> second;
  ASSERT_EQ(S_OK, CreateWmvStreamProvider(channel_.Get(), &second));
  ASSERT_EQ(S_OK, channel_->AddSampleSink(second.Get()));
  ASSERT_TRUE(builder->Start(0));
  builder->SetProvider(second.Get());
  channel_->FeedHeader(parts.header);
  Feed(parts, 0, parts.packages.size());
  ASSERT_TRUE(WaitFor([&] { return builder->WrittenCount() >= 12; }));
  EXPECT_FALSE(builder->IsPlayed());
  platform::testclock::Advance(1999);
  EXPECT_FALSE(builder->IsPlayed());
  platform::testclock::Advance(1);
  EXPECT_TRUE(builder->IsPlayed());
  ASSERT_TRUE(SetKernParameterForTest("adv_params.LocalPlayerServer_PackageCount_Played", 1000000));
  EXPECT_FALSE(builder->IsPlayed());
  builder->Stop();
  builder->SetProvider(nullptr);
  second->Detach();
}

// A set-up that fails is tried again after the pause on the process tick,
// from the start of the stream; a header that arrives meanwhile can still be
// played. After the last attempt fails the builder gives up with that
// failure, copies nothing, and the server's IsPlayed reports it.
TEST_F(MediaPlayerServerTest, AFailedSetUpIsRetriedThenReported) {
  AsfParts parts;
  ASSERT_TRUE(MakeAsfParts(&parts));
  const std::vector<uint8_t> broken = wmftest::AsfWithoutStreams(parts.header);
  ASSERT_NE(broken, parts.header);
  platform::testclock::Freeze();
  CQKPtr<CWmvStreamProvider> provider;
  ASSERT_EQ(S_OK, CreateWmvStreamProvider(channel_.Get(), &provider));
  ASSERT_EQ(S_OK, channel_->AddSampleSink(provider.Get()));
  CQKPtr<NetMMSBuilder> builder = CreatePooled<NetMMSBuilder>();
  ASSERT_TRUE(builder->Start(0));
  builder->SetProvider(provider.Get());

  // A header the runtime cannot open, then one it can.
  channel_->FeedHeader(broken);
  Feed(parts, 0, parts.packages.size());
  ASSERT_TRUE(WaitFor([&] { return builder->SetUpFailures() == 1; }));
  EXPECT_EQ(S_OK, builder->SetUpResult());
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * NetMMSBuilder::kWaitReadyMs));
  EXPECT_EQ(1u, builder->SetUpFailures());  // the pause runs on the frozen clock
  channel_->FeedHeader(parts.header);
  Feed(parts, 0, parts.packages.size());
  platform::testclock::Advance(NetMMSBuilder::kSetUpPauseMs);
  ASSERT_TRUE(WaitFor([&] { return builder->WrittenCount() >= 12; }));
  EXPECT_EQ(1u, builder->SetUpFailures());
  EXPECT_EQ(S_OK, builder->SetUpResult());
  builder->Stop();
  builder->SetProvider(nullptr);
  provider->Detach();
  ASSERT_TRUE(WaitFor([] { return NetMMSBuilder::RunningThreads() == 0; }));
  EXPECT_EQ(0u, builder->SetUpFailures());  // counted per run

  // A header that stays broken: each retry waits for the whole pause, and
  // the last failure is the answer.
  CQKPtr<CWmvStreamProvider> second;
  ASSERT_EQ(S_OK, CreateWmvStreamProvider(channel_.Get(), &second));
  ASSERT_EQ(S_OK, channel_->AddSampleSink(second.Get()));
  ASSERT_TRUE(builder->Start(0));
  builder->SetProvider(second.Get());
  channel_->FeedHeader(broken);
  Feed(parts, 0, parts.packages.size());
  for (uint32_t attempt = 2; attempt <= NetMMSBuilder::kSetUpAttempts; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(WaitFor([&] { return builder->SetUpFailures() == attempt - 1; }));
    platform::testclock::Advance(NetMMSBuilder::kSetUpPauseMs - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * NetMMSBuilder::kWaitReadyMs));
    EXPECT_EQ(attempt - 1, builder->SetUpFailures());
    EXPECT_EQ(S_OK, builder->SetUpResult());
    platform::testclock::Advance(1);
  }
  ASSERT_TRUE(WaitFor([&] { return FAILED(builder->SetUpResult()); }));
  EXPECT_EQ(NS_E_INVALID_DATA, builder->SetUpResult());
  EXPECT_EQ(NetMMSBuilder::kSetUpAttempts, builder->SetUpFailures());
  platform::testclock::Advance(10 * NetMMSBuilder::kSetUpPauseMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * NetMMSBuilder::kWaitReadyMs));
  EXPECT_EQ(NetMMSBuilder::kSetUpAttempts, builder->SetUpFailures());  // given up
  EXPECT_EQ(0u, builder->WrittenCount());
  builder->Stop();
  builder->SetProvider(nullptr);
  second->Detach();
  ASSERT_TRUE(WaitFor([] { return NetMMSBuilder::RunningThreads() == 0; }));

  // The server answers IsPlayed with that failure.
  MakeServer(channel_.Get());
  IpEndPoint ep{0, 0};
  ASSERT_EQ(S_OK, server_->Start(&ep));
  channel_->FeedHeader(broken);
  Feed(parts, 0, parts.packages.size());
  bool played = true;
  HRESULT hr = S_OK;
  ASSERT_TRUE(WaitFor([&] {
    hr = server_->IsPlayed(&played);
    platform::testclock::Advance(NetMMSBuilder::kSetUpPauseMs);
    return FAILED(hr);
  }));
  EXPECT_EQ(NS_E_INVALID_DATA, hr);
  EXPECT_FALSE(played);
}

// A loopback port held by a listener of the test's own, as another program
// holding the player's fixed port would.
class TakenPort {
 public:
  TakenPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      Free();
    else
      port_ = ntohs(a.sin_port);
  }
  ~TakenPort() { Free(); }
  uint16_t Port() const { return port_; }
  void Free() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A network sink that cannot listen on its fixed port fails the set-up like
// a stream that cannot be opened: tried again after each pause on the
// process tick, then the failure is the server's answer to IsPlayed, so the
// play ends with an error instead of waiting for ever.
TEST_F(MediaPlayerServerTest, ATakenPortFailsTheSetUp) {
  TakenPort taken;
  ASSERT_NE(0, taken.Port());
  platform::testclock::Freeze();
  MakeServer(channel_.Get());
  IpEndPoint ep{0, taken.Port()};
  ASSERT_EQ(S_OK, server_->Start(&ep));
  bool played = true;
  HRESULT hr = S_OK;
  uint32_t polls = 0;
  ASSERT_TRUE(WaitFor([&] {
    hr = server_->IsPlayed(&played);
    platform::testclock::Advance(NetMMSBuilder::kSetUpPauseMs);
    ++polls;
    return FAILED(hr);
  }));
  EXPECT_EQ(HRESULT_WSAEADDRINUSE, hr);
  EXPECT_FALSE(played);
  EXPECT_GE(polls, NetMMSBuilder::kSetUpAttempts - 1);  // each retry waited for a pause
  server_->Stop();
  ASSERT_TRUE(WaitFor([] { return NetMMSBuilder::RunningThreads() == 0; }));

  // A port that is freed during the pause is taken by the next attempt.
  TakenPort second;
  ASSERT_NE(0, second.Port());
  CQKPtr<NetMMSBuilder> builder = CreatePooled<NetMMSBuilder>();
  ASSERT_TRUE(builder->Start(second.Port()));
  ASSERT_TRUE(WaitFor([&] { return builder->SetUpFailures() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * NetMMSBuilder::kWaitReadyMs));
  EXPECT_EQ(1u, builder->SetUpFailures());  // the pause runs on the frozen clock
  EXPECT_EQ(S_OK, builder->SetUpResult());
  second.Free();
  platform::testclock::Advance(NetMMSBuilder::kSetUpPauseMs);
  EXPECT_TRUE(WaitFor([&] { return CanConnect(second.Port()); }));
  EXPECT_EQ(second.Port(), builder->GetPort());
  EXPECT_EQ(1u, builder->SetUpFailures());
  EXPECT_EQ(S_OK, builder->SetUpResult());
  builder->Stop();
  ASSERT_TRUE(WaitFor([] { return NetMMSBuilder::RunningThreads() == 0; }));
}

// Samples handed to the play channel's sinks come out of the loopback port:
// a client there from the start gets the stream from its first video key
// frame on (the first copied sample at time 0), a late one the header first
// and then the packets from the latest key frame; ffprobe reads both and
// meets a key frame first. Stop ends the thread and closes the port.
TEST_F(MediaPlayerServerTest, ServesTheChannelOnTheLoopbackPort) {
  AsfParts parts;
  wmftest::MediaSpec spec;
  spec.seconds = 10.0;
  ASSERT_TRUE(MakeAsfParts(&parts, spec));
  const size_t n = parts.packages.size();
  const size_t from = n / 3;
  ASSERT_GE(n - from, 12u);

  ASSERT_TRUE(SetKernParameterForTest("adv_params.LocalPlayerServer_Delay_Played", -1));
  MakeServer(channel_.Get());
  IpEndPoint ep{0, 0};
  ASSERT_EQ(S_OK, server_->Start(&ep));
  const uint16_t port = WaitPort();
  ASSERT_NE(0, port);

  wmftest::LoopbackClient early(port);
  ASSERT_TRUE(early.Connected());
  ASSERT_TRUE(early.Send(RequestFor(port)));
  channel_->FeedHeader(parts.header);
  Feed(parts, from, from + (n - from) / 2);
  bool played = false;
  ASSERT_TRUE(WaitFor([&] { return server_->IsPlayed(&played) == S_OK && played; }));
  // "Played" counts samples handed to the writer, which sends a data packet
  // only once one is full: the late client must join after the early one
  // has been sent data, or both get the same bytes.
  ASSERT_TRUE(WaitFor([&] {
    early.ReadAtLeast(1u << 30, 20);
    return HasDataPacket(BodyOf(early.Received()));
  }));

  wmftest::LoopbackClient late(port);
  ASSERT_TRUE(late.Connected());
  ASSERT_TRUE(late.Send(RequestFor(port)));
  ASSERT_GT(late.ReadAtLeast(200, kTimeoutMs), 100u);
  Feed(parts, from + (n - from) / 2, n);
  // Give the copying time to reach the end of what arrived, then stop.
  ASSERT_TRUE(WaitFor([&] {
    const size_t before = late.ReadAtLeast(1u << 30, 300);
    return late.ReadAtLeast(1u << 30, 300) == before;
  }));
  ASSERT_EQ(S_OK, server_->Stop());
  ASSERT_TRUE(WaitFor([] { return NetMMSBuilder::RunningThreads() == 0; }));
  EXPECT_FALSE(CanConnect(port));
  ASSERT_TRUE(early.ReadToClose(kTimeoutMs));
  ASSERT_TRUE(late.ReadToClose(kTimeoutMs));

  wmftest::TempDir dir;
  const std::string earlyBody = BodyOf(early.Received());
  const std::string lateBody = BodyOf(late.Received());
  ASSERT_GT(lateBody.size(), 16u);
  EXPECT_EQ(0, std::memcmp(lateBody.data(), wmf::asf::kHeaderObject, 16));
  ASSERT_GT(earlyBody.size(), lateBody.size());
  for (const auto& [name, body] : {std::pair{"early", earlyBody}, std::pair{"late", lateBody}}) {
    const std::string path = dir.Path() + "/" + name + ".asf";
    wmftest::WriteFileBytes(path, std::vector<uint8_t>(body.begin(), body.end()));
    const wmftest::ProcessResult r = wmftest::RunProcess(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path}, kTimeoutMs);
    EXPECT_EQ(0, r.exitCode) << name;
    EXPECT_EQ("wmv2\nwmav2\n", r.out) << name;
  }

  // Times: the cut starts well after 0, the served stream at 0 like the file.
  std::vector<uint8_t> cut = parts.header;
  for (size_t i = from; i < n; ++i) cut.insert(cut.end(), parts.packages[i].begin(), parts.packages[i].end());
  CComPtr<IWMSyncReader> reader = wmftest::MakeReader();
  wmftest::CMemoryStream* mem = wmftest::CMemoryStream::Create(cut);
  ASSERT_EQ(S_OK, reader->OpenStream(mem));
  mem->Release();
  const auto cutSamples = wmftest::ReadAll(reader.Get());
  ASSERT_FALSE(cutSamples.empty());
  const QWORD firstCut = cutSamples.front().time;
  ASSERT_GT(firstCut, 10000000u);  // over a second
  const std::string earlyPath = dir.Path() + "/early.asf";
  auto minPts = [](const std::vector<wmftest::ProbePacket>& packets) {
    int64_t m = INT64_MAX;
    for (const auto& p : packets) m = std::min(m, p.ptsMs);
    return m;
  };
  const auto served = wmftest::ProbePackets(earlyPath);
  wmftest::WriteFileBytes(dir.Path() + "/whole.asf", parts.file);
  const auto whole = wmftest::ProbePackets(dir.Path() + "/whole.asf");
  ASSERT_FALSE(served.empty());
  ASSERT_FALSE(whole.empty());
  // The cut began inside a group of pictures: what came before its first key
  // frame is not served.
  QWORD firstKey = 0;
  for (const auto& sample : cutSamples) {
    if (sample.stream == 1 && (sample.flags & WM_SF_CLEANPOINT)) {
      firstKey = sample.time;
      break;
    }
  }
  ASSERT_GT(firstKey, firstCut);
  const int64_t keyAfterMs = static_cast<int64_t>((firstKey - firstCut) / 10000);
  EXPECT_GE(minPts(served), minPts(whole) - 100);
  EXPECT_LE(minPts(served), minPts(whole) + keyAfterMs + 100);
  // Each served stream begins with the data packet where a video key frame
  // starts, and the video before the key frame in that packet is hidden: the
  // first video frame a player meets is the key frame.
  for (const std::string& file : {earlyPath, dir.Path() + "/late.asf"}) {
    const wmftest::ProcessResult r = wmftest::RunProcess(
        {"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pos,flags", "-of", "csv=p=0", file},
        kTimeoutMs);
    ASSERT_EQ(0, r.exitCode) << file;
    std::vector<std::pair<std::string, bool>> packets;  // position, key
    for (size_t at = 0; at < r.out.size();) {
      const size_t end = std::min(r.out.find('\n', at), r.out.size());
      const std::string line = r.out.substr(at, end - at);
      const size_t comma = line.find(',');
      if (comma != std::string::npos) packets.emplace_back(line.substr(0, comma), line[comma + 1] == 'K');
      at = end + 1;
    }
    size_t key = 0;
    while (key < packets.size() && !packets[key].second) ++key;
    ASSERT_LT(key, packets.size()) << file;
    EXPECT_EQ(0u, key) << file;
  }
  int64_t maxServed = 0;
  for (const auto& p : served) maxServed = std::max(maxServed, p.ptsMs);
  const int64_t spanCut = static_cast<int64_t>((cutSamples.back().time - firstCut) / 10000);
  // Later samples keep their distance to the first; the last few stay with
  // the reader until more data arrives.
  EXPECT_LE(maxServed - minPts(served), spanCut + 50);
  EXPECT_GE(maxServed - minPts(served), spanCut - 1000 - keyAfterMs);
}

}  // namespace
}  // namespace mediatest
