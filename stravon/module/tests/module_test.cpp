// The real kernel module as a host binds it: its Initialize brings up the
// factory module and, through it, the utility and transport modules; its
// Terminate lets them go; CreateInstance answers through the module.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "platform/win32/text.h"
#include "shared/iconnecter.h"
#include "shared/iinformation.h"
#include "shared/ikernparameters.h"
#include "shared/iplaychanneladv.h"
#include "shared/istravonfactory.h"
#include "shared/loader.h"
#include "testing/binfolder.h"
#include "testing/freshprocess.h"
#include "testing/moduleuse.h"

namespace {

bool Loaded(const char* lib) { return dlopen(lib, RTLD_NOW | RTLD_NOLOAD) != nullptr; }

template <class I>
HRESULT Create(const char* clsid, CQKPtr<I>& out) {
  return CreateModuleInstance(L"Stravon.dll", QKCLSID{clsid}, I::Iid(), out.PutVoid());
}

TEST(StravonModule, InitializeBringsUpTheSideModulesAndTerminateLetsThemGo) {
  ASSERT_EQ(LoadModuleAndInitialize(L"Stravon.dll", BinFolder().c_str()), S_OK);
  EXPECT_TRUE(Loaded("libFabrion.so"));
  EXPECT_TRUE(Loaded("libTessory.so"));
  EXPECT_TRUE(Loaded("libWirespan.so"));
  EXPECT_TRUE(ModuleHasUsers(L"Fabrion.dll"));
  EXPECT_TRUE(ModuleHasUsers(L"Tessory.dll"));
  EXPECT_TRUE(TransportEngineRuns());

  // A second user loads nothing; its Terminate leaves the factory module up.
  EXPECT_EQ(LoadModuleAndInitialize(L"Stravon.dll", BinFolder().c_str()), S_FALSE);
  EXPECT_EQ(TerminateModule(L"Stravon.dll"), S_FALSE);
  EXPECT_TRUE(ModuleHasUsers(L"Fabrion.dll"));

  CQKPtr<IStravonFactory> factory;
  ASSERT_EQ(Create("CStravonFactory!QKCLSID", factory), S_OK);
  CQKPtr<IChannelInformation> channel;
  EXPECT_EQ(factory->CreateChannelInformation(channel.Put()), S_OK);
  EXPECT_TRUE(channel);
  EXPECT_EQ(factory->Reserved(), S_OK);

  EXPECT_EQ(TerminateModule(L"Stravon.dll"), S_OK);
  EXPECT_FALSE(ModuleHasUsers(L"Fabrion.dll"));
  EXPECT_FALSE(ModuleHasUsers(L"Tessory.dll"));
  EXPECT_FALSE(TransportEngineRuns());
  EXPECT_EQ(TerminateModule(L"Stravon.dll"), S_FALSE);

  // What the factory made stays usable after the last Terminate.
  const wchar_t* name = nullptr;
  EXPECT_EQ(channel->GetName(&name), S_OK);
  EXPECT_STREQ(name, L"");

  // A second life.
  EXPECT_EQ(LoadModuleAndInitialize(L"Stravon.dll", BinFolder().c_str()), S_OK);
  EXPECT_TRUE(ModuleHasUsers(L"Fabrion.dll"));
  EXPECT_EQ(TerminateModule(L"Stravon.dll"), S_OK);
}

TEST(StravonModule, CreateInstanceThroughTheModule) {
  ASSERT_EQ(LoadModuleAndInitialize(L"Stravon.dll", BinFolder().c_str()), S_OK);
  CQKPtr<IStravonFactory> factory;
  EXPECT_EQ(Create("CStravonFactory!QKCLSID", factory), S_OK);
  CQKPtr<IKernParameters> parameters;
  EXPECT_EQ(Create("CStravonParameters!QKCLSID", parameters), S_OK);
  EXPECT_TRUE(parameters);
  CQKPtr<IPlayChannelAdv> play;
  EXPECT_EQ(Create("CPlayChannelAdv!QKCLSID", play), S_OK);
  ASSERT_TRUE(play);
  uint32_t state = 0xFFu;
  EXPECT_EQ(play->GetState(&state), S_OK);
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(play->Start(), E_UNEXPECTED);  // neither channel nor station
  uint32_t error = 0;
  EXPECT_EQ(play->GetErrorCode(&error), S_OK);
  EXPECT_EQ(error, 0xFFFFFFFFu);
  play = nullptr;
  EXPECT_EQ(Create("CFabrion!QKCLSID", play), E_NOINTERFACE);
  CQKPtr<IKernParameters> wrong;
  EXPECT_EQ(Create("CStravonFactory!QKCLSID", wrong), E_NOINTERFACE);
  EXPECT_FALSE(wrong);
  EXPECT_EQ(TerminateModule(L"Stravon.dll"), S_OK);
}

// A copy of the kernel module in a folder of its own.
class StravonAlone : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/stravon-alone-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    CopyFromBin("libStravon.so");
    folder = platform::Utf8ToWide(dir.string() + "/");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  void CopyFromBin(const char* name) {
    std::filesystem::copy_file(std::filesystem::path(ZEP_BIN_DIR) / name, dir / name);
  }
  void MissingFabrionFailsAndLeavesNoUserHere();

  std::filesystem::path dir;
  std::wstring folder;
};

// The copy of the kernel finds its factory module by file name; in a
// process where the bin folder's copies are loaded already those would
// answer, so this runs in a fresh one.
void StravonAlone::MissingFabrionFailsAndLeavesNoUserHere() {
  const int copies = LoadedCopies("libFabrion.so");
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(LoadModuleAndInitialize(L"Stravon.dll", folder.c_str()), E_UNEXPECTED) << attempt;
    EXPECT_EQ(LoadedCopies("libFabrion.so"), copies) << attempt;
  }
  // With the factory module beside it, the next Initialize is the first
  // user's again, and the Terminate that follows is the last.
  for (const char* name : {"libFabrion.so", "libTessory.so", "libWirespan.so"}) CopyFromBin(name);
  EXPECT_EQ(LoadModuleAndInitialize(L"Stravon.dll", folder.c_str()), S_OK);
  EXPECT_EQ(LoadedCopies("libFabrion.so"), copies + 1);  // the one beside the copied kernel
  EXPECT_EQ(TerminateModule(L"Stravon.dll"), S_OK);
}

TEST_F(StravonAlone, MissingFabrionFailsAndLeavesNoUser) {
  EXPECT_IN_FRESH_PROCESS(MissingFabrionFailsAndLeavesNoUserHere());
}

}  // namespace
