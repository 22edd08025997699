/*
 * Exercises the module loader against small stub modules in the bin folder: name mapping, loading,
 * creating instances and terminating. Results tell the cases apart: S_OK for the first Initialize
 * and for the Terminate that ends the last use, S_FALSE when nothing changed hands or uses remain.
 * The stubs stay loaded and StubCounted keeps one use count for the whole process, so each test
 * must give back the uses it takes or later tests see other results.
 */
#include <gtest/gtest.h>

#include "platform/win32/text.h"
#include "shared/loader.h"
#include "shared/module.h"

namespace {

// StubCounted refuses a folder that does not end in '/', so the form of this path matters to the
// tests.
const std::wstring kBin = platform::Utf8ToWide(ZEP_BIN_DIR);

// A .dll ending is cut off in either case, then lib and .so are put around the rest. A name
// already in library form stays as it is, and a bare ".dll" has no stem to keep, so it is wrapped
// whole.
TEST(ModuleLibraryName, MapsWindowsNames) {
  struct {
    const wchar_t* in;
    const char* out;
  } cases[] = {
      {L"Tessory.dll", "libTessory.so"}, {L"Wirespan.DLL", "libWirespan.so"}, {L"Fabrion", "libFabrion.so"},
      {L"libX.so", "libX.so"},           {L".dll", "lib.dll.so"},
  };
  for (const auto& c : cases) EXPECT_EQ(ModuleLibraryName(c.in), c.out);
}

TEST(Loader, MissingModuleIsUnexpected) {
  EXPECT_EQ(LoadModuleAndInitialize(L"NoSuchModule.dll", kBin.c_str()), E_UNEXPECTED);
  void* out = reinterpret_cast<void*>(0x5);
  EXPECT_EQ(CreateModuleInstance(L"NoSuchModule.dll", QKCLSID{"C!QKCLSID"}, IQKUnknown::Iid(), &out), E_UNEXPECTED);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x5));
  EXPECT_EQ(TerminateModule(L"NoSuchModule.dll"), S_FALSE);
}

TEST(Loader, ModuleWithoutInitializeLoadsWithSFalse) {
  EXPECT_EQ(LoadModuleAndInitialize(L"StubNoInit.dll", kBin.c_str()), S_FALSE);
  // The stub has this export, and E_UNEXPECTED is the answer of its own CreateInstance.
  void* out = nullptr;
  // Found again by its bare name once loaded.
  EXPECT_EQ(CreateModuleInstance(L"StubNoInit.dll", QKCLSID{"C!QKCLSID"}, IQKUnknown::Iid(), &out), E_UNEXPECTED);
  EXPECT_EQ(TerminateModule(L"StubNoInit.dll"), S_FALSE);  // no Terminate export
}

TEST(Loader, ModuleWithoutCreateInstanceIsNotImpl) {
  EXPECT_EQ(LoadModuleAndInitialize(L"StubNoCreate.dll", kBin.c_str()), S_OK);
  void* out = nullptr;
  // E_NOTIMPL marks a module that is loaded but lacks the export, unlike the E_UNEXPECTED of a
  // module that cannot be found.
  EXPECT_EQ(CreateModuleInstance(L"StubNoCreate.dll", QKCLSID{"C!QKCLSID"}, IQKUnknown::Iid(), &out), E_NOTIMPL);
  EXPECT_EQ(out, nullptr);
}

TEST(Loader, InitializeGetsNameAndFolderAndCounts) {
  EXPECT_EQ(LoadModuleAndInitialize(L"StubCounted.dll", kBin.c_str()), S_OK);
  // The second Initialize raises the stub's count from 1 to 2, so the first Terminate below gives
  // S_FALSE (2 to 1) and the second S_OK (1 to 0).
  EXPECT_EQ(LoadModuleAndInitialize(L"StubCounted.dll", kBin.c_str()), S_FALSE);
  IQKUnknown* thing = nullptr;
  ASSERT_EQ(CreateModuleInstance(L"StubCounted.dll", QKCLSID{"CStubThing!QKCLSID"}, QKIID{"IStubThing!QKIID"},
                                 reinterpret_cast<void**>(&thing)),
            S_OK);
  EXPECT_EQ(thing->Release(), 0u);
  EXPECT_EQ(TerminateModule(L"StubCounted.dll"), S_FALSE);
  EXPECT_EQ(TerminateModule(L"StubCounted.dll"), S_OK);
  // A Terminate too many changes nothing.
  EXPECT_EQ(TerminateModule(L"StubCounted.dll"), S_FALSE);
  EXPECT_EQ(LoadModuleAndInitialize(L"StubCounted.dll", kBin.c_str()), S_OK);
  // The module stays loaded for the tests after this one: left unused.
  EXPECT_EQ(TerminateModule(L"StubCounted.dll"), S_OK);
}

TEST(ModuleTable, FailedCreationGivesTheModuleUseBack) {
  CModuleTable table;
  CModuleTable::Entry& e = table.At(CModuleTable::Transport);
  e.fileName = L"StubCounted.dll";
  e.clsid = QKCLSID{"CNoSuchThing!QKCLSID"};
  // The stub does not know this class, so creation fails after the module was initialized. Three
  // rounds would leave three uses behind if a failure kept its use.
  for (int i = 0; i < 3; ++i) {
    auto [obj, made] = table.GetOrLoad(CModuleTable::Transport);
    EXPECT_FALSE(obj);
    EXPECT_TRUE(made);
  }
  // No use is left behind: the next Initialize is the first again, and one
  // Terminate ends it.
  EXPECT_EQ(LoadModuleAndInitialize(L"StubCounted.dll", kBin.c_str()), S_OK);
  EXPECT_EQ(TerminateModule(L"StubCounted.dll"), S_OK);
}

// Leave answers S_FALSE both while uses remain and when there was none to end; S_OK comes only on
// the step from 1 to 0.
TEST(ModuleUseCount, NeverGoesBelowZero) {
  CModuleUseCount c;
  EXPECT_EQ(c.Leave(), S_FALSE);
  EXPECT_EQ(c.Count(), 0);
  EXPECT_EQ(c.Enter(), S_OK);
  EXPECT_EQ(c.Enter(), S_FALSE);
  EXPECT_EQ(c.Leave(), S_FALSE);
  EXPECT_EQ(c.Leave(), S_OK);
  EXPECT_EQ(c.Leave(), S_FALSE);
  EXPECT_EQ(c.Count(), 0);
}

TEST(Loader, ThisModuleFolderIsTheBinFolder) {
  // Linked into the test program, which sits in bin/ beside the modules.
  EXPECT_EQ(ThisModuleFolder(), kBin.substr(0, kBin.size()));
}

}  // namespace
