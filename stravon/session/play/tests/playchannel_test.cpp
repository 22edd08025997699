// CPlayChannel over the real factory module without servers: its slots
// before and without a start, the sinks, the server entries, the sample
// and stream readings and the dump.
#include <gtest/gtest.h>

#include <string>

#include "shared/buffer.h"
#include "shared/isamplemanager.h"
#include "shared/itessory.h"
#include "stravon/core/kernel/kernelmakers.h"
#include "stravon/core/peerentryaddress.h"
#include "stravon/session/play/tests/playfixture.h"
#include "testing/fakes/nullsamplesink.h"

using namespace playtest;

namespace {

using CNullSink = testfakes::CNullSampleSink;

// Each test gets a fresh play channel that is created but not running, so its core has no sample
// manager until GiveWindow sets one.
class PlayChannel : public OnKernel {
 protected:
  void SetUp() override {
    OnKernel::SetUp();
    // A failed ASSERT returns only from the function it stands in, so SetUp has to ask before it
    // goes on to use what that function should have made.
    if (HasFatalFailure()) return;
    MakeChannel();
    if (HasFatalFailure()) return;
    ASSERT_EQ(S_OK, CPlayChannel::Create(channel.Get(), &play));
  }
  void TearDown() override {
    // play is null when SetUp stopped early or the test let it go; closing again after a test's
    // own Close is fine.
    if (play) play->Close();
    play = nullptr;
    OnKernel::TearDown();
  }

  // A window of 64 from id 0 with header 1 and packages 0..9 but 3 and 4,
  // with what a party holding 3 and 4 lets a fetch occupy.
  void GiveWindow() {
    CQKPtr<ITessory> tessory = GetTessory();
    ASSERT_TRUE(tessory);
    ASSERT_EQ(S_OK, CreateSampleManager(8, 64, samples.Put()));
    ASSERT_EQ(S_OK, samples->Restart(0, 1));
    CQKPtr<IBuffer> data;
    ASSERT_EQ(S_OK, MakeBuffer("h", 1, data.Put()));
    CQKPtr<IMediaHeader> header;
    ASSERT_EQ(S_OK, tessory->CreateMediaHeader(1, data.Get(), header.Put()));
    ASSERT_EQ(S_OK, samples->AddHeader(header.Get()));
    for (uint32_t id = 0; id < 10; ++id) {
      // The gap leaves eight packages (0 to 2 and 5 to 9) with 9 still the newest id, which the
      // status and dump tests count on.
      if (id == 3 || id == 4) continue;
      CQKPtr<IMediaPackage> package;
      ASSERT_EQ(S_OK, tessory->CreateMediaPackage(id, 1, id, id + 1, data.Get(), package.Put()));
      ASSERT_EQ(S_OK, samples->AddPackage(package.Get()));
    }
    CQKPtr<ISampleExistence> party;
    ASSERT_EQ(S_OK, tessory->CreateSampleExistence(party.Put()));
    const IdRange window{0, 64};
    ASSERT_EQ(S_OK, party->SetWindow(&window));
    // A range ends before its second id, so {3, 5} covers 3 and 4, just the ids the window lacks.
    const IdRange run{3, 5};
    ASSERT_EQ(S_OK, party->SetPackages(&run, true));
    ASSERT_EQ(S_OK, samples->Occupy(party.Get(), 0, 2, occupied.Put()));
    // Handed to the core directly, since no test here gets a play running.
    ASSERT_EQ(S_OK, play->Core()->SetSampleManager(samples.Get()));
  }

