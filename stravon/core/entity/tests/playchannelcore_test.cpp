// The play-channel core over the real factory module: Init's members and
// identity, Start and Stop with a channel record, Close, and the owner
// object the pieces read it through.
#include <gtest/gtest.h>

#include <cstring>

#include "shared/icommunicationcenter.h"
#include "stravon/core/comm/tuningrules.h"
#include "stravon/core/entity/playchannelowner.h"
#include "stravon/core/entity/tests/corefixture.h"
#include "stravon/core/net/headerfill.h"
#include "stravon/core/net/playchannelcore.h"
#include "stravon/core/servicetype.h"
#include "stravon/info/permissiondata.h"
#include "testing/waitfor.h"

using namespace entitytest;

namespace {

// A channel record as a channel server hands it out: block size 16, window
// 512, the rate words, the rest zero.
::ChannelRecord RecordFixture() {
  ::ChannelRecord record{};
  // The words fill the first 24 bytes of the block, copied with memcpy so the block needs no
  // uint32_t alignment.
  const uint32_t words[6] = {16, 512, 0, 0, 25, 1};
  std::memcpy(record.block, words, sizeof words);
  return record;
}

// Each test gets a fresh core that has not been through Init, on top of the channel, global and
// info the base fixture made. A test that wants a running core calls Init and Fill, then Start.
class PlayChannelCore : public OnFabrion {
 protected:
  void SetUp() override {
    OnFabrion::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check the
    // next line could use a channel that was not made.
    if (HasFatalFailure()) return;
    // This user keeps the count at 1 on its own. Init adds the core's user, making 2, and Close
    // gives it back, which is what the UserCount checks below rely on.
    channel->AddUser();  // as the channel object does
    play = CreatePooled<CPlayChannelCore>();
  }
  void TearDown() override {
    // The core goes first, so its channel user is returned before the fixture gives up its own.
    // The null checks matter when SetUp stopped early.
    if (play) play->Close();
    play = nullptr;
    if (channel) channel->ReleaseUser();
    OnFabrion::TearDown();
  }

  // Calls the getter through a member pointer and tells presence by the returned pointer alone: an
  // absent piece must still answer S_OK with nothing in p, or the expectation here fails the test.
  template <class T, class Get>
  bool Has(Get get) {
    CQKPtr<T> p;
    EXPECT_EQ(S_OK, (play.Get()->*get)(p.Put()));
    return static_cast<bool>(p);
  }
  // True as soon as one of the three pieces exists, so only EXPECT_FALSE(Started()) says something
  // about all three; the start test checks them one by one.
  bool Started() {
    return Has<ISampleManager>(&CPlayChannelCore::GetSampleManager) ||
           Has<ISampleStream>(&CPlayChannelCore::GetSampleStream) ||
           Has<IHeartbeator>(&CPlayChannelCore::GetHeartbeator);
  }
  // True only with all four pieces, so EXPECT_FALSE(Initialised()) proves just that at least one
  // is missing.
  bool Initialised() {
    return Has<IIpBlacklist>(&CPlayChannelCore::GetIpBlacklist) &&
           Has<IServerEntryManager>(&CPlayChannelCore::GetServerEntryManager) &&
           Has<ICommunicationManager>(&CPlayChannelCore::GetCommunicationManager) &&
           Has<ISampleSinkManager>(&CPlayChannelCore::GetSampleSinkManager);
  }
  // Sets what Start reads from the core: the record and a start block with header id 7 and first
  // package 100. Both stay in the core over Stop, so a second Start needs no new Fill.
  void Fill() {
    play->ChannelRecord = RecordFixture();
    play->StartBlock = StreamStartBlock{7, 100, 0xFFFFFFFFu, 0, 50};
  }

