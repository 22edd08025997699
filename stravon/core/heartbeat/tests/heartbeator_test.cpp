// The heartbeat over loopback UDP to a test socket: the datagram (code 49,
// header and body), the interval on the test clock, the services and
// answers that want no heartbeat, the one BeOut heartbeat, and junk on the
// heartbeat's own socket read and dropped.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/iphlp/testhooks.h"
#include "platform/net/winsock.h"
#include "platform/win32/tick.h"
#include "shared/iconnecter.h"
#include "shared/imessage.h"
#include "shared/loader.h"
#include "shared/pooled.h"
#include "stravon/core/heartbeat/heartbeator.h"
#include "stravon/core/heartbeat/tests/fakebody.h"
#include "stravon/core/heartbeat/tests/fakeentries.h"
#include "stravon/core/net/netlinks.h"
#include "testing/binfolder.h"

namespace hooks = platform::iphlp::testhooks;
namespace testclock = platform::testclock;

namespace {

using Bytes = std::vector<uint8_t>;

using hbtest::CFakeBody;

// The play channel as the heartbeat sees it.
class CFakeOwner : public IHeartbeatOwner {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IHeartbeatOwner>(this, iid, out);
  }
  uint32_t GetServiceType() override { return serviceType; }
  HRESULT CopyChannelHandshake(CChannelHandshakeResponse* out) override {
    if (!hasAnswer) return E_UNEXPECTED;
    out->Result.Set(0);
    out->HeartbeatEndPoint.Set(endPoint);
    out->HeartbeatInterval.Set(interval);
    out->QuietServiceTypes.Value().Assign(quiet.data(), quiet.size());
    return S_OK;
  }
  HRESULT FillPlayChannelHeader(CMsgRequestHeader* request) override {
    request->PermissionName.SetText(L"viewer");
    request->RequesterId.Set(requester);
    request->SessionText.SetText(L"session-7");
    request->SessionNumber.Set(7);
    return S_OK;
  }
  HRESULT GetServerEntryManager(IServerEntryManager** out) override {
    *out = CQKPtr<IServerEntryManager>(entries.Get()).Detach();
    return S_OK;
  }
  HRESULT GetThreadBody(IThreadBody** out) override {
    *out = CQKPtr<IThreadBody>(body.Get()).Detach();
    return S_OK;
  }

  uint32_t serviceType = SERVICE_TYPE_CHARGING;
  bool hasAnswer = true;
  ModeEndPoint endPoint = kNullModeEndPoint;
  uint32_t interval = 5000;
  std::vector<uint32_t> quiet;
  GUID requester{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  CQKPtr<hbtest::CFakeEntries> entries;
  CQKPtr<CFakeBody> body;
};

SOCKET BoundLoopbackUdp(uint16_t* port) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  EXPECT_NE(INVALID_SOCKET, s);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&at), sizeof(at)));
  int length = sizeof(at);
  EXPECT_EQ(0, getsockname(s, reinterpret_cast<sockaddr*>(&at), &length));
  *port = ntohs(at.sin_port);
  return s;
}

bool Readable(SOCKET s, long ms) {
  FD_SET set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval wait{ms / 1000, (ms % 1000) * 1000};
  return select(0, &set, nullptr, nullptr, &wait) == 1;
}

