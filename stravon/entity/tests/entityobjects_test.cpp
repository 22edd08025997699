// The entity objects as a host sees them: the real kernel module makes the
// global object, the global object makes stations and channels, and their
// getters are answered by the fake servers over loopback on the factory
// module's own transport.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>

#include "platform/net/winsock.h"
#include "platform/win32/text.h"
#include "shared/buffer.h"
#include "shared/iasyncproc.h"
#include "shared/ientityobjects.h"
#include "shared/ifabrion.h"
#include "shared/iinformation.h"
#include "shared/iplaychannel.h"
#include "shared/istationqueries.h"
#include "shared/ithreadbody.h"
#include "shared/istravonfactory.h"
#include "shared/iticksink.h"
#include "shared/loader.h"
#include "stravon/core/net/msgheaders.h"
#include "stravon/query/querymessages.h"
#include "stravon/query/stationmessages.h"
#include "testing/servers/fakekernelserver.h"
#include "testing/waitfor.h"
#include "testing/binfolder.h"

using namespace fakeservers;

namespace {

// Gives each test its own fake server and global object, so request and handshake counts start
// afresh.
class EntityObjects : public ::testing::Test {
 protected:
  // The steps build on each other: sockets, then the modules, then the server on the factory
  // module's connecter, and the global object last. The ASSERTs stop at the first failure because
  // later lines use the pointers obtained before.
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    ASSERT_EQ(S_OK, LoadModuleAndInitialize(L"Stravon.dll", BinFolder().c_str()));
    ASSERT_EQ(S_OK, CreateModuleInstance(L"Stravon.dll", QKCLSID{"CStravonFactory!QKCLSID"},
                                         IStravonFactory::Iid(), factory.PutVoid()));
    // The factory module the kernel runs on: its transport carries the fake
    // servers too, and its thread body is ticked by the test as well.
    ASSERT_GE(LoadModuleAndInitialize(L"Fabrion.dll", BinFolder().c_str()), 0);
    ASSERT_EQ(S_OK, CreateModuleInstance(L"Fabrion.dll", QKCLSID{"CFabrion!QKCLSID"}, IFabrion::Iid(),
                                         fabrion.PutVoid()));
    // The server is opened on this connecter, so its traffic runs over the same transport as the
    // kernel's.
    CQKPtr<IConnecter> connecter;
    ASSERT_EQ(S_OK, fabrion->GetConnecter(connecter.Put()));
    CQKPtr<IThreadBody> body;
    ASSERT_EQ(S_OK, fabrion->GetThreadBody(body.Put()));
    // The thread body also answers ITickSink; RunToEnd drives it through that interface.
    ASSERT_EQ(S_OK, body->QueryInterface(ITickSink::Iid(), ticks.PutVoid()));
    server = MakeFakeKernelServer();
    ASSERT_EQ(S_OK, server->Open(connecter.Get()));
    ASSERT_EQ(S_OK, factory->CreateGlobal(global.Put()));
    ASSERT_TRUE(global);
  }
  // Runs even when SetUp stopped halfway, hence the null checks. The global object closes while
  // the server is still there, and all module interfaces are released before their modules are
  // terminated.
  void TearDown() override {
    if (global) global->Close();
    global = nullptr;
    if (server) server->Close();
    server = nullptr;
    ticks = nullptr;
    fabrion = nullptr;
    factory = nullptr;
    TerminateModule(L"Fabrion.dll");
    EXPECT_EQ(S_OK, TerminateModule(L"Stravon.dll"));
    WSACleanup();
  }

  // 0x7F000001 is the IPv4 loopback address with its first octet on top; the port is asked of the
  // server and not fixed here.
  ModeEndPoint ServerAt() const { return ModeEndPoint{EPM_TCP, 0x7F000001u, server->Port()}; }

  // Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
  // returns one. Callers may get a null channel after a failure.
  CQKPtr<IChannel> NewChannel() {
    CQKPtr<IChannelInformation> info;
    EXPECT_EQ(S_OK, factory->CreateChannelInformation(info.Put()));
    const ModeEndPoint at = ServerAt();
    info->SetEndPoint(&at);
    CQKPtr<IChannel> channel;
    EXPECT_EQ(S_OK, global->CreateChannel(info.Get(), channel.Put()));
    return channel;
  }

