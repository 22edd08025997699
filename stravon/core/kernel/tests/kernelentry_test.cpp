// The kernel's counted Initialize/Terminate and its hold on the real factory
// module: start, refusal of a second start, failures that leave nothing
// behind, and the net tasks' transport seam.
#include <dlfcn.h>

#include <atomic>
#include <thread>
#include <vector>

#include "shared/imessage.h"
#include "stravon/core/kernel/kernelentry.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "stravon/core/kernel/tests/kerneltest.h"
#include "stravon/core/net/netlinks.h"
#include "testing/freshprocess.h"

using namespace kerneltest;

namespace {

class KernelEntry : public ::testing::Test {
 protected:
  void SetUp() override { SetKernelModuleFolder(BinFolder()); }
};

bool SeamConnected() {
  CQKPtr<IMessage> message;
  const HRESULT hr = NetCreateMessage(message.Put());
  EXPECT_EQ(SUCCEEDED(hr), static_cast<bool>(message));
  return SUCCEEDED(hr);
}

TEST_F(KernelEntry, InitializeAndTerminateAreCounted) {
  EXPECT_FALSE(GetFabrion());
  EXPECT_FALSE(SeamConnected());
  ASSERT_EQ(KernelInitialize(), S_OK);
  CQKPtr<IFabrion> front = GetFabrion();
  ASSERT_TRUE(front);
  EXPECT_TRUE(GetTessory());
  EXPECT_TRUE(GetConnecter());
  EXPECT_TRUE(SeamConnected());
  EXPECT_TRUE(ModuleHasUsers(L"Fabrion.dll"));

  // A second user starts nothing; its Terminate stops nothing.
  EXPECT_EQ(KernelInitialize(), S_FALSE);
  EXPECT_EQ(KernelUseCount(), 2);
  EXPECT_EQ(GetFabrion().Get(), front.Get());
  EXPECT_EQ(KernelTerminate(), S_FALSE);
  EXPECT_EQ(GetFabrion().Get(), front.Get());
  EXPECT_TRUE(SeamConnected());
  EXPECT_TRUE(ModuleHasUsers(L"Fabrion.dll"));

  // The last one lets the factory module go.
  EXPECT_EQ(KernelTerminate(), S_OK);
  EXPECT_EQ(KernelUseCount(), 0);
  EXPECT_FALSE(GetFabrion());
  EXPECT_FALSE(GetTessory());
  EXPECT_FALSE(GetConnecter());
  EXPECT_FALSE(SeamConnected());
  EXPECT_FALSE(ModuleHasUsers(L"Fabrion.dll"));
  front = nullptr;

  // A Terminate too many changes nothing; the kernel can start again.
  EXPECT_EQ(KernelTerminate(), S_FALSE);
  EXPECT_EQ(KernelUseCount(), 0);
  ASSERT_EQ(KernelInitialize(), S_OK);
  EXPECT_TRUE(GetFabrion());
  EXPECT_TRUE(SeamConnected());
  EXPECT_EQ(KernelTerminate(), S_OK);
  EXPECT_FALSE(ModuleHasUsers(L"Fabrion.dll"));
}

TEST_F(KernelEntry, ConcurrentUsersFindTheKernelStarted) {
  constexpr int kUsers = 4;
  std::atomic<int> firsts{0}, laters{0}, readyWhenReturned{0};
  std::vector<std::thread> users;
  for (int i = 0; i < kUsers; ++i) {
    users.emplace_back([&] {
      const HRESULT hr = KernelInitialize();
      if (hr == S_OK) ++firsts;
      if (hr == S_FALSE) ++laters;
      // Whoever returns, returns to a started kernel.
      if (GetFabrion()) ++readyWhenReturned;
    });
  }
  for (std::thread& t : users) t.join();
  EXPECT_EQ(firsts.load(), 1);
  EXPECT_EQ(laters.load(), kUsers - 1);
  EXPECT_EQ(readyWhenReturned.load(), kUsers);
  EXPECT_EQ(KernelUseCount(), kUsers);

  std::atomic<int> lasts{0};
  users.clear();
  for (int i = 0; i < kUsers; ++i) {
    users.emplace_back([&] {
      if (KernelTerminate() == S_OK) ++lasts;
    });
  }
  for (std::thread& t : users) t.join();
  EXPECT_EQ(lasts.load(), 1);
  EXPECT_FALSE(GetFabrion());
  EXPECT_FALSE(ModuleHasUsers(L"Fabrion.dll"));
}

TEST_F(KernelEntry, MissingFabrionFailsAndLeavesTheCountAtZero) {
  CTempFolder empty;
  ASSERT_FALSE(empty.path.empty());
  SetKernelModuleFolder(empty.Folder());
  // Other tests of this process may have loaded the one in the bin folder.
  const int copies = LoadedCopies("libFabrion.so");
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(KernelInitialize(), E_UNEXPECTED) << attempt;
    EXPECT_EQ(KernelUseCount(), 0) << attempt;
    EXPECT_FALSE(GetFabrion()) << attempt;
    EXPECT_FALSE(SeamConnected()) << attempt;
  }
  EXPECT_EQ(LoadedCopies("libFabrion.so"), copies);
  EXPECT_EQ(KernelTerminate(), S_FALSE);

