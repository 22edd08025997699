// The kernel's makers: refused before the factory module is held; with a
// recording front, what they pass on and how they fail; with the real
// factory module, what they make.
#include "shared/icomm.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "stravon/core/kernel/kernelmakers.h"
#include "stravon/core/kernel/tests/kernelfakes.h"
#include "stravon/core/kernel/tests/kerneltest.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/core/net/entitycore.h"
#include "stravon/core/net/globalcore.h"
#include "stravon/core/net/netlinks.h"
#include "stravon/core/testing/kernparameters_testing.h"

using namespace kerneltest;

namespace {

// The loopback address with its first dotted number in the top byte, and port 7001.
const IpEndPoint kServer{0x7F000001u, 7001};

// A channel core whose global core holds `center` (may be null).
CQKPtr<CChannelCore> ChannelCoreWith(ICommunicationCenter* center, bool withGlobal = true) {
  // The local pointer is dropped on return, so the tests that reach the center later rely on the
  // channel core keeping its global core. The checks are EXPECT because ASSERT cannot be used in a
  // function that returns a value. The caller closes the core.
  CQKPtr<CGlobalCore> global;
  if (withGlobal) {
    EXPECT_EQ(CreateGlobalCore(&global), S_OK);
    EXPECT_EQ(global->Build(nullptr, center), S_OK);
  }
  CQKPtr<CChannelCore> core = CreatePooled<CChannelCore>();
  EXPECT_EQ(core->Init(global.Get(), nullptr), S_OK);
  return core;
}

TEST(KernelMakers, EveryMakerIsRefusedWithoutTheFactoryModule) {
  // Proves the starting state: with no front held, the refusals below come from the missing
  // module.
  EXPECT_FALSE(GetFabrion());
  EXPECT_FALSE(GetTessory());
  EXPECT_FALSE(GetConnecter());
  CQKPtr<ISampleSinkManager> sinks;
  EXPECT_EQ(CreateSampleSinkManager(sinks.Put()), E_UNEXPECTED);
  EXPECT_FALSE(sinks);
  CQKPtr<CFakeSinkManager> fakeSinks = CreatePooled<CFakeSinkManager>();
  CQKPtr<ISampleStream> stream;
  EXPECT_EQ(CreateSampleStream(fakeSinks.Get(), stream.Put()), E_UNEXPECTED);
  EXPECT_FALSE(stream);
  // A usable center and core are supplied so that the missing module is the one reason left to
  // refuse.
  CQKPtr<CIdleCenter> center = CreatePooled<CIdleCenter>();
  CQKPtr<CChannelCore> core = ChannelCoreWith(center.Get());
  CQKPtr<IComm> comm;
  EXPECT_EQ(CreateCommunication(core.Get(), 16, kServer, comm.Put()), E_UNEXPECTED);
  EXPECT_FALSE(comm);
  // This maker takes the center directly instead of finding it through a core, and is refused with
  // the same code.
  EXPECT_EQ(KernelCreateComm(center.Get(), 16, kServer, comm.Put()), E_UNEXPECTED);
  CQKPtr<ISampleManager> samples;
  EXPECT_EQ(CreateSampleManager(16, 512, samples.Put()), E_UNEXPECTED);
  EXPECT_FALSE(samples);
  // Null out-parameters are refused before anything else.
  EXPECT_EQ(CreateSampleSinkManager(nullptr), E_POINTER);
  // The module is still missing here, so E_POINTER instead of E_UNEXPECTED shows which check comes
  // first.
  EXPECT_EQ(CreateSampleStream(fakeSinks.Get(), nullptr), E_POINTER);
  EXPECT_EQ(CreateCommunication(core.Get(), 16, kServer, nullptr), E_POINTER);
  EXPECT_EQ(CreateSampleManager(16, 512, nullptr), E_POINTER);
  core->Close();
}

// The kernel holds a recording front for the test.
class KernelMakersOnFakeFront : public ::testing::Test {
 protected:
  // The tuning block is shared by the whole module, so it is reset before and after each test to
  // keep one test's values out of the next.
  void SetUp() override {
    ResetKernParametersForTest();
    front = CreatePooled<CFakeFabrion>();
    ASSERT_EQ(KeepFabrion(front.Get()), S_OK);
  }
  // The order matters for the last check. StopFabrion makes the kernel let go of the front, then
  // the fixture drops its own reference, and only then can the front and the stream it keeps be
  // destroyed. The fixture's members outlive TearDown, so without clearing `front` the live count
  // could not be zero.
  void TearDown() override {
    EXPECT_EQ(StopFabrion(), S_OK);
    front = nullptr;
    ResetKernParametersForTest();
    EXPECT_EQ(LiveFakes().load(), 0);
  }
  CQKPtr<CFakeFabrion> front;
};

TEST_F(KernelMakersOnFakeFront, StreamTakesTheTuningFlagsAndTheManagersSink) {
  // Both flags default to true, so the first case alone would pass even if the values were never
  // read. The two mixed cases would catch flags that were swapped.
  struct {
    int superSupply, carryPackage;
  } cases[] = {{1, 1}, {0, 1}, {1, 0}, {0, 0}};
  for (const auto& c : cases) {
    ASSERT_TRUE(SetKernParameterForTest("Enable_SuperSuply_Flag", c.superSupply));
    ASSERT_TRUE(SetKernParameterForTest("Enable_CarryPackage_Flag", c.carryPackage));
    CQKPtr<CFakeSinkManager> sinks = CreatePooled<CFakeSinkManager>();
    CQKPtr<ISampleStream> stream;
    ASSERT_EQ(CreateSampleStream(sinks.Get(), stream.Put()), S_OK);
    ASSERT_EQ(stream.Get(), static_cast<ISampleStream*>(front->lastStream.Get()));
    EXPECT_EQ(front->lastStream->superSupply, c.superSupply);
    EXPECT_EQ(front->lastStream->carryPackage, c.carryPackage);
    // The same pointer, not just any sink, shows that the maker asked this manager for it.
    EXPECT_EQ(front->lastStream->sink.Get(), sinks->sink.Get());
    // Cleared so that the next case cannot pass by looking at this stream.
    front->lastStream = nullptr;
  }
}

TEST_F(KernelMakersOnFakeFront, StreamFailuresLeaveNothingBehind) {
  CQKPtr<ISampleStream> stream;
  EXPECT_EQ(CreateSampleStream(nullptr, stream.Put()), E_INVALIDARG);
  // No stream was made, so the null manager was refused before the front was asked.
  EXPECT_FALSE(front->lastStream);

  CQKPtr<CFakeSinkManager> sinks = CreatePooled<CFakeSinkManager>();
  // The manager's error comes back unchanged and no stream exists yet, which shows that the maker
  // fetches the sink before it creates the stream.
  sinks->getResult = E_ABORT;
  EXPECT_EQ(CreateSampleStream(sinks.Get(), stream.Put()), E_ABORT);
  EXPECT_FALSE(stream);
  EXPECT_FALSE(front->lastStream);

  sinks->getResult = S_OK;
  // Now the sink is fetched and the stream is made, but the stream refuses the sink. The maker
  // must return that error, release the stream and leave the caller's pointer empty.
  front->streamSinkResult = E_ACCESSDENIED;
  EXPECT_EQ(CreateSampleStream(sinks.Get(), stream.Put()), E_ACCESSDENIED);
  EXPECT_FALSE(stream);
  ASSERT_TRUE(front->lastStream);
  // Only the test's own reference is left on the stream that was made.
  EXPECT_EQ(front->lastStream->AddRef(), 2u);
  EXPECT_EQ(front->lastStream->Release(), 1u);
  front->lastStream = nullptr;
}

TEST_F(KernelMakersOnFakeFront, CommunicationGoesThroughTheGlobalCoresCenter) {
  CQKPtr<CIdleCenter> center = CreatePooled<CIdleCenter>();
  CQKPtr<CChannelCore> core = ChannelCoreWith(center.Get());
  CQKPtr<IComm> comm;
  EXPECT_EQ(CreateCommunication(core.Get(), 16, kServer, comm.Put()), E_ABORT);  // the front's answer
  ASSERT_EQ(front->calls.size(), 1u);
  // This reference is good only until the front is called again, since adding to the vector may
  // move its elements. All checks through it come before the next call.
  const CFakeFabrion::CommCall& call = front->calls[0];
  EXPECT_EQ(call.center, static_cast<ICommunicationCenter*>(center.Get()));
  EXPECT_EQ(call.type, 16);
  EXPECT_EQ(call.target, kServer);
  // The maker asks for a connection with no event receiver and no context, and gives 1 as both
  // versions.
  EXPECT_EQ(call.events, nullptr);
  EXPECT_EQ(call.context, nullptr);
  EXPECT_EQ(call.version, 1);
  EXPECT_EQ(call.minVersion, 1);

  // The net tasks' seam reaches the same front.
  EXPECT_EQ(NetCreateComm(center.Get(), 17, IpEndPoint{0x0A000001u, 80}, comm.Put()), E_ABORT);
  ASSERT_EQ(front->calls.size(), 2u);
  EXPECT_EQ(front->calls[1].type, 17);
  EXPECT_EQ(front->calls[1].target.port, 80);
  core->Close();
}

TEST_F(KernelMakersOnFakeFront, CommunicationNeedsAnEntityWithACenter) {
  CQKPtr<IComm> comm;
  // A null entity is a bad argument, while an entity that leads to no center is an unexpected
  // state, hence the two codes.
  EXPECT_EQ(CreateCommunication(nullptr, 16, kServer, comm.Put()), E_INVALIDARG);
  CQKPtr<CChannelCore> noGlobal = ChannelCoreWith(nullptr, false);
  EXPECT_EQ(CreateCommunication(noGlobal.Get(), 16, kServer, comm.Put()), E_UNEXPECTED);
  CQKPtr<CChannelCore> noCenter = ChannelCoreWith(nullptr);
  EXPECT_EQ(CreateCommunication(noCenter.Get(), 16, kServer, comm.Put()), E_UNEXPECTED);
  // None of the three refusals got as far as the front.
  EXPECT_TRUE(front->calls.empty());
  noGlobal->Close();
  noCenter->Close();
}

// The real factory module, started by the kernel.
class KernelMakersOnFabrion : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetKernParametersForTest();
    // Set before StartFabrion, which needs the folder to find the module.
    SetKernelModuleFolder(BinFolder());
    ASSERT_EQ(StartFabrion(), S_OK);
  }
  void TearDown() override {
    // The pointers local to a test body are already gone here, so the objects they held were
    // released before the module is stopped.
    EXPECT_EQ(StopFabrion(), S_OK);
    ResetKernParametersForTest();
  }
};