  // Ticks (besides the factory module's own ticks) until the getter leaves
  // state 2 or 10 s pass; its final state.
  uint32_t RunToEnd(IAsyncProcBase* getter) {
    // Starting from the running state means a timeout returns ASYNCPROC_RUNNING, which then fails
    // the caller's comparison with ASYNCPROC_ANSWERED.
    uint32_t state = ASYNCPROC_RUNNING;
    // The comma drops GetState's result and makes the freshly read state the condition. A getter
    // that was never started is not running, so the wait would end at once.
    StepUntil([&] { return getter->GetState(&state), state != ASYNCPROC_RUNNING; }, [&] { ticks->OnTick(); });
    return state;
  }

  // The requests of `code` the server saw, read as `Request`.
  template <class Request>
  std::deque<Request> Requests(uint16_t code) {
    // A deque grows at the end without moving its elements, so `Request` need not be movable or
    // copyable for emplace_back. The entries keep the order in which the server lists them.
    std::deque<Request> all;
    for (const SeenRequest& seen : server->Seen()) {
      if (seen.code != code) continue;
      all.emplace_back();
      EXPECT_TRUE(all.back().ReadFrom(seen.body.data(), seen.body.size()));
    }
    return all;
  }

  CQKPtr<IStravonFactory> factory;
  CQKPtr<IFabrion> fabrion;
  CQKPtr<ITickSink> ticks;
  CQKPtr<CFakeKernelServer> server;
  CQKPtr<IGlobal> global;
};

TEST_F(EntityObjects, InterfacesAndBaseSlots) {
  CQKPtr<IChannel> channel = NewChannel();
  ASSERT_TRUE(channel);
  EXPECT_TRUE(global.Query<IGlobal>());
  // The global object lists IGlobal alone in its QueryInterface, whereas a channel also answers
  // the common base interface.
  EXPECT_FALSE(global.Query<IEntityObjBase>());
  EXPECT_FALSE(global.Query<IChannel>());
  EXPECT_TRUE(channel.Query<IEntityObjBase>());
  EXPECT_FALSE(channel.Query<IStation>());
  // A marker that is never dereferenced: finding it unchanged below proves that QueryObject leaves
  // the output alone, where the creators would set it to null.
  void* none = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(E_NOINTERFACE, global->QueryObject(IGlobal::Iid(), &none));
  EXPECT_EQ(E_NOINTERFACE, channel->QueryObject(IChannel::Iid(), &none));
  EXPECT_EQ(reinterpret_cast<void*>(0x1), none);
  EXPECT_EQ(S_OK, channel->Start());
  EXPECT_EQ(S_OK, channel->Stop());
  EXPECT_EQ(S_OK, global->Start());
  EXPECT_EQ(S_OK, global->Stop());
  CQKPtr<IChannel> refused;
  // MakeEntity refuses null information before it makes an object or a core.
  EXPECT_EQ(E_INVALIDARG, global->CreateChannel(nullptr, refused.Put()));
  EXPECT_FALSE(refused);
}

TEST_F(EntityObjects, PlayChannelMadeInitialisedAndNotStarted) {
  CQKPtr<IChannel> channel = NewChannel();
  CQKPtr<IPlayChannel> first;
  CQKPtr<IPlayChannel> second;
  ASSERT_EQ(S_OK, channel->CreatePlayChannel(first.Put()));
  ASSERT_EQ(S_OK, channel->CreatePlayChannel(second.Put()));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.Get(), second.Get());
  // Neither 9 nor any other leftover can pass for the expected 1, so GetChannelState must really
  // have written.
  uint32_t state = 9;
  EXPECT_EQ(S_OK, first->GetChannelState(&state));
  EXPECT_EQ(1u, state);  // created
  // The play channels keep the channel core: the channel object may go.
  channel = nullptr;
  EXPECT_EQ(S_OK, second->GetChannelState(&state));
  EXPECT_EQ(S_OK, first->Close());
  EXPECT_EQ(S_OK, second->Close());
  // Creating, querying and closing play channels must not open a session with the server.
  EXPECT_EQ(0u, server->SeenCount(kChannelHandshakeCode));  // never started
  // The temporary channel lives until the end of the full expression, so the call itself runs on a
  // live object.
  EXPECT_EQ(E_POINTER, NewChannel()->CreatePlayChannel(nullptr));
}

