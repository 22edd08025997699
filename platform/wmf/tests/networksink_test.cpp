#include <gtest/gtest.h>

#include <cstring>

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
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  size_t CountOf(WORD stream) const {
    size_t n = 0;
    for (const Sample& s : source_.samples) n += s.stream == stream;
    return n;
  }

  CComPtr<IWMWriterNetworkSink> sink_;
  uint16_t port_ = 0;
  TempDir dir_;
  Source source_;
  CComPtr<CRecordingSink> recorder_;
  CComPtr<IWMWriter> writer_;
  CComPtr<IWMWriterAdvanced> advanced_;
};

TEST_F(NetworkSinkTest, PortZeroGivesAFreePortAndItsUrl) {
  DWORD length = 0;
  ASSERT_EQ(sink_->GetHostURL(nullptr, &length), S_OK);
  const std::wstring expected = L"http://127.0.0.1:" + std::to_wstring(port_);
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
// next one on; what it gets is a stream a player reads.
TEST_F(NetworkSinkTest, ALateClientStartsWithTheHeader) {
  LoadMedia();
  ASSERT_EQ(writer_->BeginWriting(), S_OK);
  const size_t half = source_.samples.size() / 2;
  ASSERT_EQ(WriteSamples(advanced_.Get(), source_.samples, 0, half), S_OK);
  const size_t unitsBefore = recorder_->Units().size();
  ASSERT_GT(unitsBefore, 0u);

  LoopbackClient client(port_);
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n"));
  ASSERT_TRUE(WaitFor([&] { return ClientsOf(sink_.Get()) == 1; }));
  ASSERT_EQ(WriteSamples(advanced_.Get(), source_.samples, half, source_.samples.size()), S_OK);
  ASSERT_EQ(writer_->EndWriting(), S_OK);
  ASSERT_TRUE(client.ReadToClose(kTimeoutMs));

  const std::string& response = client.Received();
  EXPECT_EQ(response.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_NE(response.find("Content-Type: video/x-ms-asf\r\n"), std::string::npos);
  const std::string body = BodyOf(response);
  const std::vector<uint8_t> header = recorder_->Header();
  const auto units = recorder_->Units();
  ASSERT_GE(body.size(), header.size());
  EXPECT_EQ(std::memcmp(body.data(), header.data(), header.size()), 0);
  const size_t units_sent = (body.size() - header.size()) / kPacketSize;
  EXPECT_EQ((body.size() - header.size()) % kPacketSize, 0u);
  EXPECT_EQ(units_sent, units.size() - unitsBefore);
  for (size_t i = 0; i < units_sent; ++i)
    EXPECT_EQ(std::memcmp(body.data() + header.size() + i * kPacketSize, units[unitsBefore + i].data(), kPacketSize),
              0);

  const std::string saved = dir_.Path() + "/late.asf";
  WriteFileBytes(saved, std::vector<uint8_t>(body.begin(), body.end()));
  const ProcessResult r = RunProcess(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", saved}, 20000);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "wmv2\nwmav2\n");
}

TEST_F(NetworkSinkTest, ClosingTheSinkClosesItsClients) {
  LoadMedia();
  ASSERT_EQ(writer_->BeginWriting(), S_OK);
  LoopbackClient client(port_);
  ASSERT_TRUE(client.Send("GET / HTTP/1.0\r\n\r\n"));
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
  ASSERT_TRUE(first.Send("GET / HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(WaitFor([&] { return ClientsOf(sink_.Get()) == 1; }));
  EXPECT_EQ(sink_->Disconnect(), S_OK);
  EXPECT_TRUE(first.ReadToClose(kTimeoutMs));
  LoopbackClient second(port_);
  ASSERT_TRUE(second.Send("GET / HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(WaitFor([&] { return ClientsOf(sink_.Get()) == 1; }));
  ASSERT_EQ(WriteSamples(advanced_.Get(), source_.samples, 0, 20), S_OK);
  ASSERT_EQ(writer_->EndWriting(), S_OK);
  EXPECT_TRUE(second.ReadToClose(kTimeoutMs));
  EXPECT_EQ(BodyOf(second.Received()).size(), recorder_->Joined().size());
}

TEST_F(NetworkSinkTest, AClientBeforeTheHeaderWaitsForIt) {
  LoadMedia();
  LoopbackClient client(port_);
  ASSERT_TRUE(client.Send("GET /any/path HTTP/1.1\r\n\r\n"));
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
  const struct {
    const char* request;
    const char* status;
  } cases[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.0 405 "},
      {"hello there\r\n\r\n", "HTTP/1.0 400 "},
      {"HEAD / HTTP/1.1\r\n\r\n", "HTTP/1.0 200 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    LoopbackClient client(port_);
    ASSERT_TRUE(client.Send(c.request));
    EXPECT_TRUE(client.ReadToClose(kTimeoutMs));
    EXPECT_EQ(client.Received().rfind(c.status, 0), 0u) << client.Received();
  }
  // A request head that does not end within its bound.
  LoopbackClient endless(port_);
  ASSERT_TRUE(endless.Send("GET / HTTP/1.1\r\n"));
  ASSERT_TRUE(endless.Send(std::string(9000, 'x')));
  EXPECT_TRUE(endless.ReadToClose(kTimeoutMs));
  EXPECT_EQ(endless.Received().rfind("HTTP/1.0 400 ", 0), 0u);
}

TEST_F(NetworkSinkTest, ClientsBeyondTheMaximumAreTurnedAway) {
  ASSERT_EQ(sink_->SetMaximumClients(1), S_OK);
  LoopbackClient first(port_);
  ASSERT_TRUE(first.Send("GET / HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(WaitFor([&] { return ClientsOf(sink_.Get()) == 1; }));
  LoopbackClient second(port_);
  EXPECT_TRUE(second.ReadToClose(kTimeoutMs));
  EXPECT_EQ(second.Received().rfind("HTTP/1.0 503 ", 0), 0u);
  EXPECT_FALSE(first.Closed());
}

}  // namespace
}  // namespace wmftest