class Heartbeator : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    ASSERT_EQ(S_OK, LoadModuleAndInitialize(L"Wirespan.dll", BinFolder().c_str()));
    ASSERT_EQ(S_OK, CreateModuleInstance(L"Wirespan.dll", QKCLSID{"CConnecter!QKCLSID"}, IConnecter::Iid(),
                                         connecter.PutVoid()));
    ASSERT_EQ(S_OK, connecter->Start(1));
    SetNetLinks(connecter.Get(), nullptr);
    hooks::SetAddressTable({{0x7F000001u, 0xFF000000u, 1}, {0x0A010203u, 0xFFFF0000u, 2}});
    testclock::Freeze();

    sink = BoundLoopbackUdp(&sinkPort);
    owner = CreatePooled<CFakeOwner>();
    owner->body = CreatePooled<CFakeBody>();
    owner->entries = hbtest::MakeFakeEntries({{16, {0, 0}, {0, 40001}}, {16, {0, 0}, {0, 40002}}});
    owner->endPoint = ModeEndPoint{EPM_UDP, 0x7F000001u, sinkPort};
    ASSERT_EQ(S_OK, CreateHeartbeator(&hb));
  }
  void TearDown() override {
    if (hb) hb->Stop();
    hb = nullptr;
    owner = nullptr;
    if (sink != INVALID_SOCKET) closesocket(sink);
    testclock::Thaw();
    hooks::Reset();
    SetNetLinks(nullptr, nullptr);
    if (connecter) connecter->Stop();
    connecter = nullptr;
    EXPECT_EQ(S_OK, TerminateModule(L"Wirespan.dll"));
    WSACleanup();
  }

  // The datagrams that have arrived at the sink: waits (up to 2 s) until
  // `expected` are in, then takes whatever else is there at once. Loopback
  // delivery may lag behind sendto on a busy machine, so an expected
  // datagram is waited for; when none is expected a short wait still
  // catches a late one.
  std::vector<Bytes> Received(size_t expected) {
    std::vector<Bytes> out;
    for (int i = 0; i < 200; ++i) {
      const long wait = out.size() < expected ? 2000 : (expected == 0 && out.empty() ? 20 : 0);
      if (!Readable(sink, wait)) break;
      Bytes buffer(65536);
      const int n = recvfrom(sink, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0,
                             nullptr, nullptr);
      if (n <= 0) break;
      buffer.resize(static_cast<size_t>(n));
      out.push_back(buffer);
    }
    return out;
  }

  // One visit of the thread body.
  void Visit() {
    uint32_t hint = 0;
    EXPECT_EQ(0, hb->OnTimePiece(&hint));
  }

  // Visits until `target` datagrams have been dropped in all (loopback
  // delivery may lag on a busy machine), checking that no visit reads more
  // than its share; the number of visits that read anything.
  int VisitUntilDropped(uint64_t target) {
    int reading = 0;
    for (int i = 0; i < 400 && hb->DroppedDatagrams() < target; ++i) {
      const uint64_t before = hb->DroppedDatagrams();
      Visit();
      const uint64_t read = hb->DroppedDatagrams() - before;
      EXPECT_LE(read, static_cast<uint64_t>(CHeartbeator::kMaxDrainPerVisit));
      if (read > 0) ++reading;
      if (hb->DroppedDatagrams() < target) Readable(sink, 5);  // a short pause
    }
    return reading;
  }

  // The service type of each datagram received since the last call.
  std::vector<uint32_t> ServiceTypes(size_t expected) {
    std::vector<uint32_t> types;
    for (const Bytes& d : Received(expected)) {
      CHeartbeatMessage body;
      EXPECT_GE(d.size(), MESSAGE_HEADER_SIZE);
      EXPECT_TRUE(body.ReadFrom(d.data() + MESSAGE_HEADER_SIZE, d.data() + d.size()));
      types.push_back(body.Entries.ServiceType.Get());
    }
    return types;
  }

  CQKPtr<IConnecter> connecter;
  SOCKET sink = INVALID_SOCKET;
  uint16_t sinkPort = 0;
  CQKPtr<CFakeOwner> owner;
  CQKPtr<CHeartbeator> hb;
};

TEST_F(Heartbeator, DatagramIsAWholeMessageOfCode49) {
  ASSERT_EQ(S_OK, hb->Start(owner.Get()));
  const std::vector<Bytes> got = Received(1);
  ASSERT_EQ(1u, got.size());
  const Bytes& d = got[0];
  ASSERT_GE(d.size(), MESSAGE_HEADER_SIZE);
  MESSAGE_HEADER header;
  std::memcpy(&header, d.data(), sizeof(header));
  EXPECT_EQ(28, header.headerLength);
  EXPECT_EQ(1, header.version);
  EXPECT_EQ(1, header.minVersion);
  EXPECT_EQ(kHeartbeatCode, header.code);
  EXPECT_EQ(MESSAGE_KIND_DATA, header.kind);
  EXPECT_EQ(0, header.reply);
  EXPECT_EQ(d.size() - MESSAGE_HEADER_SIZE, header.bodyLength);
  EXPECT_EQ(ComputeHeaderChecksum(d.data(), MESSAGE_CHECKED_SIZE, kMessageHeaderChecksumSeed), header.checksum);

  CHeartbeatMessage body;
  ASSERT_TRUE(body.ReadFrom(d.data() + MESSAGE_HEADER_SIZE, d.data() + d.size()));
  EXPECT_STREQ(L"viewer", body.PermissionName.GetText());
  EXPECT_EQ(0, std::memcmp(&owner->requester, &body.RequesterId.Get(), sizeof(GUID)));
  EXPECT_STREQ(L"session-7", body.SessionText.GetText());
  EXPECT_EQ(7u, body.SessionNumber.Get());
  EXPECT_EQ(0x7F000001u, body.Addresses.ChosenAddress.Get());
  ASSERT_EQ(1u, body.Addresses.LocalAddresses.Value().Size());
  EXPECT_EQ(0x0A010203u, body.Addresses.LocalAddresses.Value()[0]);
  EXPECT_EQ(SERVICE_TYPE_CHARGING, body.Entries.ServiceType.Get());
  ASSERT_EQ(2u, body.Entries.EndPoints.Value().Size());
  EXPECT_EQ((ModeEndPoint{16, 0, 40001}), body.Entries.EndPoints.Value()[0]);
  EXPECT_EQ((ModeEndPoint{16, 0, 40002}), body.Entries.EndPoints.Value()[1]);

  // Registered as a slow piece (every third tick).
  ASSERT_EQ(1u, owner->body->pieces.size());
  EXPECT_EQ(TIMEPIECE_SLOW, owner->body->lastClass);
}