TEST_F(EntityObjects, ChannelGetterAnsweredWithTheChannelsIdentity) {
  CGetChannelNowStatusResponse answer;
  answer.ClientCount.Set(321);
  // The answer is set before the getter starts, so the request cannot arrive ahead of it.
  server->SetAnswerBody(kGetChannelNowStatusCode, MembersOf(answer));
  CQKPtr<IChannel> channel = NewChannel();
  CQKPtr<IGetChannelNowStatus> getter;
  ASSERT_EQ(S_OK, channel->CreateGetChannelNowStatus(getter.Put()));
  uint32_t state = 0;
  getter->GetState(&state);
  EXPECT_EQ(ASYNCPROC_READY, state);
  // The getter holds what it needs: the channel object may go.
  channel = nullptr;
  ASSERT_EQ(S_OK, getter->Start());
  ASSERT_EQ(ASYNCPROC_ANSWERED, RunToEnd(getter.Get()));
  uint32_t clients = 0;
  // 321 has travelled from the server's answer body through the getter's parsing to this result.
  EXPECT_EQ(S_OK, getter->GetResult(&clients));
  EXPECT_EQ(321u, clients);
  // A single query needs a single handshake.
  EXPECT_EQ(1u, server->SeenCount(kChannelHandshakeCode));
}

TEST_F(EntityObjects, StationGettersAnsweredAndNowStatusNotOffered) {
  CGetStationInfoResponse answer;
  answer.Info.Id.SetText(L"st-1");
  answer.Info.Name.SetText(L"Station One");
  server->SetAnswerBody(kGetStationInfoCode, MembersOf(answer));
  CQKPtr<IStationInformation> info;
  ASSERT_EQ(S_OK, factory->CreateStationInformation(info.Put()));
  const ModeEndPoint at = ServerAt();
  info->SetEndPoint(&at);
  CQKPtr<IStation> station;
  ASSERT_EQ(S_OK, global->CreateStation(info.Get(), station.Put()));
  EXPECT_TRUE(station.Query<IEntityObjBase>());

  // Same marker idea as for QueryObject: the slot that is not offered must not even clear the
  // output.
  IQKUnknown* untouched = reinterpret_cast<IQKUnknown*>(0x1);
  EXPECT_EQ(E_NOINTERFACE, station->CreateGetStationNowStatus(&untouched));
  EXPECT_EQ(reinterpret_cast<IQKUnknown*>(0x1), untouched);

  CQKPtr<IGetStationInfo> getter;
  ASSERT_EQ(S_OK, station->CreateGetStationInfo(getter.Put()));
  ASSERT_EQ(S_OK, getter->Start());
  ASSERT_EQ(ASYNCPROC_ANSWERED, RunToEnd(getter.Get()));
  CQKPtr<IStationInformation> result;
  ASSERT_EQ(S_OK, getter->GetResult(result.Put()));
  const wchar_t* text = nullptr;
  result->GetId(&text);
  // Checks that the answer was turned into a new information object; the one used to create the
  // station was never given an id.
  EXPECT_STREQ(L"st-1", text);
  EXPECT_EQ(1u, server->SeenCount(kStationHandshakeCode));

  // Every other creator hands out a getter in state 1.
  CQKPtr<IGetUniversalInfo> universal;
  CQKPtr<IGetStations> stations;
  CQKPtr<IGetChannels> channels;
  CQKPtr<IGetSpecialChannels> special;
  EXPECT_EQ(S_OK, station->CreateGetUniversalInfo(universal.Put()));
  EXPECT_EQ(S_OK, station->CreateGetStations(stations.Put()));
  EXPECT_EQ(S_OK, station->CreateGetChannels(channels.Put()));
  EXPECT_EQ(S_OK, station->CreateGetSpecialChannels(special.Put()));
  // These four are created but not started, so only the station-information query reaches the
  // server.
  ASSERT_TRUE(universal && stations && channels && special);
  // Close forwards to the core each time, and a repeat must still succeed, here with getters of
  // the station still held.
  EXPECT_EQ(S_OK, station->Close());
  EXPECT_EQ(S_OK, station->Close());
}

