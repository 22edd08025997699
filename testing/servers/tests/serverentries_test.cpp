// The end points a play channel reports are those of its real server
// entries: two listeners opened on any port through the communication
// center, reported with their connection type and the ports they are bound
// to, in the service report and in the heartbeat.
#include "stravon/core/comm/serverentrymanager.h"
#include "testing/servers/tests/kernelfixture.h"

using namespace fakeservers;

namespace {

class ServerEntriesReported : public KernelServers {
 protected:
  void SetUp() override {
    // The base goes first because it makes the communication center that the entry manager is
    // created on.
    KernelServers::SetUp();
    entries = CreateServerEntryManager(center.Get());
    ASSERT_TRUE(entries);
    // Type 16 is the one the base fixture registered its factory under. Port 0 asks for any free
    // port, and OpenEntry writes back the end point in use, which Expected later compares against.
    ASSERT_EQ(S_OK, entries->OpenEntry(16, IpEndPoint{0, 0}, &first));
    ASSERT_EQ(S_OK, entries->OpenEntry(16, IpEndPoint{0x7F000001u, 0}, &second));
    ASSERT_NE(first.port, second.port);
  }
  // The listeners are closed while the center and connecter still run, since the base TearDown
  // clears and stops those.
  void TearDown() override {
    if (entries) entries->CloseAll();
    entries = nullptr;
    KernelServers::TearDown();
  }
  // Listed in the order the entries were opened; the vector comparisons therefore check order and
  // count as well as values.
  std::vector<ModeEndPoint> Expected() const {
    return {ModeEndPoint{16, first.address, first.port}, ModeEndPoint{16, second.address, second.port}};
  }

  CQKPtr<CServerEntryManager> entries;
  IpEndPoint first{}, second{};
};

TEST_F(ServerEntriesReported, InTheServiceReport) {
  ASSERT_EQ(S_OK, Handshake());
  auto play = CreatePooled<CPlayChannelCore>();
  ASSERT_EQ(S_OK, play->InitIdentity(channel.Get(), true));
  CQKPtr<IComm> comm;
  ASSERT_EQ(S_OK, channel->GetCommunication(comm.Put()));
  CQKPtr<CServiceReportTask> task;
  ASSERT_EQ(S_OK, SendServiceReport(play.Get(), comm.Get(), SERVICE_TYPE_BEOUT, entries.Get(), &task));
  int32_t state = NETTASK_RUNNING;
  ASSERT_TRUE(TickUntil([&] {
    task->GetState(&state);
    return state != NETTASK_RUNNING;
  }));
  EXPECT_EQ(NETTASK_DONE, state);
  CServiceReportRequest request;
  // The server has also recorded the handshake, so the report is picked out by its code.
  for (const SeenRequest& r : server->Seen()) {
    if (r.code == kServiceReportCode) {
      ASSERT_TRUE(request.ReadFrom(r.body.data(), r.body.size()));
    }
  }
  EXPECT_EQ(SERVICE_TYPE_BEOUT, request.Entries.ServiceType.Get());
  const auto& points = request.Entries.EndPoints.Value();
  EXPECT_EQ(Expected(), std::vector<ModeEndPoint>(points.begin(), points.end()));
  play->Close();
}

TEST_F(ServerEntriesReported, InTheHeartbeat) {
  CUdpHeartbeatSink sink;
  // Set before the handshake because its answer carries the heartbeat end point. The 60000 ms
  // interval is far longer than the 5000 ms wait below, so exactly one heartbeat is expected.
  server->SetHeartbeat(sink.EndPoint(), 60000, {});
  ASSERT_EQ(S_OK, Handshake());
  auto owner = CreatePooled<CSessionOwner>();
  owner->session = session;
  owner->play = CreatePooled<CPlayChannelCore>();
  owner->entries = CQKPtr<IServerEntryManager>(entries.Get());
  ASSERT_EQ(S_OK, owner->play->InitIdentity(channel.Get(), true));
  CQKPtr<CHeartbeator> heartbeat;
  ASSERT_EQ(S_OK, CreateHeartbeator(&heartbeat));
  ASSERT_EQ(S_OK, heartbeat->Start(owner.Get()));
  // Nothing ticks the thread body while Collect blocks, so the heartbeat must go out without its
  // help.
  const std::vector<SeenHeartbeat> got = sink.Collect(5000);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(Expected(), got[0].endPoints);
  // The heartbeat is stopped first, as it reaches the play channel through the owner.
  heartbeat->Stop();
  owner->play->Close();
}

}  // namespace