TEST_F(Heartbeator, OneHeartbeatPerIntervalOnTheTestClock) {
  ASSERT_EQ(S_OK, hb->Start(owner.Get()));
  EXPECT_EQ(1u, Received(1).size());
  Visit();
  testclock::Advance(4999);
  Visit();
  EXPECT_TRUE(Received(0).empty());
  testclock::Advance(1);
  Visit();
  Visit();
  EXPECT_EQ(1u, Received(1).size());
  // Visits every 600 ms: the next goes out on the first visit at or past
  // the interval.
  for (int i = 0; i < 8; ++i) {
    testclock::Advance(600);
    Visit();
  }
  EXPECT_EQ(0u, Received(0).size());
  testclock::Advance(600);
  Visit();
  EXPECT_EQ(1u, Received(1).size());
}

TEST_F(Heartbeator, IntervalAcrossTheClockWrap) {
  testclock::SetTick(0xFFFFF000u);
  ASSERT_EQ(S_OK, hb->Start(owner.Get()));
  EXPECT_EQ(1u, Received(1).size());
  testclock::Advance(4096);  // the tick is now 0
  Visit();
  EXPECT_TRUE(Received(0).empty());
  testclock::Advance(904);
  Visit();
  EXPECT_EQ(1u, Received(1).size());
}

