#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>

#include "platform/win32/tick.h"
#include "platform/wmf/asflayout.h"
#include "platform/wmf/streamserver.h"
#include "platform/wmf/tests/sinkhelpers.h"
#include "platform/wmf/tests/testmedia.h"
#include "testing/waitfor.h"

namespace wmftest {
namespace {

constexpr int kTimeoutMs = 10000;
constexpr size_t kPacketSize = 3200;

DWORD ClientsOf(IWMWriterNetworkSink* sink) {
  CComPtr<IWMClientConnections> connections;
  if (FAILED(sink->QueryInterface(IID_IWMClientConnections, reinterpret_cast<void**>(connections.Receive()))))
    return 0xFFFFFFFFu;
  DWORD count = 0;
  connections->GetClientCount(&count);
  return count;
}

std::string UrlOf(IWMWriterNetworkSink* sink) {
  DWORD length = 0;
  if (FAILED(sink->GetHostURL(nullptr, &length)) || length == 0) return std::string();
  std::vector<WCHAR> url(length);
  if (FAILED(sink->GetHostURL(url.data(), &length))) return std::string();
  return std::string(url.data(), url.data() + length - 1);
}

std::string BodyOf(const std::string& response) {
  const size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

class NetworkSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(WMCreateWriterNetworkSink(sink_.Receive()), S_OK);
    DWORD port = 0;
    ASSERT_EQ(sink_->Open(&port), S_OK);
    ASSERT_NE(port, 0u);
    port_ = static_cast<uint16_t>(port);
    const std::string url = UrlOf(sink_.Get());
    const std::string prefix = "http://127.0.0.1:" + std::to_string(port_);
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    path_ = url.substr(prefix.size());
  }
  // A request for the stream as a media player sends it.
  std::string Get(const std::string& version = "1.1") const {
    return "GET " + path_ + " HTTP/" + version + "\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  }
  void LoadMedia() {
    const std::string path = GenerateAsf(dir_.Path());
    ASSERT_FALSE(path.empty()) << "ffmpeg could not generate the test media";
    ASSERT_TRUE(LoadSource(ReadFileBytes(path), &source_));
    recorder_.Attach(CRecordingSink::Create());
    writer_ = MakeWriter(source_.profile.Get(), {sink_.Get(), recorder_.Get()});
    ASSERT_TRUE(writer_);
    advanced_ = AdvancedOf(writer_.Get());
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + path_; }
  size_t CountOf(WORD stream) const {
    size_t n = 0;
    for (const Sample& s : source_.samples) n += s.stream == stream;
    return n;
  }

  CComPtr<IWMWriterNetworkSink> sink_;
  uint16_t port_ = 0;
  std::string path_;
  TempDir dir_;
  Source source_;
  CComPtr<CRecordingSink> recorder_;
  CComPtr<IWMWriter> writer_;
  CComPtr<IWMWriterAdvanced> advanced_;
};

TEST_F(NetworkSinkTest, PortZeroGivesAFreePortAndItsUrl) {
  DWORD length = 0;
  ASSERT_EQ(sink_->GetHostURL(nullptr, &length), S_OK);
  // The path is 128 random bits, new for each sink opened.
  EXPECT_TRUE(std::regex_match(path_, std::regex("/[0-9a-f]{32}"))) << path_;
  const std::wstring expected = L"http://127.0.0.1:" + std::to_wstring(port_) + std::wstring(path_.begin(), path_.end());
  EXPECT_EQ(length, expected.size() + 1);
  std::vector<WCHAR> url(length);
  DWORD small = length - 1;
  EXPECT_EQ(sink_->GetHostURL(url.data(), &small), ASF_E_BUFFERTOOSMALL);
  EXPECT_EQ(small, length);
  ASSERT_EQ(sink_->GetHostURL(url.data(), &length), S_OK);
  EXPECT_EQ(std::wstring(url.data()), expected);

  LoopbackClient client(port_);
  EXPECT_TRUE(client.Connected());

  // The port is taken now: a second sink cannot have it; a sink cannot open twice.
  CComPtr<IWMWriterNetworkSink> second;
  ASSERT_EQ(WMCreateWriterNetworkSink(second.Receive()), S_OK);
  DWORD same = port_;
  EXPECT_EQ(second->Open(&same), HRESULT_WSAEADDRINUSE);
  DWORD any = 0;
  EXPECT_EQ(sink_->Open(&any), NS_E_INVALID_REQUEST);
  DWORD tooLarge = 70000;
  EXPECT_EQ(second->Open(&tooLarge), E_INVALIDARG);

  EXPECT_EQ(sink_->Close(), S_OK);
  EXPECT_EQ(sink_->GetHostURL(nullptr, &length), NS_E_INVALID_REQUEST);
  // Closed, the port is free again for the asking.
  DWORD again = port_;
  EXPECT_EQ(second->Open(&again), S_OK);
  EXPECT_EQ(again, port_);
  const std::string secondUrl = UrlOf(second.Get());
  EXPECT_EQ(secondUrl.size(), Url().size());
  EXPECT_NE(secondUrl, Url());
  // And a sink opened again gets a new one.
  EXPECT_EQ(second->Close(), S_OK);
  EXPECT_EQ(second->Open(&again), S_OK);
  EXPECT_NE(UrlOf(second.Get()), secondUrl);
}

TEST_F(NetworkSinkTest, SettingsKeepTheirBounds) {
  DWORD count = 0;
  EXPECT_EQ(sink_->GetMaximumClients(&count), S_OK);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(sink_->SetMaximumClients(0), E_INVALIDARG);
  EXPECT_EQ(sink_->SetMaximumClients(65), E_INVALIDARG);
  EXPECT_EQ(sink_->SetMaximumClients(2), S_OK);
  EXPECT_EQ(sink_->GetMaximumClients(&count), S_OK);
  EXPECT_EQ(count, 2u);
  WMT_NET_PROTOCOL protocol{};
  EXPECT_EQ(sink_->GetNetworkProtocol(&protocol), S_OK);
  EXPECT_EQ(protocol, WMT_PROTOCOL_HTTP);
  EXPECT_EQ(sink_->SetNetworkProtocol(static_cast<WMT_NET_PROTOCOL>(1)), E_INVALIDARG);
  BOOL realTime = FALSE;
  EXPECT_EQ(sink_->IsRealTime(&realTime), S_OK);
  EXPECT_TRUE(realTime);
}

// A real client: ffprobe reads the served stream from its start to its end.
TEST_F(NetworkSinkTest, FfprobeReadsBothStreamsAndEverySample) {
  LoadMedia();
  RunningProcess probe = StartProcess({"ffprobe", "-v", "error", "-rw_timeout", "15000000", "-count_packets",
                                       "-show_entries", "stream=codec_name,nb_read_packets", "-of", "csv=p=0",
                                       Url()});
  ASSERT_GE(probe.pid, 0);
  const bool connected = WaitFor([&] { return ClientsOf(sink_.Get()) == 1; });
  if (connected) {
    ASSERT_EQ(writer_->BeginWriting(), S_OK);
    EXPECT_EQ(WriteSamples(advanced_.Get(), source_.samples, 0, source_.samples.size()), S_OK);
    EXPECT_EQ(writer_->EndWriting(), S_OK);
  }
  const ProcessResult r = WaitProcess(probe, 30000);
  ASSERT_TRUE(connected);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "wmv2," + std::to_string(CountOf(1)) + "\nwmav2," + std::to_string(CountOf(2)) + "\n");
}

// A client that comes late gets the header first, then the packets from the
// latest one that starts a video key frame on (kept for it), so its first
// picture is whole; what it gets is a stream a player reads.
TEST_F(NetworkSinkTest, ALateClientStartsWithTheHeaderAndAKeyFrame) {
  LoadMedia();
  ASSERT_EQ(writer_->BeginWriting(), S_OK);
  // Past half-way, in the middle of a group of pictures: the seventh
  // frame after a key frame (the test media has one every 15 frames).
  size_t half = source_.samples.size() / 2;
  for (int sinceKey = -1; half < source_.samples.size(); ++half) {
    const Sample& sample = source_.samples[half];
    if (sample.stream != 1) continue;
    if (sample.flags & WM_SF_CLEANPOINT) sinceKey = 0;
    else if (sinceKey >= 0 && ++sinceKey == 7) break;
  }
  ASSERT_LT(half, source_.samples.size());
  ASSERT_EQ(WriteSamples(advanced_.Get(), source_.samples, 0, half + 1), S_OK);
  const size_t unitsBefore = recorder_->Units().size();
  ASSERT_GT(unitsBefore, 0u);

  wmf::AsfLayout layout;
  const std::vector<uint8_t> header = recorder_->Header();
  ASSERT_TRUE(wmf::ReadAsfLayout(header.data(), header.size(), &layout));
  ASSERT_TRUE(layout.video.test(1));
  ASSERT_FALSE(layout.video.test(2));
  size_t start = unitsBefore;
  {
    const auto units = recorder_->Units();
    while (start > 0 && !wmf::StartsAsfKeyFrame(units[start - 1].data(), units[start - 1].size(), layout)) --start;
    ASSERT_GT(start, 0u);
    --start;
    ASSERT_LT(start + 1, unitsBefore) << "the client would join right at a key frame";
  }

  LoopbackClient client(port_);
  ASSERT_TRUE(client.Send("GET " + path_ + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                          "\r\nUser-Agent: test\r\n\r\n"));
  ASSERT_TRUE(WaitFor([&] { return ClientsOf(sink_.Get()) == 1; }));
  ASSERT_EQ(WriteSamples(advanced_.Get(), source_.samples, half + 1, source_.samples.size()), S_OK);
  ASSERT_EQ(writer_->EndWriting(), S_OK);
  ASSERT_TRUE(client.ReadToClose(kTimeoutMs));

  const std::string& response = client.Received();
  EXPECT_EQ(response.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_NE(response.find("Content-Type: video/x-ms-asf\r\n"), std::string::npos);
  const std::string body = BodyOf(response);
  const auto units = recorder_->Units();
  ASSERT_GE(body.size(), header.size());
  EXPECT_EQ(std::memcmp(body.data(), header.data(), header.size()), 0);
  const size_t units_sent = (body.size() - header.size()) / kPacketSize;
  EXPECT_EQ((body.size() - header.size()) % kPacketSize, 0u);
  EXPECT_EQ(units_sent, units.size() - start);
  // The first rebuilt without the video before its key frame, the rest as
  // they were written.
  std::vector<uint8_t> clean = units[start];
  EXPECT_GT(wmf::DropVideoBeforeKeyFrame(clean.data(), clean.size(), layout), 0u);
  // What came first is a sound packet whose video begins with the key frame:
  // nothing in it for a reader to drop.
  std::vector<uint8_t> served(body.begin() + static_cast<std::ptrdiff_t>(header.size()),
                              body.begin() + static_cast<std::ptrdiff_t>(header.size() + kPacketSize));
  EXPECT_TRUE(wmf::IsSoundAsfPacket(served.data(), served.size(), layout));
  EXPECT_TRUE(wmf::StartsAsfKeyFrame(served.data(), served.size(), layout));
  EXPECT_EQ(wmf::DropVideoBeforeKeyFrame(served.data(), served.size(), layout), 0u);
  for (size_t i = 0; i < units_sent && start + i < units.size(); ++i)
    EXPECT_EQ(std::memcmp(body.data() + header.size() + i * kPacketSize, i == 0 ? clean.data() : units[start + i].data(),
                          kPacketSize),
              0)
        << i;

  // A player reading it meets a key frame first.
  const std::string saved = dir_.Path() + "/late.asf";
  WriteFileBytes(saved, std::vector<uint8_t>(body.begin(), body.end()));
  const ProcessResult r = RunProcess(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", saved}, 20000);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "wmv2\nwmav2\n");
  const ProcessResult frames = RunProcess({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                           "packet=flags", "-of", "csv=p=0", saved},
                                          20000);
  EXPECT_EQ(frames.exitCode, 0);
  EXPECT_EQ(frames.out.rfind("K", 0), 0u) << frames.out.substr(0, 40);
  // And every frame decodes whole: no frame refers to a picture it lacks.
  const ProcessResult decoded =
      RunProcess({"sh", "-c", "ffmpeg -nostdin -v error -i '" + saved + "' -map 0:v -f null - 2>&1"}, 20000);
  EXPECT_EQ(decoded.exitCode, 0);
  EXPECT_EQ(decoded.out, "");
}

// Joined before the stream's first key frame (the channel began mid-way),
// a client gets the header and then nothing until a key frame comes.
TEST_F(NetworkSinkTest, AClientWaitsForTheFirstKeyFrame) {
  LoadMedia();
  size_t from = 0;
  while (from < source_.samples.size() &&
         !(source_.samples[from].stream == 1 && (source_.samples[from].flags & WM_SF_CLEANPOINT) == 0))
    ++from;
  ASSERT_LT(from, source_.samples.size());
  LoopbackClient client(port_);
  ASSERT_TRUE(client.Send(Get()));
  ASSERT_TRUE(WaitFor([&] { return ClientsOf(sink_.Get()) == 1; }));
  ASSERT_EQ(writer_->BeginWriting(), S_OK);
  ASSERT_EQ(WriteSamples(advanced_.Get(), source_.samples, from, source_.samples.size()), S_OK);
  ASSERT_EQ(writer_->EndWriting(), S_OK);
  ASSERT_TRUE(client.ReadToClose(kTimeoutMs));
  const std::string body = BodyOf(client.Received());
  const std::vector<uint8_t> header = recorder_->Header();
  const auto units = recorder_->Units();
  wmf::AsfLayout layout;
  ASSERT_TRUE(wmf::ReadAsfLayout(header.data(), header.size(), &layout));
  size_t first = 0;
  while (first < units.size() && !wmf::StartsAsfKeyFrame(units[first].data(), units[first].size(), layout)) ++first;
  ASSERT_GT(first, 0u);
  ASSERT_LT(first, units.size());
  ASSERT_EQ(body.size(), header.size() + (units.size() - first) * kPacketSize);
  std::vector<uint8_t> clean = units[first];
  wmf::DropVideoBeforeKeyFrame(clean.data(), clean.size(), layout);
  EXPECT_EQ(std::memcmp(body.data() + header.size(), clean.data(), kPacketSize), 0);
  for (size_t i = first + 1; i < units.size(); ++i)
    EXPECT_EQ(std::memcmp(body.data() + header.size() + (i - first) * kPacketSize, units[i].data(), kPacketSize), 0);
}

TEST_F(NetworkSinkTest, ClosingTheSinkClosesItsClients) {
  LoadMedia();
  ASSERT_EQ(writer_->BeginWriting(), S_OK);
  LoopbackClient client(port_);
  ASSERT_TRUE(client.Send(Get("1.0")));
  ASSERT_GT(client.ReadAtLeast(200, kTimeoutMs), 100u);  // head and header
  EXPECT_EQ(ClientsOf(sink_.Get()), 1u);
  EXPECT_EQ(sink_->Close(), S_OK);
  EXPECT_TRUE(client.ReadToClose(kTimeoutMs));
  EXPECT_EQ(ClientsOf(sink_.Get()), 0u);
  LoopbackClient refused(port_);
  EXPECT_FALSE(refused.Connected());
  // The writer goes on into a closed sink without harm.
  EXPECT_EQ(WriteSamples(advanced_.Get(), source_.samples, 0, source_.samples.size()), S_OK);
  EXPECT_EQ(writer_->EndWriting(), S_OK);
}

TEST_F(NetworkSinkTest, DisconnectClosesClientsAndKeepsListening) {
  LoadMedia();
  ASSERT_EQ(writer_->BeginWriting(), S_OK);
  LoopbackClient first(port_);
  ASSERT_TRUE(first.Send(Get("1.0")));
  ASSERT_TRUE(WaitFor([&] { return ClientsOf(sink_.Get()) == 1; }));
  EXPECT_EQ(sink_->Disconnect(), S_OK);
  EXPECT_TRUE(first.ReadToClose(kTimeoutMs));
  LoopbackClient second(port_);
  ASSERT_TRUE(second.Send(Get("1.0")));
  ASSERT_TRUE(WaitFor([&] { return ClientsOf(sink_.Get()) == 1; }));
  ASSERT_EQ(WriteSamples(advanced_.Get(), source_.samples, 0, 20), S_OK);
  ASSERT_EQ(writer_->EndWriting(), S_OK);
  EXPECT_TRUE(second.ReadToClose(kTimeoutMs));
  EXPECT_EQ(BodyOf(second.Received()).size(), recorder_->Joined().size());
}

TEST_F(NetworkSinkTest, AClientBeforeTheHeaderWaitsForIt) {
  LoadMedia();
  LoopbackClient client(port_);
  ASSERT_TRUE(client.Send(Get()));
  ASSERT_TRUE(WaitFor([&] { return ClientsOf(sink_.Get()) == 1; }));
  ASSERT_EQ(writer_->BeginWriting(), S_OK);
  ASSERT_EQ(WriteSamples(advanced_.Get(), source_.samples, 0, source_.samples.size()), S_OK);
  ASSERT_EQ(writer_->EndWriting(), S_OK);
  ASSERT_TRUE(client.ReadToClose(kTimeoutMs));
  const std::string body = BodyOf(client.Received());
  const std::vector<uint8_t> all = recorder_->Joined();
  ASSERT_EQ(body.size(), all.size());
  EXPECT_EQ(std::memcmp(body.data(), all.data(), all.size()), 0);
}

TEST_F(NetworkSinkTest, RequestsOtherThanAStreamRequestAreAnsweredAndClosed) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string port = std::to_string(port_);
  const struct {
    std::string request;
    const char* status;
  } cases[] = {
      {"POST " + path_ + " HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", "HTTP/1.0 405 "},
      {"hello there\r\n\r\n", "HTTP/1.0 400 "},
      {"HEAD " + path_ + " HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.0 200 "},
      // Any other path: any local process can connect, only the player holds
      // the path.
      {"GET / HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.0 404 "},
      {"HEAD / HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.0 404 "},
      {"GET " + path_ + "x HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.0 404 "},
      {"GET " + path_.substr(0, path_.size() - 1) + " HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.0 404 "},
      {"GET " + path_ + "?a HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.0 404 "},
      // What a web page reaching the port through a rebound name sends.
      {"GET " + path_ + " HTTP/1.1\r\nHost: rebind.example:" + port + "\r\nOrigin: http://rebind.example:" + port +
           "\r\n\r\n",
       "HTTP/1.0 403 "},
      {"GET " + path_ + " HTTP/1.1\r\nHost: rebind.example:" + port + "\r\n\r\n", "HTTP/1.0 403 "},
      {"GET " + path_ + " HTTP/1.1\r\n" + host + "Origin: http://example.com\r\n\r\n", "HTTP/1.0 403 "},
      {"GET " + path_ + " HTTP/1.1\r\n" + host + "Origin: null\r\n\r\n", "HTTP/1.0 403 "},
      {"GET " + path_ + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.0 403 "},
      {"GET " + path_ + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", "HTTP/1.0 403 "},
      {"GET " + path_ + " HTTP/1.1\r\nHost: 127.0.0.2:" + port + "\r\n\r\n", "HTTP/1.0 403 "},
      {"GET " + path_ + " HTTP/1.1\r\n\r\n", "HTTP/1.0 403 "},
      {"GET " + path_ + " HTTP/1.1\r\n" + host + host + "\r\n", "HTTP/1.0 400 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    LoopbackClient client(port_);
    ASSERT_TRUE(client.Send(c.request));
    EXPECT_TRUE(client.ReadToClose(kTimeoutMs));
    EXPECT_EQ(client.Received().rfind(c.status, 0), 0u) << client.Received();
    EXPECT_EQ(BodyOf(client.Received()), "");
  }
  // A request head that does not end within its bound.
  LoopbackClient endless(port_);
  ASSERT_TRUE(endless.Send("GET / HTTP/1.1\r\n"));
  ASSERT_TRUE(endless.Send(std::string(9000, 'x')));
  EXPECT_TRUE(endless.ReadToClose(kTimeoutMs));
  EXPECT_EQ(endless.Received().rfind("HTTP/1.0 400 ", 0), 0u);
}

// The requests media players send for the URL they were given are served.
TEST_F(NetworkSinkTest, ThePlayersRequestIsServed) {
  const std::string port = std::to_string(port_);
  const std::string requests[] = {
      Get("1.1"),
      Get("1.0"),
      "GET " + path_ + " HTTP/1.0\r\n\r\n",
      "GET " + path_ + " HTTP/1.1\r\nhost:   LocalHost:" + port + "  \r\nAccept: */*\r\n\r\n",
      "GET " + path_ + " HTTP/1.1\nUser-Agent: x\nHOST: localhost:" + port + "\n\n",
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(request);
    LoopbackClient client(port_);
    ASSERT_TRUE(client.Send(request));
    ASSERT_TRUE(WaitFor([&] { return ClientsOf(sink_.Get()) == 1; }));
    EXPECT_EQ(sink_->Disconnect(), S_OK);
    EXPECT_TRUE(client.ReadToClose(kTimeoutMs));
    EXPECT_EQ(client.Received().rfind("HTTP/1.0 200 ", 0), 0u) << client.Received();
    ASSERT_TRUE(WaitFor([&] { return ClientsOf(sink_.Get()) == 0; }));
  }
}

// Every place taken by readers: the newest holding the path (the player it
// was handed to) gets in and the one served longest gives way.
TEST_F(NetworkSinkTest, ThePlayerGetsInWhenEveryPlaceIsTaken) {
  DWORD places = 0;
  ASSERT_EQ(sink_->GetMaximumClients(&places), S_OK);
  std::vector<std::unique_ptr<LoopbackClient>> readers;
  for (DWORD i = 0; i < places; ++i) {
    readers.push_back(std::make_unique<LoopbackClient>(port_));
    ASSERT_TRUE(readers.back()->Send(Get()));
    ASSERT_TRUE(WaitFor([&] { return ClientsOf(sink_.Get()) == i + 1; }));
  }
  LoopbackClient player(port_);
  ASSERT_TRUE(player.Send(Get()));
  // The oldest reader is closed; the rest and the player are served.
  EXPECT_TRUE(readers.front()->ReadToClose(kTimeoutMs));
  EXPECT_GE(player.ReadAtLeast(17, kTimeoutMs), 17u);
  EXPECT_EQ(player.Received().rfind("HTTP/1.0 200 ", 0), 0u) << player.Received();
  EXPECT_EQ(ClientsOf(sink_.Get()), places);
  for (size_t i = 1; i < readers.size(); ++i) EXPECT_FALSE(readers[i]->Closed());
  EXPECT_FALSE(player.Closed());
}

// Connections that never finish a request (any local process can open
// them) cannot keep the player out: the oldest gives way to a newcomer.
TEST_F(NetworkSinkTest, SilentConnectionsCannotKeepThePlayerOut) {
  std::vector<std::unique_ptr<LoopbackClient>> silent;
  for (size_t i = 0; i < wmf::CStreamServer::kMaxPending + 16; ++i) {
    silent.push_back(std::make_unique<LoopbackClient>(port_));
    ASSERT_TRUE(silent.back()->Connected());
    ASSERT_TRUE(silent.back()->Send("GET / HTTP/1.1\r\n"));
  }
  LoopbackClient player(port_);
  ASSERT_TRUE(player.Send(Get()));
  EXPECT_GE(player.ReadAtLeast(17, kTimeoutMs), 17u);
  EXPECT_EQ(player.Received().rfind("HTTP/1.0 200 ", 0), 0u) << player.Received();
  EXPECT_EQ(ClientsOf(sink_.Get()), 1u);
  // The first silent ones were closed for the later ones.
  EXPECT_TRUE(silent.front()->ReadToClose(kTimeoutMs));
}

// A connection that has sent nothing a short while after it was made is not
// a player (a player asks the moment it connects): it is given up, while
// one that has begun a request keeps the request's time.
TEST_F(NetworkSinkTest, AConnectionThatSendsNothingIsGivenUpSoon) {
  platform::testclock::Scope restore;
  platform::testclock::Freeze();
  LoopbackClient silent(port_);
  LoopbackClient partial(port_);
  ASSERT_TRUE(silent.Connected());
  ASSERT_TRUE(partial.Send("GET / HTTP/1.1\r\n"));
  // Accepted in order: once the player is served, both were taken in.
  LoopbackClient player(port_);
  ASSERT_TRUE(player.Send(Get()));
  ASSERT_TRUE(WaitFor([&] { return ClientsOf(sink_.Get()) == 1; }));
  platform::testclock::Advance(wmf::CStreamServer::kSilentTimeoutMs - 1);
  // Not yet: the server's next rounds leave it (at most one poll apart).
  EXPECT_EQ(silent.ReadAtLeast(1, 1200), 0u);
  EXPECT_FALSE(silent.Closed());
  platform::testclock::Advance(1);
  EXPECT_TRUE(silent.ReadToClose(kTimeoutMs));
  EXPECT_EQ(silent.Received(), "");
  EXPECT_EQ(partial.ReadAtLeast(1, 200), 0u);
  EXPECT_FALSE(partial.Closed());
  EXPECT_FALSE(player.Closed());
  EXPECT_EQ(ClientsOf(sink_.Get()), 1u);
  // The started request keeps its own time-out.
  platform::testclock::Advance(wmf::CStreamServer::kRequestTimeoutMs);
  EXPECT_TRUE(partial.ReadToClose(kTimeoutMs));
}

}  // namespace
}  // namespace wmftest