  // A later Initialize tries again.
  SetKernelModuleFolder(BinFolder());
  ASSERT_EQ(KernelInitialize(), S_OK);
  EXPECT_EQ(KernelUseCount(), 1);
  EXPECT_TRUE(GetFabrion());
  EXPECT_EQ(KernelTerminate(), S_OK);
}

// A module called Fabrion whose CreateInstance always fails. The kernel
// reaches the module it loaded by file name; in a process where the bin
// folder's Fabrion is loaded already that one would answer, so this runs in
// a fresh one.
void FrontThatCannotBeMadeGivesTheModuleItsUseBack() {
  SetKernelModuleFolder(platform::Utf8ToWide(ZEP_BIN_DIR "stub-fabrion/"));
  EXPECT_EQ(KernelInitialize(), E_FAIL);
  EXPECT_EQ(KernelUseCount(), 0);
  EXPECT_FALSE(GetFabrion());
  // Its Initialize answers S_OK again only when it has no user left.
  EXPECT_EQ(LoadModuleAndInitialize(L"Fabrion.dll", nullptr), S_OK);
  EXPECT_EQ(TerminateModule(L"Fabrion.dll"), S_OK);
}

TEST_F(KernelEntry, FrontThatCannotBeMadeGivesTheModuleItsUseBack) {
  EXPECT_IN_FRESH_PROCESS(FrontThatCannotBeMadeGivesTheModuleItsUseBack());
}

TEST_F(KernelEntry, SecondStartIsRefused) {
  ASSERT_EQ(StartFabrion(), S_OK);
  CQKPtr<IFabrion> front = GetFabrion();
  EXPECT_EQ(StartFabrion(), E_UNEXPECTED);
  EXPECT_EQ(GetFabrion().Get(), front.Get());
  EXPECT_EQ(StopFabrion(), S_OK);
  EXPECT_EQ(StopFabrion(), S_FALSE);
  EXPECT_FALSE(ModuleHasUsers(L"Fabrion.dll"));
}

TEST_F(KernelEntry, StopWithoutStartLeavesOtherUsersAlone) {
  // The host holds the factory module itself.
  ASSERT_EQ(LoadModuleAndInitialize(L"Fabrion.dll", BinFolder().c_str()), S_OK);
  EXPECT_EQ(StopFabrion(), S_FALSE);
  EXPECT_EQ(KernelTerminate(), S_FALSE);
  // The host's use is still there: its Terminate is the last one.
  EXPECT_EQ(TerminateModule(L"Fabrion.dll"), S_OK);
}

TEST_F(KernelEntry, KeptFrontGetsNoTerminate) {
  ASSERT_EQ(LoadModuleAndInitialize(L"Fabrion.dll", BinFolder().c_str()), S_OK);
  CQKPtr<IFabrion> host;
  ASSERT_EQ(CreateModuleInstance(L"Fabrion.dll", QKCLSID{"CFabrion!QKCLSID"}, IFabrion::Iid(), host.PutVoid()),
            S_OK);
  EXPECT_EQ(KeepFabrion(nullptr), E_INVALIDARG);
  ASSERT_EQ(KeepFabrion(host.Get()), S_OK);
  EXPECT_EQ(KeepFabrion(host.Get()), E_UNEXPECTED);
  EXPECT_EQ(StartFabrion(), E_UNEXPECTED);
  EXPECT_TRUE(SeamConnected());
  EXPECT_EQ(StopFabrion(), S_OK);
  EXPECT_FALSE(SeamConnected());
  host = nullptr;
  EXPECT_EQ(TerminateModule(L"Fabrion.dll"), S_OK);
}

}  // namespace
