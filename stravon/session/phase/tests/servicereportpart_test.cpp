// The service-report part against the fake channel server over loopback:
// a report per change of service type, one at a time, none inside the
// quiet time after the last one ended, and none without entries.
#include "platform/win32/tick.h"
#include "stravon/core/heartbeat/tests/fakeentries.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/session/phase/phasepart_servicereport.h"
#include "testing/servers/tests/kernelfixture.h"

namespace fakeservers {
namespace {

namespace clock = platform::testclock;

class CTestOwner : public IServiceReportOwner {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IServiceReportOwner>(this, iid, out);
  }
  uint32_t ComputeServiceType() override { return computed; }
  uint32_t GetServiceType() override { return stored; }
  void SetServiceType(uint32_t serviceType) override { stored = serviceType; }
  HRESULT GetServerEntryManager(IServerEntryManager** out) override {
    *out = CQKPtr<IServerEntryManager>(entries.Get()).Detach();
    return S_OK;
  }
  uint32_t computed = 0;
  uint32_t stored = 0;
  CQKPtr<IServerEntryManager> entries;
};

class ServiceReportPart : public KernelServers {
 protected:
  void SetUp() override {
    KernelServers::SetUp();
    ASSERT_EQ(S_OK, Handshake());
    // The clock keeps running (the transport's worker needs it to move);
    // the test moves it on by whole seconds, far more than the real time a
    // step takes.
    play = CreatePooled<CPlayChannelCore>();
    ASSERT_EQ(S_OK, play->InitIdentity(channel.Get(), true));
    owner = CreatePooled<CTestOwner>();
    owner->entries = hbtest::MakeFakeEntries({{16, {0, 0}, {0x7F000001u, 40001}}});
    ASSERT_EQ(S_OK, CPhasePart_ServiceReport::Create(owner.Get(), &part));
    ASSERT_EQ(S_OK, part->AttachPlayChannel(play.Get()));
  }
  void TearDown() override {
    if (part && !part->FinishedFlag()) part->Finish(false);
    part = nullptr;
    if (play) play->Close();
    KernelServers::TearDown();
  }

  // Ticks until the pending report has ended.
  bool UntilReportEnded() {
    return TickUntil([&] { return !part->HasPendingReport(); });
  }
  // The service types of the reports the server has seen.
  std::vector<uint32_t> Reported() const {
    std::vector<uint32_t> types;
    for (const SeenRequest& r : server->Seen()) {
      if (r.code != 48) continue;
      CServiceReportRequest request;
      EXPECT_TRUE(request.ReadFrom(r.body.data(), r.body.size()));
      types.push_back(request.Entries.ServiceType.Get());
    }
    return types;
  }
  // Ticks until the server has seen `n` reports.
  bool UntilSeen(size_t n) {
    return TickUntil([&] { return server->SeenCount(48) >= n; });
  }

