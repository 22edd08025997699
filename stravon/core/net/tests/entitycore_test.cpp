// Entity cores: identities, and the one kept connection to the server.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stravon/core/net/netlinks.h"
#include "stravon/core/net/newguid.h"
#include "stravon/core/net/tests/corefixture.h"
#include "stravon/core/net/tests/fakenet.h"
#include "testing/fakes/idlecenter.h"

using namespace nettest;

namespace {

// One connection handed out by FakeCreateComm. The extra reference keeps the fake alive, so
// CloseCount can be read after the core has dropped it.
struct MadeComm {
  int32_t type;
  IpEndPoint target;
  CQKPtr<CFakeComm> comm;
};
// Global because the maker is a plain function with no context argument; the fixture resets this
// list and the result below before each test.
std::vector<MadeComm> g_made;
HRESULT g_makeResult = S_OK;

// Stands in for the real connection maker. With g_makeResult failing it records nothing and leaves
// *out alone; otherwise g_made grows by one per call, which lets the tests count connections made.
HRESULT FakeCreateComm(ICommunicationCenter*, int32_t type, const IpEndPoint& target, IComm** out) {
  if (FAILED(g_makeResult)) return g_makeResult;
  CQKPtr<CFakeComm> comm = MakeFakeComm();
  g_made.push_back({type, target, comm});
  *out = CQKPtr<IComm>(comm.Get()).Detach();
  return S_OK;
}

// A center that nothing is asked of; the maker above stands in for it.
using testfakes::CIdleCenter;

// Installs the fake maker and rebuilds the global core with a center. gtest destroys the cores
// member after TearDown, so the cores are closed when the maker has already been removed.
class EntityCoreTest : public testing::Test {
 protected:
  void SetUp() override {
    g_made.clear();
    g_makeResult = S_OK;
    SetNetLinks(nullptr, FakeCreateComm);
    center = CreatePooled<CIdleCenter>();
    ASSERT_EQ(cores.global->Build(nullptr, center.Get()), S_OK);
  }
  void TearDown() override {
    SetNetLinks(nullptr, nullptr);
    g_made.clear();
  }
  // Changes only the channel information the core was initialised with; the core notices at its
  // next GetCommunication.
  void SetServer(uint32_t address, uint16_t port) {
    const ModeEndPoint ep{EPM_TCP, address, port};
    cores.channelInfo->SetEndPoint(&ep);
  }

