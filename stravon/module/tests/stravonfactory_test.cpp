// The root factory: the records it makes, the products not built yet, and
// its identity.
#include <gtest/gtest.h>

#include "shared/iinformation.h"
#include "shared/imediaplayerserver.h"
#include "shared/pooled.h"
#include "stravon/module/stravonfactory.h"

namespace {

// Makes the factory straight from its pool, without loading the kernel module or running its
// Initialize. A failed creation is recorded as a test failure, yet the pointer is still returned.
CQKPtr<IStravonFactory> NewFactory() {
  CQKPtr<IStravonFactory> f;
  EXPECT_EQ(CreatePooledAndQuery<CStravonFactory>(IStravonFactory::Iid(), f.PutVoid()), S_OK);
  return f;
}

TEST(StravonFactory, MakesEmptyRecords) {
  CQKPtr<IStravonFactory> f = NewFactory();
  ASSERT_TRUE(f);
  const wchar_t* text = nullptr;
  ModeEndPoint ep{};

  CQKPtr<IStationInformation> station;
  ASSERT_EQ(f->CreateStationInformation(station.Put()), S_OK);
  ASSERT_TRUE(station);
  ASSERT_EQ(station->GetName(&text), S_OK);
  EXPECT_STREQ(text, L"");
  ASSERT_EQ(station->GetEndPoint(&ep), S_OK);
  EXPECT_EQ(ep, kNullModeEndPoint);

  CQKPtr<IChannelInformation> channel;
  ASSERT_EQ(f->CreateChannelInformation(channel.Put()), S_OK);
  ASSERT_TRUE(channel);
  ASSERT_EQ(channel->GetId(&text), S_OK);
  EXPECT_STREQ(text, L"");

  CQKPtr<IPermissionData> permission;
  ASSERT_EQ(f->CreatePermissionData(permission.Put()), S_OK);
  ASSERT_TRUE(permission);
  // Preset to nines so that the zeros have to come from the call; the OR below is zero only if all
  // four values are.
  uint32_t values[4] = {9, 9, 9, 9};
  ASSERT_EQ(permission->GetValues(values), S_OK);
  EXPECT_EQ(values[0] | values[1] | values[2] | values[3], 0u);

  // Each call makes a new object.
  CQKPtr<IStationInformation> other;
  // The first record is still held, so its memory cannot be reused and equal addresses would
  // really mean one shared object.
  ASSERT_EQ(f->CreateStationInformation(other.Put()), S_OK);
  EXPECT_NE(other.Get(), station.Get());
}

TEST(StravonFactory, NoGlobalObjectWithoutTheFactoryModule) {
  CQKPtr<IStravonFactory> f = NewFactory();
  // A junk value that is never dereferenced: it shows that the factory clears the pointer even
  // when the creation fails.
  IGlobal* global = reinterpret_cast<IGlobal*>(0x1);
  EXPECT_EQ(f->CreateGlobal(&global), E_UNEXPECTED);
  EXPECT_EQ(global, nullptr);
}

// A server can be made without a play channel; the lack shows only when Start is called. Stop
// succeeds even though nothing was started.
TEST(StravonFactory, MakesMediaPlayerServersNotStarted) {
  CQKPtr<IStravonFactory> f = NewFactory();
  CQKPtr<IMediaPlayerServer> server;
  ASSERT_EQ(f->CreateMediaPlayerServer(nullptr, server.Put()), S_OK);
  ASSERT_TRUE(server);
  IpEndPoint ep{0, 0};
  EXPECT_EQ(server->GetEndPoint(&ep), E_UNEXPECTED);
  EXPECT_EQ(server->Start(&ep), E_UNEXPECTED);  // no play channel to serve
  EXPECT_EQ(server->Stop(), S_OK);
}

// The first two calls are refused by the factory itself, the other three by the makers that it
// passes the null on to. The caller sees the same code either way.
TEST(StravonFactory, NullOutParametersAreRefused) {
  CQKPtr<IStravonFactory> f = NewFactory();
  EXPECT_EQ(f->CreateGlobal(nullptr), E_POINTER);
  EXPECT_EQ(f->CreateMediaPlayerServer(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(f->CreateStationInformation(nullptr), E_POINTER);
  EXPECT_EQ(f->CreateChannelInformation(nullptr), E_POINTER);
  EXPECT_EQ(f->CreatePermissionData(nullptr), E_POINTER);
}

TEST(StravonFactory, ReservedDoesNothing) {
  CQKPtr<IStravonFactory> f = NewFactory();
  EXPECT_EQ(f->Reserved(), S_OK);
  EXPECT_EQ(f->Reserved(), S_OK);
  // Still only the test's reference.
  EXPECT_EQ(f->AddRef(), 2u);
  // Gives back the reference taken just to read the count, leaving the last one to the smart
  // pointer.
  EXPECT_EQ(f->Release(), 1u);
}

TEST(StravonFactory, AnswersItsOwnInterfacesOnly) {
  CQKPtr<IStravonFactory> f = NewFactory();
  CQKPtr<IQKUnknown> base;
  EXPECT_EQ(f->QueryInterface(IQKUnknown::Iid(), base.PutVoid()), S_OK);
  // The base interface has to be the same object at the same address, not a separate one.
  EXPECT_EQ(base.Get(), static_cast<IQKUnknown*>(f.Get()));
  void* other = nullptr;
  EXPECT_EQ(f->QueryInterface(QKIID{"IKernParameters!QKIID"}, &other), E_NOINTERFACE);
  // Differs from the real id only in case, so interface ids are compared exactly too.
  EXPECT_EQ(f->QueryInterface(QKIID{"istravonfactory!QKIID"}, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

}  // namespace