  CQKPtr<CPlayChannelCore> play;
  CQKPtr<CTestOwner> owner;
  CQKPtr<CPhasePart_ServiceReport> part;
};

TEST_F(ServiceReportPart, UnchangedTypeSendsNothing) {
  for (int i = 0; i < 20; ++i) {
    TheBody()->OnTick();
    clock::Advance(200);
  }
  EXPECT_FALSE(part->HasPendingReport());
  EXPECT_EQ(0u, owner->stored);
  EXPECT_FALSE(part->FinishedFlag());  // the part never ends by itself
  EXPECT_EQ(0u, server->SeenCount(48));
}

TEST_F(ServiceReportPart, FirstChangeIsReportedAtOnce) {
  owner->computed = 2;
  TheBody()->OnTick();
  EXPECT_EQ(2u, owner->stored);
  EXPECT_TRUE(part->HasPendingReport());
  ASSERT_TRUE(UntilSeen(1));
  ASSERT_TRUE(UntilReportEnded());
  EXPECT_EQ(std::vector<uint32_t>{2}, Reported());
}

TEST_F(ServiceReportPart, ChangesInsideTheQuietTimeAreStoredOnly) {
  owner->computed = 1;
  TheBody()->OnTick();
  ASSERT_TRUE(UntilReportEnded());

  clock::Advance(1000);
  owner->computed = 3;
  TheBody()->OnTick();
  EXPECT_EQ(3u, owner->stored);
  EXPECT_FALSE(part->HasPendingReport());

  clock::Advance(4000);  // 5 s after the end: past the 4 s quiet time
  owner->computed = 1;
  TheBody()->OnTick();
  EXPECT_TRUE(part->HasPendingReport());
  ASSERT_TRUE(UntilReportEnded());

  // Serving waits the longer quiet time of 6 s; the others 4 s.
  clock::Advance(5000);
  owner->computed = 2;
  TheBody()->OnTick();
  EXPECT_EQ(2u, owner->stored);
  EXPECT_FALSE(part->HasPendingReport());
  owner->computed = 3;
  TheBody()->OnTick();
  EXPECT_TRUE(part->HasPendingReport());
  ASSERT_TRUE(UntilReportEnded());
  ASSERT_TRUE(UntilSeen(3));
  EXPECT_EQ((std::vector<uint32_t>{1, 1, 3}), Reported());
}

TEST_F(ServiceReportPart, OneReportAtATime) {
  server->SetScript(48, Script{Reply::kHeld});
  owner->computed = 1;
  TheBody()->OnTick();
  ASSERT_TRUE(UntilSeen(1));
  clock::Advance(10000);
  owner->computed = 2;
  TheBody()->OnTick();
  EXPECT_EQ(2u, owner->stored);
  EXPECT_TRUE(part->HasPendingReport());
  EXPECT_EQ(1u, server->SeenCount(48));

  // The answer ends the report; the change stored meanwhile is not sent.
  ASSERT_EQ(1u, server->ReleaseHeld());
  ASSERT_TRUE(UntilReportEnded());
  for (int i = 0; i < 5; ++i) TheBody()->OnTick();
  EXPECT_FALSE(part->HasPendingReport());
  EXPECT_EQ(1u, server->SeenCount(48));
}

TEST_F(ServiceReportPart, FailedReportIsNotRepeatedAndStartsTheQuietTime) {
  server->SetScript(48, Script{Reply::kTruncated});
  owner->computed = 1;
  TheBody()->OnTick();
  ASSERT_TRUE(UntilSeen(1));
  ASSERT_TRUE(UntilReportEnded());
  for (int i = 0; i < 5; ++i) TheBody()->OnTick();
  EXPECT_FALSE(part->HasPendingReport());
  EXPECT_EQ(1u, server->SeenCount(48));

  clock::Advance(3000);
  owner->computed = 3;
  TheBody()->OnTick();
  EXPECT_FALSE(part->HasPendingReport());
  clock::Advance(1500);
  owner->computed = 1;
  TheBody()->OnTick();
  EXPECT_TRUE(part->HasPendingReport());  // the next change after the quiet time
  server->SetScript(48, Script{Reply::kAnswer});
  EXPECT_TRUE(UntilSeen(2));
  EXPECT_TRUE(UntilReportEnded());
}

TEST_F(ServiceReportPart, NoEntriesNoReport) {
  owner->entries = nullptr;
  owner->computed = 2;
  TheBody()->OnTick();
  EXPECT_EQ(2u, owner->stored);
  EXPECT_FALSE(part->HasPendingReport());
}

TEST_F(ServiceReportPart, SwitchedOffQuietTimeStopsReports) {
  const int32_t saved = g_kernParameters.Delay_ServiceReport_UnServed.Get();
  g_kernParameters.Delay_ServiceReport_UnServed.Set(-1);
  owner->computed = 1;
  TheBody()->OnTick();
  g_kernParameters.Delay_ServiceReport_UnServed.Set(saved);
  EXPECT_EQ(1u, owner->stored);
  EXPECT_FALSE(part->HasPendingReport());
}

TEST_F(ServiceReportPart, FinishingAbortsThePendingReport) {
  server->SetScript(48, Script{Reply::kHeld});
  owner->computed = 1;
  TheBody()->OnTick();
  ASSERT_TRUE(UntilSeen(1));
  ASSERT_TRUE(part->HasPendingReport());
  ASSERT_EQ(S_OK, part->Finish(true));
  EXPECT_FALSE(part->HasPendingReport());
  const size_t pieces = TheBody()->PieceCount();
  TheBody()->OnTick();
  EXPECT_LT(TheBody()->PieceCount(), pieces);  // dropped by the thread body
  owner->computed = 2;
  TheBody()->OnTick();
  EXPECT_EQ(1u, owner->stored);  // no tick after finishing
  server->ReleaseHeld();
}

}  // namespace
}  // namespace fakeservers
