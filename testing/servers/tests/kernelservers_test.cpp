// The kernel's server conversations over the real transport on loopback:
// the channel session's handshake with a fake channel server (good,
// refused, with a foreign echo, cut, held), the UDP heartbeat that the
// handshake asks for arriving at a heartbeat sink, and a service report
// answered by the same server.
#include "platform/win32/tick.h"
#include "testing/servers/tests/kernelfixture.h"

using namespace fakeservers;

namespace {

TEST_F(KernelServers, ChannelHandshake) {
  server->SetSession(L"srv-session", 42);
  server->SetObservedAddress(0x7F000001u);
  ASSERT_EQ(S_OK, Handshake());
  EXPECT_EQ(1u, server->SeenCount(41));
  EXPECT_EQ(L"srv-session", channel->GetSessionText());
  EXPECT_EQ(42u, channel->GetSessionNumber());
  CChannelHandshakeResponse copy;
  ASSERT_EQ(S_OK, session->CopyHandshake(&copy));
  EXPECT_EQ(0x7F000001u, copy.ObservedAddress.Address.Get());

  // The request told the server the local address toward it.
  CChannelHandshakeRequest request;
  const SeenRequest seen = server->Seen().front();
  ASSERT_TRUE(request.ReadFrom(seen.body.data(), seen.body.size()));
  EXPECT_EQ(0x7F000001u, request.LocalAddresses.ChosenAddress.Get());
  const GUID id = channel->Id();
  EXPECT_EQ(0, std::memcmp(&id, &request.RequesterId.Get(), sizeof(GUID)));
}

TEST_F(KernelServers, FailedHandshakeAnswers) {
  for (Reply reply : {Reply::kNonZeroResult, Reply::kForeignEcho, Reply::kTruncated}) {
    SCOPED_TRACE(static_cast<int>(reply));
    server->SetScript(41, Script{reply, 5});
    EXPECT_EQ(E_FAIL, Handshake());
    EXPECT_EQ(L"", channel->GetSessionText());
    session->ReleaseHandshakeUse();
  }
}

TEST_F(KernelServers, HeldAnswerKeepsTheSessionWaiting) {
  server->SetScript(41, Script{Reply::kHeld, 0});
  session->AddHandshakeUse();
  ASSERT_TRUE(TickUntil([&] { return server->SeenCount(41) == 1; }));
  // From here the process clock stands still, so however slowly the ticks
  // run (a loaded machine, the sanitizers) the held request cannot time out.
  struct Frozen {
    Frozen() { platform::testclock::Freeze(); }
    ~Frozen() { platform::testclock::Thaw(); }
  } frozen;
  for (int i = 0; i < 30; ++i) TheBody()->OnTick();
  bool ready = true;
  EXPECT_EQ(S_FALSE, session->IsReady(&ready));
  EXPECT_EQ(1u, server->ReleaseHeld());
  ASSERT_TRUE(TickUntil([&] { return session->IsReady(&ready) != S_FALSE; }));
  EXPECT_EQ(S_OK, session->IsReady(&ready));
}

TEST_F(KernelServers, HeartbeatGoesWhereTheHandshakeSays) {
  CUdpHeartbeatSink sink;
  ASSERT_NE(0, sink.Port());
  server->SetHeartbeat(sink.EndPoint(), 60000, {SERVICE_TYPE_OVERLOADING});
  ASSERT_EQ(S_OK, Handshake());

  auto owner = CreatePooled<CSessionOwner>();
  owner->session = session;
  owner->play = CreatePooled<CPlayChannelCore>();
  ASSERT_EQ(S_OK, owner->play->InitIdentity(channel.Get(), true));
  CQKPtr<CHeartbeator> heartbeat;
  ASSERT_EQ(S_OK, CreateHeartbeator(&heartbeat));
  ASSERT_EQ(S_OK, heartbeat->Start(owner.Get()));
  const std::vector<SeenHeartbeat> got = sink.Collect(5000);
  ASSERT_EQ(1u, got.size());
  EXPECT_TRUE(got[0].checksumGood);
  EXPECT_TRUE(got[0].bodyRead);
  EXPECT_EQ(kHeartbeatCode, got[0].header.code);
  EXPECT_EQ(SERVICE_TYPE_CHARGING, got[0].serviceType);
  EXPECT_EQ(0x7F000001u, got[0].chosenAddress);
  heartbeat->Stop();
  owner->play->Close();
}

TEST_F(KernelServers, ServiceReportAnswered) {
  ASSERT_EQ(S_OK, Handshake());
  auto play = CreatePooled<CPlayChannelCore>();
  ASSERT_EQ(S_OK, play->InitIdentity(channel.Get(), true));
  CQKPtr<IComm> comm;
  ASSERT_EQ(S_OK, channel->GetCommunication(comm.Put()));
  server->SetScript(48, Script{Reply::kNonZeroResult, 3});
  CQKPtr<CServiceReportTask> task;
  ASSERT_EQ(S_OK, SendServiceReport(play.Get(), comm.Get(), SERVICE_TYPE_SERVING, nullptr, &task));
  int32_t state = NETTASK_RUNNING;
  ASSERT_TRUE(TickUntil([&] {
    task->GetState(&state);
    return state != NETTASK_RUNNING;
  }));
  // Any readable answer counts, whatever its Result.
  EXPECT_EQ(NETTASK_DONE, state);
  EXPECT_EQ(3u, task->Response().Result.Get());
  ASSERT_EQ(1u, server->SeenCount(48));
  CServiceReportRequest request;
  SeenRequest seen;
  for (const SeenRequest& r : server->Seen())
    if (r.code == 48) seen = r;
  ASSERT_TRUE(request.ReadFrom(seen.body.data(), seen.body.size()));
  EXPECT_EQ(SERVICE_TYPE_SERVING, request.Entries.ServiceType.Get());
  EXPECT_STREQ(L"fake-session", request.SessionText.GetText()) << "the play channel asks under the session";
  play->Close();
}

}  // namespace