TEST_F(EntityObjects, PermissionDataClonedAndClearedByNull) {
  CQKPtr<IChannel> channel = NewChannel();
  CQKPtr<IPermissionData> permission;
  ASSERT_EQ(S_OK, factory->CreatePermissionData(permission.Put()));
  permission->SetName(L"gold");
  // Four different values, so that reading index 1 later shows 2 and reveals a shift or a mix-up
  // in the order.
  const uint32_t values[4] = {1, 2, 3, 4};
  permission->SetValues(values);
  ASSERT_EQ(S_OK, channel->SetPermissionData(permission.Get()));
  // Later changes of the caller's object do not reach the entity.
  permission->SetName(L"lead");

  // Sends one request with a new getter each time, so each call shows the permission data in force
  // at that moment.
  auto ask = [&] {
    CQKPtr<IGetChannelNowStatus> getter;
    EXPECT_EQ(S_OK, channel->CreateGetChannelNowStatus(getter.Put()));
    EXPECT_EQ(S_OK, getter->Start());
    return RunToEnd(getter.Get());
  };
  EXPECT_EQ(ASYNCPROC_ANSWERED, ask());
  // With null no clone is made, and the core receives a null permission.
  ASSERT_EQ(S_OK, channel->SetPermissionData(nullptr));
  EXPECT_EQ(ASYNCPROC_ANSWERED, ask());

  std::deque<CGetChannelNowStatusRequest> seen = Requests<CGetChannelNowStatusRequest>(kGetChannelNowStatusCode);
  // One request per ask(): index 0 was sent with the permission set, index 1 after it was cleared.
  ASSERT_EQ(2u, seen.size());
  // Still "gold" and not "lead", because the entity sent its clone and not the caller's changed
  // object.
  EXPECT_STREQ(L"gold", seen[0].PermissionName.GetText());
  EXPECT_EQ(2u, seen[0].Permission.PermissionValue.Get()[1]);
  EXPECT_STREQ(L"", seen[1].PermissionName.GetText());
  // The cleared permission goes out as an empty name and zero values; the field is still part of
  // the request.
  EXPECT_EQ(0u, seen[1].Permission.PermissionValue.Get()[1]);
}

TEST_F(EntityObjects, ChannelsFromOneInformationAreIndependent) {
  CQKPtr<IChannelInformation> info;
  ASSERT_EQ(S_OK, factory->CreateChannelInformation(info.Put()));
  const ModeEndPoint at = ServerAt();
  info->SetEndPoint(&at);
  CQKPtr<IChannel> first;
  CQKPtr<IChannel> second;
  ASSERT_EQ(S_OK, global->CreateChannel(info.Get(), first.Put()));
  // The same information object is passed twice; each call clones it and makes a core of its own.
  ASSERT_EQ(S_OK, global->CreateChannel(info.Get(), second.Put()));
  // A later change of the caller's information reaches neither.
  const ModeEndPoint nowhere{EPM_TCP, 0x7F000001u, 9};
  info->SetEndPoint(&nowhere);

  // The list holds plain pointers; `first` and `second` keep the channels alive during the loop.
  for (IChannel* channel : {first.Get(), second.Get()}) {
    CQKPtr<IGetChannelNowStatus> getter;
    ASSERT_EQ(S_OK, channel->CreateGetChannelNowStatus(getter.Put()));
    ASSERT_EQ(S_OK, getter->Start());
    // An answer here also proves that the clones still hold the server's endpoint and not the
    // changed one.
    EXPECT_EQ(ASYNCPROC_ANSWERED, RunToEnd(getter.Get()));
  }
  // Two identities, two sessions.
  std::deque<CGetChannelNowStatusRequest> seen = Requests<CGetChannelNowStatusRequest>(kGetChannelNowStatusCode);
  ASSERT_EQ(2u, seen.size());
  // The requester ids differ although both channels came from the same information, so the
  // identity does not come from it.
  EXPECT_FALSE(seen[0].RequesterId.Get() == seen[1].RequesterId.Get());
  EXPECT_EQ(2u, server->SeenCount(kChannelHandshakeCode));

  // Closing one leaves the other working.
  EXPECT_EQ(S_OK, first->Close());
  // A new getter is needed since the earlier ones went out of scope with each loop turn. It runs
  // after the first channel's core was closed.
  CQKPtr<IGetChannelNowStatus> again;
  ASSERT_EQ(S_OK, second->CreateGetChannelNowStatus(again.Put()));
  ASSERT_EQ(S_OK, again->Start());
  EXPECT_EQ(ASYNCPROC_ANSWERED, RunToEnd(again.Get()));
}

TEST_F(EntityObjects, ClosingOneGlobalLeavesAnotherWorking) {
  CQKPtr<IGlobal> other;
  // A second global object beside the fixture's, with a core of its own; the channel below belongs
  // to the fixture's one.
  ASSERT_EQ(S_OK, factory->CreateGlobal(other.Put()));
  CQKPtr<IChannel> channel = NewChannel();
  EXPECT_EQ(S_OK, other->Close());
  // The repeated Close must succeed too, before the other global's channel is put to use.
  EXPECT_EQ(S_OK, other->Close());
  CQKPtr<IGetChannelNowStatus> getter;
  ASSERT_EQ(S_OK, channel->CreateGetChannelNowStatus(getter.Put()));
  ASSERT_EQ(S_OK, getter->Start());
  // The answer shows that tearing down one global core leaves the shared transport and thread body
  // running for the other.
  EXPECT_EQ(ASYNCPROC_ANSWERED, RunToEnd(getter.Get()));
}

}  // namespace