  CQKPtr<CPlayChannelCore> play;
};

TEST_F(PlayChannelCore, InitMakesThePiecesUnderANewIdentity) {
  EXPECT_EQ(1, play->State.load());
  EXPECT_EQ(0u, play->ServiceType.load());
  ASSERT_EQ(S_OK, play->Init(channel.Get()));
  EXPECT_TRUE(Initialised());
  EXPECT_FALSE(Started());
  EXPECT_EQ(0u, play->RejectionMark.load());
  EXPECT_EQ(2, channel->UserCount());
  const GUID mine = play->Id();
  const GUID theirs = channel->Id();
  EXPECT_NE(0, std::memcmp(&mine, &theirs, sizeof mine));
  CQKPtr<CGlobalCore> g;
  play->GetGlobalCore(g.Put());
  EXPECT_EQ(global.Get(), g.Get());

  // Requests carry the play channel's identity with the channel's
  // permission and session.
  CQKPtr<IPermissionData> permission;
  // Permission and session are set after Init, so they reach the request only if they are read
  // from the channel when it is filled, not from a copy made by Init.
  ASSERT_EQ(S_OK, CreatePermissionData(permission.Put()));
  permission->SetName(L"gold");
  channel->SetPermission(permission.Get());
  channel->SetSessionValues(L"sess", 42);
  CMsgRequestHeader request;
  ASSERT_EQ(S_OK, FillRequestHeaderFromEntity(&request, play.Get()));
  EXPECT_TRUE(request.RequesterId.Get() == mine);
  EXPECT_STREQ(L"gold", request.PermissionName.GetText());
  EXPECT_STREQ(L"sess", request.SessionText.GetText());

  EXPECT_EQ(E_UNEXPECTED, play->Init(channel.Get()));  // once only
  // A refused second Init must leave the count at 2; a third user would remain after Close gives
  // back one.
  EXPECT_EQ(2, channel->UserCount());
}

TEST_F(PlayChannelCore, InitRefusals) {
  EXPECT_EQ(E_UNEXPECTED, play->Init(nullptr));
  // A global core without a center.
  CQKPtr<CGlobalCore> bare = CreatePooled<CGlobalCore>();
  // Build succeeds with null arguments, so lone gets through its own Init and the missing center
  // is first refused by the play channel.
  ASSERT_EQ(S_OK, bare->Build(nullptr, nullptr));
  CQKPtr<CChannelCore> lone = CreatePooled<CChannelCore>();
  ASSERT_EQ(S_OK, lone->Init(bare.Get(), info.Get()));
  EXPECT_EQ(E_UNEXPECTED, play->Init(lone.Get()));
  EXPECT_FALSE(Initialised());
  EXPECT_EQ(0, lone->UserCount());
  lone->Close();
  // Start before Init.
  Fill();
  EXPECT_EQ(E_UNEXPECTED, play->Start());
  EXPECT_FALSE(Started());
}

TEST_F(PlayChannelCore, StopOnANeverStartedCoreChangesNothing) {
  ASSERT_EQ(S_OK, play->Init(channel.Get()));
  EXPECT_EQ(S_OK, play->Stop());
  EXPECT_TRUE(Initialised());
  EXPECT_FALSE(Started());
  // This core has had no Init at all, so Stop and Close have to accept a core without its pieces.
  CQKPtr<CPlayChannelCore> never = CreatePooled<CPlayChannelCore>();
  EXPECT_EQ(S_OK, never->Stop());
  EXPECT_EQ(S_OK, never->Close());
}

TEST_F(PlayChannelCore, StartWithTheChannelRecordThenStop) {
  ASSERT_EQ(S_OK, play->Init(channel.Get()));
  Fill();
  ASSERT_EQ(S_OK, play->Start());
  CQKPtr<ISampleManager> samples;
  ASSERT_EQ(S_OK, play->GetSampleManager(samples.Put()));
  ASSERT_TRUE(samples);
  uint32_t window = 0, block = 0;
  // GetWindow gives the window first and the block second, the reverse of the record, whose words
  // are 16 and then 512.
  samples->GetWindow(&window, &block);
  EXPECT_EQ(512u, window);
  EXPECT_EQ(16u, block);
  EXPECT_TRUE(Has<ISampleStream>(&CPlayChannelCore::GetSampleStream));
  EXPECT_TRUE(Has<IHeartbeator>(&CPlayChannelCore::GetHeartbeator));
  EXPECT_EQ(E_UNEXPECTED, play->Start());  // started already

  EXPECT_EQ(S_OK, play->Stop());
  EXPECT_FALSE(Started());
  EXPECT_TRUE(Initialised());
  EXPECT_EQ(S_OK, play->Stop());
  // Entered again after leaving.
  ASSERT_EQ(S_OK, play->Start());
  EXPECT_TRUE(Started());
}

TEST_F(PlayChannelCore, PeersAcceptedOnTheEntriesReachTheManagerWhileStarted) {
  ASSERT_EQ(S_OK, play->Init(channel.Get()));
  Fill();
  ASSERT_EQ(S_OK, play->Start());
  CQKPtr<IServerEntryManager> entries;
  CQKPtr<ICommunicationManager> manager;
  play->GetServerEntryManager(entries.Put());
  play->GetCommunicationManager(manager.Put());
  IpEndPoint bound{};
  ASSERT_EQ(S_OK, entries->OpenEntry(16, IpEndPoint{0x7F000001u, 0}, &bound));
  CQKPtr<ICommunicationCenter> center;
  global->GetCommunicationCenter(center.Put());
  CQKPtr<IComm> peer;
  ASSERT_EQ(S_OK, center->Connect(16, IpEndPoint{0x7F000001u, bound.port}, nullptr, nullptr, peer.Put(), 1, 1));
  uint32_t unused = 0;
  // The accepted side turns up asynchronously, so the count is polled. Waiting for a nonzero count
  // and checking for 1 afterwards also catches a connection that is counted twice.
  WaitFor([&] { return manager->GetUnusedCount(&unused), unused != 0; }, 10000, 2);
  EXPECT_EQ(1u, unused);
  peer->Close();
  EXPECT_EQ(S_OK, play->Close());
  // Close stopped the manager and closed the entries.
  manager->GetUnusedCount(&unused);
  EXPECT_EQ(0u, unused);
  uint32_t count = 9;
  entries->GetEntryCount(&count);
  EXPECT_EQ(0u, count);
}

TEST_F(PlayChannelCore, APeerThatClosesAfterStopLeavesTheManager) {
  ASSERT_EQ(S_OK, play->Init(channel.Get()));
  Fill();
  ASSERT_EQ(S_OK, play->Start());
  CQKPtr<IServerEntryManager> entries;
  CQKPtr<ICommunicationManager> manager;
  play->GetServerEntryManager(entries.Put());
  play->GetCommunicationManager(manager.Put());
  IpEndPoint bound{};
  ASSERT_EQ(S_OK, entries->OpenEntry(16, IpEndPoint{0x7F000001u, 0}, &bound));
  CQKPtr<ICommunicationCenter> center;
  global->GetCommunicationCenter(center.Put());
  CQKPtr<IComm> peer;
  ASSERT_EQ(S_OK, center->Connect(16, IpEndPoint{0x7F000001u, bound.port}, nullptr, nullptr, peer.Put(), 1, 1));
  uint32_t unused = 0;
  // Fatal, because if the peer had not reached the manager, the wait for zero further down would
  // pass without proving anything.
  ASSERT_TRUE(WaitFor([&] { return manager->GetUnusedCount(&unused), unused == 1; }, 10000, 2));

  // Stopped (left the channel); then the peer goes away.
  EXPECT_EQ(S_OK, play->Stop());
  peer->Close();
  EXPECT_TRUE(WaitFor([&] { return manager->GetUnusedCount(&unused), unused == 0; }, 10000, 2));
  // Entered again: nothing dead is there to lend.
  ASSERT_EQ(S_OK, play->Start());
  manager->GetUnusedCount(&unused);
  EXPECT_EQ(0u, unused);
  CQKPtr<IComm> lent;
  EXPECT_EQ(E_UNEXPECTED, manager->GetUnused(0, lent.Put()));
}

TEST_F(PlayChannelCore, CloseReleasesEverythingAndTwiceIsHarmless) {
  ASSERT_EQ(S_OK, play->Init(channel.Get()));
  Fill();
  ASSERT_EQ(S_OK, play->Start());
  // Taken before Close, since afterwards the core hands out no manager; this reference keeps the
  // object alive for the Replenish check.
  CQKPtr<ICommunicationManager> manager;
  play->GetCommunicationManager(manager.Put());
  EXPECT_EQ(S_OK, play->Close());
  EXPECT_FALSE(Started());
  EXPECT_FALSE(Has<IServerEntryManager>(&CPlayChannelCore::GetServerEntryManager));
  EXPECT_FALSE(Has<ICommunicationManager>(&CPlayChannelCore::GetCommunicationManager));
  EXPECT_FALSE(Has<ISampleSinkManager>(&CPlayChannelCore::GetSampleSinkManager));
  EXPECT_FALSE(Has<CGlobalCore>(&CPlayChannelCore::GetGlobalCore));
  EXPECT_FALSE(Has<CChannelCore>(&CPlayChannelCore::GetChannelCore));
  EXPECT_TRUE(Has<IIpBlacklist>(&CPlayChannelCore::GetIpBlacklist));  // until destruction
  EXPECT_EQ(1, channel->UserCount());
  // The manager was stopped: it holds nothing any more.
  bool needMore = true;
  EXPECT_EQ(S_OK, manager->Replenish(&needMore));
  EXPECT_FALSE(needMore);
  EXPECT_EQ(S_OK, play->Close());
  EXPECT_EQ(1, channel->UserCount());
}

TEST_F(PlayChannelCore, OwnerAnswersFromTheCore) {
  ASSERT_EQ(S_OK, play->Init(channel.Get()));
  CQKPtr<CPlayChannelOwner> owner;
  ASSERT_EQ(S_OK, CreatePlayChannelOwner(play.Get(), &owner));
  // Three views of one object, borrowed without a reference, so owner has to outlive them.
  IServiceReportOwner* report = owner.Get();
  IObtainSeedOwner* seeds = owner.Get();
  ICommunicationOwner* comm = owner.Get();

  EXPECT_EQ(uint32_t{SERVICE_TYPE_BEOUT}, report->ComputeServiceType());  // no sample manager
  report->SetServiceType(SERVICE_TYPE_SERVING);
  EXPECT_EQ(uint32_t{SERVICE_TYPE_SERVING}, play->ServiceType.load());
  EXPECT_EQ(uint32_t{SERVICE_TYPE_SERVING}, static_cast<IHeartbeatOwner*>(owner.Get())->GetServiceType());
  seeds->SetRejectionMark(0xFFFFFFFFu);
  EXPECT_EQ(0xFFFFFFFFu, play->RejectionMark.load());
  CQKPtr<ICommunicationOwner> same;
  ASSERT_EQ(S_OK, seeds->GetCommunicationOwner(same.Put()));
  EXPECT_EQ(comm, same.Get());
  // State is set by hand in place of entering the channel; the owner shows the new value at once,
  // so it reads the core and keeps no copy.
  play->State = PLAYCHANNEL_IN_CHANNEL;
  EXPECT_EQ(PLAYCHANNEL_IN_CHANNEL, comm->GetChannelState());
  EXPECT_TRUE(comm->IsBehindNat());  // no channel handshake yet
  EXPECT_TRUE(comm->IsLocalAddress(0x7F000001u));
  CQKPtr<IThreadBody> body;
  CQKPtr<IThreadBody> process;
  comm->GetThreadBody(body.Put());
  GetFabrion()->GetThreadBody(process.Put());
  EXPECT_EQ(process.Get(), body.Get());
  CChannelHandshakeResponse answer;
  EXPECT_EQ(E_UNEXPECTED, static_cast<IHeartbeatOwner*>(owner.Get())->CopyChannelHandshake(&answer));

  // Answering peers reads the channel's session values through the same
  // owner (asked for by identity, as the answering code does).
  CQKPtr<IPeerAnswerOwner> answering = CQKPtr<ICommunicationOwner>(comm).Query<IPeerAnswerOwner>();
  ASSERT_TRUE(answering);
  // Stale values make sure that an empty session is written out as empty text and 0 rather than
  // left untouched.
  std::wstring text = L"stale";
  uint32_t number = 1;
  EXPECT_EQ(S_OK, answering->GetChannelSession(&text, &number));
  EXPECT_EQ(L"", text);
  EXPECT_EQ(0u, number);
  channel->SetSessionValues(L"S-42", 42);
  EXPECT_EQ(S_OK, answering->GetChannelSession(&text, &number));
  EXPECT_EQ(L"S-42", text);
  EXPECT_EQ(42u, number);

  // Entered, no header yet: Charging.
  Fill();
  ASSERT_EQ(S_OK, play->Start());
  EXPECT_EQ(uint32_t{SERVICE_TYPE_CHARGING}, report->ComputeServiceType());
  CQKPtr<ISampleManager> samples;
  EXPECT_EQ(S_OK, comm->GetSampleManager(samples.Put()));
  EXPECT_TRUE(samples);

  // The owner outlives the core's pieces harmlessly.
  play->Close();
  CQKPtr<ICommunicationManager> none;
  // After Close the call still answers S_OK, so a caller has to test the pointer, not the result.
  EXPECT_EQ(S_OK, comm->GetCommunicationManager(none.Put()));
  EXPECT_FALSE(none);
  EXPECT_EQ(uint32_t{SERVICE_TYPE_BEOUT}, report->ComputeServiceType());
}

}  // namespace
