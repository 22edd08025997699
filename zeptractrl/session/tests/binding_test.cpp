// Binding kernel modules by file name: a stand-in module and the real one.
#include <gtest/gtest.h>

#include "platform/win32/text.h"
#include "platform/win32/tick.h"
#include "shared/loader.h"
#include "zeptractrl/placeholderid.h"
#include "zeptractrl/session/channelwrapper.h"
#include "zeptractrl/session/kernelsession.h"
#include "zeptractrl/session/stationwrapper.h"
#include "zeptractrl/session/tests/fakekernelprobe.h"
#include "testing/binfolder.h"

namespace {

CQKPtr<IFakeKernelProbe> Probe() {
  CQKPtr<IFakeKernelProbe> probe;
  CreateModuleInstance(L"FakeStravon.dll", QKCLSID{"CFakeKernelProbe!QKCLSID"}, IFakeKernelProbe::Iid(),
                       probe.PutVoid());
  return probe;
}

TEST(Binding, AModuleBoundByFileNameIsUsedAndGivenBack) {
  platform::testclock::Scope clock;
  platform::testclock::Freeze();
  // The stand-in counts for the whole process: read as differences.
  CQKPtr<IFakeKernelProbe> probe = Probe();
  ASSERT_TRUE(probe);
  const int initializes = probe->Initializes();
  const int globals = probe->GlobalsMade();
  const int plays = probe->PlayChannelsMade();
  const int terminates = probe->Terminates();
  CKernelSession session(std::make_unique<CNamedKernelModule>(L"FakeStravon.dll"));
  ASSERT_TRUE(session.Open(BinFolder().c_str()));
  EXPECT_EQ(probe->Initializes() - initializes, 1);
  EXPECT_EQ(probe->GlobalsMade() - globals, 1);
  CChannelWrapper* w = session.OpenChannelUrl(L"ZEPTRA://LIVE/C=TCP:127.0.0.1:1");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(session.PlayChannel(w));
  EXPECT_EQ(probe->PlayChannelsMade() - plays, 1);
  EXPECT_TRUE(session.Close());
  EXPECT_EQ(probe->Terminates() - terminates, 1);
  EXPECT_TRUE(session.Close());
  EXPECT_EQ(probe->Terminates() - terminates, 1);
  ResetPlaceholderIdsForTest();
}

TEST(Binding, AMissingModuleFailsTheOpen) {
  CKernelSession session(std::make_unique<CNamedKernelModule>(L"NoSuchKernel.dll"));
  EXPECT_FALSE(session.Open(BinFolder().c_str()));
  EXPECT_EQ(session.GetTimerId(), 0u);
  EXPECT_TRUE(session.Close());
}

TEST(Binding, ACreateInstanceBeforeLoadIsRefused) {
  CNamedKernelModule module(L"FakeStravon.dll");
  CQKPtr<IQKUnknown> out;
  EXPECT_EQ(module.CreateInstance(QKCLSID{"CStravonFactory!QKCLSID"}, IQKUnknown::Iid(), out.PutVoid()),
            E_UNEXPECTED);
  EXPECT_EQ(module.Terminate(), S_FALSE);
}

// The real kernel: it opens, makes real channel and station objects with
// their queries for the wrappers (a loopback server that is not there), and
// closes cleanly; a second session can open after the first closed.
TEST(Binding, TheRealKernelOpensAndClosesCleanly) {
  for (int round = 0; round < 2; ++round) {
    CKernelSession session;
    ASSERT_TRUE(session.Open(BinFolder().c_str()));
    EXPECT_NE(session.GetTimerId(), 0u);
    CChannelWrapper* channel = session.OpenChannelUrl(L"ZEPTRA://LIVE/C=TCP:127.0.0.1:1");
    ASSERT_NE(channel, nullptr);
    EXPECT_NE(channel->GetEntity(), nullptr);
    EXPECT_TRUE(channel->HasInfoQuery());
    EXPECT_TRUE(channel->HasPlaybillQuery());
    CChannelWrapper* named = session.OpenChannelUrl(L"ZEPTRA://LIVE/S=TCP:127.0.0.1:1|CH1");
    ASSERT_NE(named, nullptr);
    ASSERT_NE(named->GetStation(), nullptr);
    EXPECT_NE(named->GetStation()->GetEntity(), nullptr);
    EXPECT_TRUE(named->StartInfoQuery());  // a lookup on the kernel station
    session.Poll();
    EXPECT_TRUE(session.Close());
    EXPECT_FALSE(session.IsOpen());
  }
  ResetPlaceholderIdsForTest();
}

}  // namespace