TEST_F(KernelMakersOnFabrion, SampleManagerTakesTheWindowInBlocks) {
  struct {
    // The window is rounded up to whole blocks: 500 in blocks of 16 needs 32 blocks, which gives
    // 512. A block of 0 has no multiples to round to, and the window then reads as the largest
    // 32-bit value.
    uint32_t block, window, wantWindow;
  } cases[] = {{16, 512, 512}, {16, 500, 512}, {0, 512, 0xFFFFFFFFu}, {1, 1, 1}};
  for (const auto& c : cases) {
    CQKPtr<ISampleManager> samples;
    ASSERT_EQ(CreateSampleManager(c.block, c.window, samples.Put()), S_OK);
    uint32_t size = 0, block = 0;
    ASSERT_EQ(samples->GetWindow(&size, &block), S_OK);
    EXPECT_EQ(size, c.wantWindow) << c.block << "/" << c.window;
    EXPECT_EQ(block, c.block);
  }
}

TEST_F(KernelMakersOnFabrion, MakersAnswerWithRealObjects) {
  CQKPtr<ISampleSinkManager> sinks;
  ASSERT_EQ(CreateSampleSinkManager(sinks.Put()), S_OK);
  ASSERT_TRUE(sinks);
  CQKPtr<ISampleStream> stream;
  // Success here also shows that a newly made manager already has a sink to give, since none was
  // added.
  ASSERT_EQ(CreateSampleStream(sinks.Get(), stream.Put()), S_OK);
  EXPECT_TRUE(stream);

  CQKPtr<IFabrion> f = GetFabrion();
  CQKPtr<ICommunicationCenter> center;
  // The center is made straight from the front and given to the core, as CreateCommunication only
  // looks one up.
  ASSERT_EQ(f->CreateCommunicationCenter(center.Put()), S_OK);
  CQKPtr<CChannelCore> core = ChannelCoreWith(center.Get());
  CQKPtr<IComm> comm;
  ASSERT_EQ(CreateCommunication(core.Get(), 16, kServer, comm.Put()), S_OK);
  ASSERT_TRUE(comm);
  // The connection is closed and released first, then the core is closed, and the center that both
  // used is cleared last.
  comm->Close();
  comm = nullptr;
  core->Close();
  center->Clear();
}

}  // namespace