  Cores cores;
  CQKPtr<CIdleCenter> center;
};

TEST(NewGuid, RandomVersionFourIdentities) {
  GUID a{}, b{};
  ASSERT_EQ(NewGuid(&a), S_OK);
  ASSERT_EQ(NewGuid(&b), S_OK);
  EXPECT_NE(a, b);
  // The top four bits of Data3 hold the version. Masking Data4[0] with 0xC0 keeps its top two
  // bits, so bytes 0x80 to 0xBF pass.
  EXPECT_EQ(a.Data3 >> 12, 4);
  EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
  EXPECT_EQ(NewGuid(nullptr), E_POINTER);
}

TEST_F(EntityCoreTest, EveryCoreHasItsOwnIdentity) {
  const GUID zero{};
  EXPECT_NE(cores.global->Id(), zero);
  EXPECT_NE(cores.channel->Id(), zero);
  EXPECT_NE(cores.channel->Id(), cores.station->Id());
  EXPECT_NE(cores.play->Id(), cores.channel->Id());
  CQKPtr<CPlayChannelCore> same = CreatePooled<CPlayChannelCore>();
  ASSERT_EQ(same->InitIdentity(cores.channel.Get(), false), S_OK);
  EXPECT_EQ(same->Id(), cores.channel->Id());
  CQKPtr<CGlobalCore> global;
  same->GetGlobalCore(global.Put());
  EXPECT_EQ(global.Get(), cores.global.Get());
}

TEST_F(EntityCoreTest, SameServerSameConnection) {
  SetServer(0x0A000001, 8000);
  CQKPtr<IComm> first, second;
  ASSERT_EQ(cores.channel->GetCommunication(first.Put()), S_OK);
  ASSERT_EQ(cores.channel->GetCommunication(second.Put()), S_OK);
  EXPECT_EQ(first.Get(), second.Get());
  // One entry after two calls shows that the second was answered from the kept connection without
  // reaching the maker.
  ASSERT_EQ(g_made.size(), 1u);
  EXPECT_EQ(g_made[0].type, static_cast<int32_t>(EPM_TCP));
  EXPECT_EQ(g_made[0].target.address, 0x0A000001u);
  EXPECT_EQ(g_made[0].target.port, 8000);
  const ModeEndPoint kept = cores.channel->GetServerEndPoint();
  EXPECT_EQ(kept.port, 8000);
}

TEST_F(EntityCoreTest, ChangedServerClosesTheOldConnection) {
  SetServer(0x0A000001, 8000);
  CQKPtr<IComm> first, second;
  ASSERT_EQ(cores.channel->GetCommunication(first.Put()), S_OK);
  // Only the port differs, which is enough to count as another server.
  SetServer(0x0A000001, 8001);
  ASSERT_EQ(cores.channel->GetCommunication(second.Put()), S_OK);
  EXPECT_NE(first.Get(), second.Get());
  ASSERT_EQ(g_made.size(), 2u);
  EXPECT_EQ(g_made[0].comm->CloseCount(), 1);
  EXPECT_EQ(g_made[1].comm->CloseCount(), 0);
}

TEST_F(EntityCoreTest, NullServerIsUnexpectedAndKeepsTheConnection) {
  SetServer(0x0A000001, 8000);
  CQKPtr<IComm> first;
  ASSERT_EQ(cores.channel->GetCommunication(first.Put()), S_OK);
  // A null end point must be refused without touching the kept state: the old connection stays
  // open and port 8000 is still reported.
  cores.channelInfo->SetEndPoint(&kNullModeEndPoint);
  CQKPtr<IComm> none;
  EXPECT_EQ(cores.channel->GetCommunication(none.Put()), E_UNEXPECTED);
  EXPECT_FALSE(none);
  EXPECT_EQ(g_made[0].comm->CloseCount(), 0);
  EXPECT_EQ(cores.channel->GetServerEndPoint().port, 8000);
}

TEST_F(EntityCoreTest, FailuresOfTheMakerAndMissingPiecesPassThrough) {
  SetServer(0x0A000001, 8000);
  g_makeResult = E_FAIL;
  CQKPtr<IComm> comm;
  EXPECT_EQ(cores.channel->GetCommunication(comm.Put()), E_FAIL);
  // The end point is still null after the failed make, so a server that could not be connected is
  // not remembered.
  EXPECT_EQ(cores.channel->GetServerEndPoint(), kNullModeEndPoint);
  g_makeResult = S_OK;
  SetNetLinks(nullptr, nullptr);
  EXPECT_EQ(cores.channel->GetCommunication(comm.Put()), E_UNEXPECTED);
  // Never initialised, so it has neither channel information nor a global core to work from.
  CQKPtr<CChannelCore> bare = CreatePooled<CChannelCore>();
  EXPECT_EQ(bare->GetCommunication(comm.Put()), E_UNEXPECTED);
}

TEST_F(EntityCoreTest, CloseClosesTheConnectionAndForgetsEverything) {
  SetServer(0x0A000001, 8000);
  const uint32_t values[4] = {};
  cores.channel->SetPermission(MakePermission(L"p", values, {}).Get());
  cores.channel->SetSessionValues(L"s", 3);
  CQKPtr<IComm> comm;
  ASSERT_EQ(cores.channel->GetCommunication(comm.Put()), S_OK);
  EXPECT_EQ(cores.channel->Close(), S_OK);
  EXPECT_EQ(g_made[0].comm->CloseCount(), 1);
  CQKPtr<IPermissionData> permission;
  cores.channel->GetPermission(permission.Put());
  EXPECT_FALSE(permission);
  EXPECT_EQ(cores.channel->GetSessionText(), L"");
  EXPECT_EQ(cores.channel->GetSessionNumber(), 0u);
  // Closing again with nothing left to close still succeeds.
  EXPECT_EQ(cores.channel->Close(), S_OK);
}

TEST_F(EntityCoreTest, TeardownClearsTheCenterOnce) {
  EXPECT_EQ(cores.global->Teardown(), S_OK);
  // The repeated call must not reach the center again, hence the count of 1 below; the Cores
  // destructor later adds a third call.
  EXPECT_EQ(cores.global->Teardown(), S_OK);
  EXPECT_EQ(center->clears, 1);
  CQKPtr<ICommunicationCenter> none;
  cores.global->GetCommunicationCenter(none.Put());
  EXPECT_FALSE(none);
}

}  // namespace