  CQKPtr<CPlayChannel> play;
  CQKPtr<ISampleManager> samples;
  // Kept in the fixture and not in a local of GiveWindow, so that it is still held when the tests
  // read the occupied counts.
  CQKPtr<IOccupiedSamples> occupied;
};

// State 1 is what a play channel reads before its start. Stop leaves it there and makes neither
// phase nor watcher, but Close is final: a Start after it is refused.
TEST_F(PlayChannel, StopBeforeStartDoesNothing) {
  uint32_t state = 0;
  ASSERT_EQ(S_OK, play->GetChannelState(&state));
  EXPECT_EQ(1u, state);
  EXPECT_EQ(S_OK, play->Stop());
  EXPECT_EQ(S_OK, play->Stop());
  EXPECT_FALSE(play->TopPhase());
  EXPECT_FALSE(play->Watcher());
  ASSERT_EQ(S_OK, play->GetChannelState(&state));
  EXPECT_EQ(1u, state);
  EXPECT_EQ(S_OK, play->Close());
  EXPECT_EQ(S_OK, play->Close());
  EXPECT_EQ(E_UNEXPECTED, play->Start());
}

// The two failures differ: a sample manager is a known object that is not there yet
// (E_UNEXPECTED), while a sample stream is not offered through this call at all (E_NOINTERFACE).
TEST_F(PlayChannel, QueryObjectAnswersOnlyTheSampleManager) {
  CQKPtr<ISampleManager> got;
  EXPECT_EQ(E_UNEXPECTED, play->QueryObject(&ISampleManager::Iid(), got.PutVoid()));
  CQKPtr<IQKUnknown> other;
  EXPECT_EQ(E_NOINTERFACE, play->QueryObject(&ISampleStream::Iid(), other.PutVoid()));
  GiveWindow();
  ASSERT_EQ(S_OK, play->QueryObject(&ISampleManager::Iid(), got.PutVoid()));
  EXPECT_EQ(samples.Get(), got.Get());
}

TEST_F(PlayChannel, InterfacesAnswered) {
  CQKPtr<IXDebugger> debugger;
  EXPECT_EQ(S_OK, play->QueryInterface(IXDebugger::Iid(), debugger.PutVoid()));
  CQKPtr<IPlayChannel> again;
  // Asked through the debugger pointer, so each interface has to lead back to the other.
  EXPECT_EQ(S_OK, debugger->QueryInterface(IPlayChannel::Iid(), again.PutVoid()));
  CQKPtr<ISampleSink> none;
  EXPECT_EQ(E_NOINTERFACE, play->QueryInterface(ISampleSink::Iid(), none.PutVoid()));
}

TEST_F(PlayChannel, SinksAreRegisteredOnce) {
  CQKPtr<CNullSink> sink = CreatePooled<CNullSink>();
  CQKPtr<CNullSink> other = CreatePooled<CNullSink>();
  EXPECT_EQ(E_UNEXPECTED, play->HasSampleSink(sink.Get()));
  EXPECT_EQ(S_OK, play->AddSampleSink(sink.Get()));
  EXPECT_EQ(E_UNEXPECTED, play->AddSampleSink(sink.Get()));
  EXPECT_EQ(S_OK, play->HasSampleSink(sink.Get()));
  // The other sink has the same type, so this shows that sinks are told apart by object.
  EXPECT_EQ(E_UNEXPECTED, play->HasSampleSink(other.Get()));
}

TEST_F(PlayChannel, ServerEntriesOpenOnceAndClose) {
  const ModeEndPoint any{EPM_TCP, 0x7F000001u, 0};
  ModeEndPoint bound = kNullModeEndPoint;
  // Port 0 lets the system choose a free port, so the entry is known afterwards by the end point
  // in bound, not by the one asked for.
  ASSERT_EQ(S_OK, play->AddServerEntry(&any, &bound));
  EXPECT_EQ(static_cast<uint32_t>(EPM_TCP), bound.mode);
  EXPECT_EQ(0x7F000001u, bound.address);
  EXPECT_NE(0, bound.port);
  ModeEndPoint again = kNullModeEndPoint;
  // This asks for the chosen port by number while the first entry still listens on it.
  EXPECT_EQ(E_ACCESSDENIED, play->AddServerEntry(&bound, &again));
  EXPECT_EQ(S_OK, play->RemoveServerEntry(&bound));
  // S_FALSE is still a success code: removing an entry that is gone does no harm.
  EXPECT_EQ(S_FALSE, play->RemoveServerEntry(&bound));
  EXPECT_EQ(E_POINTER, play->AddServerEntry(nullptr, &again));
}

TEST_F(PlayChannel, AnEntryOnEveryAddressListensOnThePinnedAddressOnly) {
  // Both addresses lie in the loopback block but differ, so the checks can tell which one an entry
  // got.
  const uint32_t before = SetPeerEntryAddress(0x7F000809u);
  const ModeEndPoint every{EPM_TCP, 0, 0};
  const ModeEndPoint given{EPM_TCP, 0x7F000001u, 0};
  ModeEndPoint pinned = kNullModeEndPoint, asked = kNullModeEndPoint;
  const HRESULT pinnedResult = play->AddServerEntry(&every, &pinned);
  const HRESULT askedResult = play->AddServerEntry(&given, &asked);
  // The pinned address outlives the play channel, so it is put back before the first ASSERT; one
  // that failed earlier would return and leave the pin to later tests.
  SetPeerEntryAddress(before);
  ASSERT_EQ(S_OK, pinnedResult);
  EXPECT_EQ(0x7F000809u, pinned.address);
  EXPECT_NE(0, pinned.port);
  ASSERT_EQ(S_OK, askedResult);  // an entry that names its address keeps it
  EXPECT_EQ(0x7F000001u, asked.address);
  EXPECT_EQ(S_OK, play->RemoveServerEntry(&pinned));
  EXPECT_EQ(S_OK, play->RemoveServerEntry(&asked));
}

TEST_F(PlayChannel, SampleStatusNeedsASampleManager) {
  uint32_t window = 0;
  EXPECT_EQ(E_UNEXPECTED, play->GetSampleStatus(&window, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(E_UNEXPECTED, play->GetStreamStatus(nullptr, nullptr));
  GiveWindow();
  bool hasHeader = false;
  IdRange range{0, 0};
  uint32_t real = 0, occupiedCount = 0;
  ASSERT_EQ(S_OK, play->GetSampleStatus(&window, &hasHeader, &range, &real, &occupiedCount));
  EXPECT_EQ(64u, window);
  EXPECT_TRUE(hasHeader);
  EXPECT_EQ(0u, range.first);
  // The window spans 64 ids, but only packages held are counted: ten ids less 3 and 4.
  EXPECT_EQ(8u, real);
  uint32_t headers = 0, packages = 0;
  ASSERT_EQ(S_OK, samples->GetOccupiedCounts(false, &headers, &packages));
  // The status goes with the counts taken with false, while the dump is compared below with those
  // taken with true.
  EXPECT_EQ(headers + packages, occupiedCount);
  // Each reading is optional, even all of them at once, provided there is a sample manager.
  EXPECT_EQ(S_OK, play->GetSampleStatus(nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(PlayChannel, DumpKeys) {
  CQKPtr<IStringDictionary> bare;
  ASSERT_EQ(S_OK, play->GetDebugInfo(bare.Put()));
  EXPECT_FALSE(bare->Exists(L"SampleManager.HasHeader"));
  EXPECT_FALSE(bare->Exists(L"SampleStream.StdTick"));
  EXPECT_STREQ(L"BeOut", bare->Get(L"ServiceType"));

  GiveWindow();
  const ModeEndPoint any{EPM_TCP, 0x7F000001u, 0};
  ModeEndPoint bound = kNullModeEndPoint;
  ASSERT_EQ(S_OK, play->AddServerEntry(&any, &bound));
  CQKPtr<CPlayChannelCore> core = play->Core();
  ASSERT_TRUE(core);
  // Set on the core by hand, as no server or peer is there to change it; the next dump has to show
  // it.
  core->ServiceType = 2;
  CQKPtr<IStringDictionary> d;
  ASSERT_EQ(S_OK, play->GetDebugInfo(d.Put()));
  uint32_t headers = 0, packages = 0;
  ASSERT_EQ(S_OK, samples->GetOccupiedCounts(true, &headers, &packages));
  EXPECT_EQ(std::to_wstring(headers), d->Get(L"SampleManager.OccHeaderCount"));
  EXPECT_EQ(std::to_wstring(packages), d->Get(L"SampleManager.OccPackageCount"));
  EXPECT_STREQ(L"true", d->Get(L"SampleManager.HasHeader"));
  EXPECT_STREQ(L"0", d->Get(L"SampleManager.FirstPackageID"));
  EXPECT_STREQ(L"9", d->Get(L"SampleManager.LastPackageID"));
  EXPECT_STREQ(L"8", d->Get(L"SampleManager.RealPackageCount"));
  ASSERT_TRUE(d->Exists(L"ServerEntryManager.Entry #0"));
  const std::wstring entry = d->Get(L"ServerEntryManager.Entry #0");
  // Only the port is looked for, so the rest of the entry's text may change freely.
  EXPECT_NE(std::wstring::npos, entry.find(std::to_wstring(bound.port))) << entry;
  EXPECT_STREQ(L"Serving", d->Get(L"ServiceType"));
  EXPECT_STREQ(L"0", d->Get(L"Relay.PackagesFromPeers"));
  core->PackagesFromServers = 12;
  core->PackagesFromPeers = 34;
  // 2^33 is 8589934592, past what 32 bits hold. The dump has to stop at 4294967295; merely
  // dropping the upper bits would show 0.
  core->PackagesServed = uint64_t{1} << 33;  // shown clipped
  CQKPtr<IStringDictionary> relay;
  ASSERT_EQ(S_OK, play->GetDebugInfo(relay.Put()));
  EXPECT_STREQ(L"12", relay->Get(L"Relay.PackagesFromServers"));
  EXPECT_STREQ(L"34", relay->Get(L"Relay.PackagesFromPeers"));
  EXPECT_STREQ(L"4294967295", relay->Get(L"Relay.PackagesServed"));

  // 2 was checked above; 7 lies past the four names and has to give the fallback text.
  for (uint32_t type : {0u, 1u, 3u, 7u}) {
    core->ServiceType = type;
    CQKPtr<IStringDictionary> t;
    ASSERT_EQ(S_OK, play->GetDebugInfo(t.Put()));
    const wchar_t* names[] = {L"BeOut", L"Charging", L"Serving", L"Overloading"};
    // The comparison with 4 also keeps this test's own lookup inside names.
    EXPECT_STREQ(type < 4 ? names[type] : L"_unk", t->Get(L"ServiceType"));
  }
}

// A play channel let go without Close still closes its core.
TEST_F(PlayChannel, ReleasedWithoutCloseClosesItsCore) {
  // Held apart from the play channel, so that the core can still be asked once the play channel is
  // gone.
  CQKPtr<CPlayChannelCore> core = play->Core();
  CQKPtr<ICommunicationManager> manager;
  core->GetCommunicationManager(manager.Put());
  ASSERT_TRUE(manager);
  // Emptied so that the last check reads what the core gives now, not the pointer from before.
  manager = nullptr;
  play = nullptr;
  core->GetCommunicationManager(manager.Put());
  EXPECT_FALSE(manager);
}

// Both calls fail on their arguments, so no kernel or fixture is needed. With both pointers null
// the missing out pointer decides: E_POINTER, not E_UNEXPECTED.
TEST(PlayChannelCreate, WithoutChannelCoreFails) {
  CQKPtr<IPlayChannel> play;
  EXPECT_EQ(E_UNEXPECTED, CreatePlayChannel(nullptr, play.Put()));
  EXPECT_FALSE(play);
  EXPECT_EQ(E_POINTER, CreatePlayChannel(nullptr, nullptr));
}

}  // namespace