TEST_F(Heartbeator, AnswersThatWantNoHeartbeat) {
  struct Case {
    const char* why;
    bool hasAnswer;
    bool nullEndPoint;
    uint32_t mode;
    uint32_t interval;
    std::vector<uint32_t> quiet;
  };
  const std::vector<Case> cases = {
      {"no handshake answer", false, false, EPM_UDP, 5000, {}},
      {"interval off", true, false, EPM_UDP, 0xFFFFFFFFu, {}},
      {"null end point", true, true, EPM_UDP, 5000, {}},
      {"TCP end point", true, false, EPM_TCP, 5000, {}},
      {"service is quiet", true, false, EPM_UDP, 5000, {3, SERVICE_TYPE_CHARGING}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    owner->hasAnswer = c.hasAnswer;
    owner->endPoint = c.nullEndPoint ? kNullModeEndPoint : ModeEndPoint{c.mode, 0x7F000001u, sinkPort};
    owner->interval = c.interval;
    owner->quiet = c.quiet;
    auto one = CreatePooled<CHeartbeator>();
    ASSERT_EQ(S_OK, one->Start(owner.Get()));
    EXPECT_EQ(S_FALSE, one->SendHeartbeat());
    for (int i = 0; i < 3; ++i) {
      testclock::Advance(6000);
      uint32_t hint = 0;
      one->OnTimePiece(&hint);
    }
    EXPECT_TRUE(Received(0).empty());
    one->Stop();
  }
}

TEST_F(Heartbeator, QuietServiceResumesWhenTheServiceChanges) {
  owner->serviceType = SERVICE_TYPE_SERVING;
  owner->quiet = {SERVICE_TYPE_SERVING};
  ASSERT_EQ(S_OK, hb->Start(owner.Get()));
  testclock::Advance(20000);
  Visit();
  EXPECT_TRUE(Received(0).empty());
  owner->serviceType = SERVICE_TYPE_CHARGING;
  Visit();
  EXPECT_EQ(std::vector<uint32_t>{SERVICE_TYPE_CHARGING}, ServiceTypes(1));
}

TEST_F(Heartbeator, ExactlyOneBeOutHeartbeatAfterLeaving) {
  owner->serviceType = SERVICE_TYPE_SERVING;
  ASSERT_EQ(S_OK, hb->Start(owner.Get()));
  EXPECT_EQ(std::vector<uint32_t>{SERVICE_TYPE_SERVING}, ServiceTypes(1));
  owner->serviceType = SERVICE_TYPE_BEOUT;
  for (int i = 0; i < 5; ++i) {
    testclock::Advance(5000);
    Visit();
  }
  EXPECT_EQ(std::vector<uint32_t>{SERVICE_TYPE_BEOUT}, ServiceTypes(1));
}

TEST_F(Heartbeator, NothingWhileBeOutFromTheStart) {
  owner->serviceType = SERVICE_TYPE_BEOUT;
  ASSERT_EQ(S_OK, hb->Start(owner.Get()));
  testclock::Advance(10000);
  Visit();
  EXPECT_TRUE(Received(0).empty());
}

TEST_F(Heartbeator, StartTwiceStopAndStartAgain) {
  ASSERT_EQ(S_OK, hb->Start(owner.Get()));
  EXPECT_NE(0, hb->LocalPort());
  EXPECT_EQ(E_FAIL, hb->Start(owner.Get()));
  EXPECT_EQ(1u, owner->body->pieces.size());
  EXPECT_EQ(1u, Received(1).size());

  EXPECT_EQ(S_OK, hb->Stop());
  EXPECT_TRUE(owner->body->pieces.empty());
  EXPECT_EQ(0, hb->LocalPort());
  EXPECT_EQ(E_UNEXPECTED, hb->SendHeartbeat());
  Visit();  // a visit after the stop does nothing
  EXPECT_TRUE(Received(0).empty());
  EXPECT_EQ(S_OK, hb->Stop());

  // Started again, it sends at once: the last tick was forgotten.
  ASSERT_EQ(S_OK, hb->Start(owner.Get()));
  EXPECT_EQ(1u, Received(1).size());
}

TEST_F(Heartbeator, StartFailuresKeepNothing) {
  EXPECT_EQ(E_UNEXPECTED, hb->Start(nullptr));
  owner->body->addResult = E_FAIL;
  EXPECT_EQ(E_FAIL, hb->Start(owner.Get()));
  EXPECT_EQ(0, hb->LocalPort());
  EXPECT_EQ(E_UNEXPECTED, hb->SendHeartbeat());
  owner->body->addResult = S_OK;
  Received(1);
  EXPECT_EQ(S_OK, hb->Start(owner.Get()));
  EXPECT_EQ(1u, Received(1).size());
}

TEST_F(Heartbeator, JunkOnTheSocketIsReadAndDroppedBoundedPerVisit) {
  ASSERT_EQ(S_OK, hb->Start(owner.Get()));
  Received(1);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(hb->LocalPort());
  const Bytes big(4000, 0xEE);  // larger than the receive buffer
  const Bytes header(28, 0x00);
  ASSERT_EQ(28, sendto(sink, reinterpret_cast<const char*>(header.data()), 28, 0,
                       reinterpret_cast<sockaddr*>(&to), sizeof(to)));
  ASSERT_EQ(1, sendto(sink, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
  ASSERT_EQ(4000, sendto(sink, reinterpret_cast<const char*>(big.data()), 4000, 0,
                         reinterpret_cast<sockaddr*>(&to), sizeof(to)));
  ASSERT_EQ(1, sendto(sink, "z", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
  // The oversized datagram fails its receive (it is consumed all the same)
  // and ends that visit's reading; the datagram after it is read later.
  int visits = VisitUntilDropped(3);
  EXPECT_GE(visits, 2);
  EXPECT_EQ(3u, hb->DroppedDatagrams());

  // A flood: no visit reads more than its share, so it takes several.
  const int flood = CHeartbeator::kMaxDrainPerVisit + 20;
  for (int i = 0; i < flood; ++i)
    ASSERT_EQ(1, sendto(sink, "y", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
  visits = VisitUntilDropped(3u + flood);
  EXPECT_GE(visits, 2);
  EXPECT_EQ(3u + flood, hb->DroppedDatagrams());
  // Heartbeats still go out.
  testclock::Advance(5000);
  Visit();
  EXPECT_EQ(1u, Received(1).size());
}

}  // namespace
