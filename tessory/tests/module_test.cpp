// The utility module as other modules see it: loaded by file name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "shared/itessory.h"
#include "shared/loader.h"
#include "shared/module.h"

namespace {

class TessoryModule : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = dlopen(ZEP_BIN_DIR "libTessory.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    init = reinterpret_cast<PFN_QKInitialize>(dlsym(handle, "Initialize"));
    create = reinterpret_cast<PFN_QKCreateInstance>(dlsym(handle, "CreateInstance"));
    term = reinterpret_cast<PFN_QKTerminate>(dlsym(handle, "Terminate"));
    ASSERT_TRUE(init && create && term);
  }
  void* handle = nullptr;
  PFN_QKInitialize init = nullptr;
  PFN_QKCreateInstance create = nullptr;
  PFN_QKTerminate term = nullptr;
  const QKCLSID clsid{"CTessory!QKCLSID"};
};

TEST_F(TessoryModule, CreateInstanceCountsFromOne) {
  for (const char* iidText : {"ITessory!QKIID", "IQKUnknown!QKIID"}) {
    const QKIID iid{iidText};
    IQKUnknown* obj = nullptr;
    ASSERT_EQ(create(&clsid, &iid, reinterpret_cast<void**>(&obj)), S_OK) << iidText;
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->AddRef(), 2u);
    EXPECT_EQ(obj->Release(), 1u);
    EXPECT_EQ(obj->Release(), 0u);
  }
}

TEST_F(TessoryModule, UnknownInterfaceLeavesOutAndNoObject) {
  const QKIID tess{"ITessory!QKIID"};
  ITessory* first = nullptr;
  ASSERT_EQ(create(&clsid, &tess, reinterpret_cast<void**>(&first)), S_OK);
  void* block = first;
  first->Release();

  const QKIID header{"IMediaHeader!QKIID"};
  void* out = reinterpret_cast<void*>(0xBEEF);
  EXPECT_EQ(create(&clsid, &header, &out), E_NOINTERFACE);
  EXPECT_EQ(out, reinterpret_cast<void*>(0xBEEF));

  // Had the refused object stayed alive it would hold the freed block.
  ITessory* second = nullptr;
  ASSERT_EQ(create(&clsid, &tess, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_EQ(static_cast<void*>(second), block);
  second->Release();
}

TEST_F(TessoryModule, UnknownClassIsUnexpected) {
  const QKCLSID other{"CConnecter!QKCLSID"};
  const QKCLSID lower{"ctessory!QKCLSID"};
  const QKIID iid{"ITessory!QKIID"};
  for (const QKCLSID* c : {&other, &lower}) {
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(create(c, &iid, &out), E_UNEXPECTED);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
  }
  EXPECT_EQ(create(&clsid, &iid, nullptr), E_INVALIDARG);
}

TEST_F(TessoryModule, InitializeAndTerminateCount) {
  EXPECT_EQ(init(L"Tessory.dll", nullptr), 0);
  EXPECT_EQ(init(L"Tessory.dll", nullptr), 1);
  EXPECT_EQ(init(L"Tessory.dll", nullptr), 1);
  const QKIID iid{"ITessory!QKIID"};
  ITessory* t = nullptr;
  ASSERT_EQ(create(&clsid, &iid, reinterpret_cast<void**>(&t)), S_OK);
  EXPECT_EQ(term(), 1);
  EXPECT_EQ(term(), 1);
  EXPECT_EQ(term(), 0);
  // A Terminate too many does nothing.
  EXPECT_EQ(term(), 1);
  EXPECT_EQ(init(L"Tessory.dll", nullptr), 0);
  // Objects made before stay usable.
  EXPECT_EQ(t->CreateXmlElement(nullptr), E_INVALIDARG);
  EXPECT_EQ(t->Release(), 0u);
  EXPECT_EQ(term(), 0);  // the module left as it was found: unused
}

TEST(ModuleTable, LoadsTheUtilityModuleOnce) {
  CModuleTable table;
  auto [first, made] = table.GetOrLoad(CModuleTable::Utility);
  ASSERT_TRUE(first);
  EXPECT_TRUE(made);
  auto [again, madeAgain] = table.GetOrLoad(CModuleTable::Utility);
  EXPECT_EQ(again.Get(), first.Get());
  EXPECT_FALSE(madeAgain);
  CQKPtr<ITessory> tess = first.Query<ITessory>();
  EXPECT_TRUE(tess);
  // The table keeps the module's use with its object; the test gives it
  // back, as the module's owner does at its end.
  EXPECT_EQ(TerminateModule(L"Tessory.dll"), S_OK);
}

TEST(ModuleTable, MissingModuleGivesNull) {
  CModuleTable table;
  // The real side modules sit beside the test, so the entry names one that
  // is nowhere.
  table.At(CModuleTable::Transport).fileName = L"NoSuchModule.dll";
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto [obj, made] = table.GetOrLoad(CModuleTable::Transport);
    EXPECT_FALSE(obj) << attempt;
    EXPECT_TRUE(made) << attempt;  // nothing kept: every call tries again
  }
  EXPECT_EQ(dlopen("libNoSuchModule.so", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
