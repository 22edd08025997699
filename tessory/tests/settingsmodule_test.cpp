// Configuration settings and language packages as other modules reach them:
// through the loaded module's factory.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/com/bstr.h"
#include "shared/iconfigurationsettings.h"
#include "shared/ilanguagepackage.h"
#include "shared/istringdictionary.h"
#include "shared/itessory.h"
#include "shared/module.h"
#include "shared/qkptr.h"
#include "tessory/tests/tempfolder.h"

namespace {

// Opens the library and calls its exported CreateInstance, so the tests meet the object only
// across the module border. The handle is not closed: the returned object's code lives in that
// library and must stay mapped as long as the object is used. When the library cannot be opened,
// the pointer comes back empty and the callers stop at their ASSERT_TRUE.
CQKPtr<ITessory> LoadedTessory() {
  CQKPtr<ITessory> tessory;
  void* handle = dlopen(ZEP_BIN_DIR "libTessory.so", RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(handle, nullptr) << dlerror();
  if (handle == nullptr) return tessory;
  auto create = reinterpret_cast<PFN_QKCreateInstance>(dlsym(handle, "CreateInstance"));
  const QKCLSID clsid{"CTessory!QKCLSID"};
  const QKIID iid{"ITessory!QKIID"};
  EXPECT_EQ(create(&clsid, &iid, tessory.PutVoid()), S_OK);
  return tessory;
}

TEST(SettingsModule, ConfigurationSettingsFromTheLoadedModule) {
  testfiles::CTempFolder folder;
  ASSERT_TRUE(folder.Ok());
  folder.Put("app.config",
             "<?xml version=\"1.0\"?><configuration><appSettings><add key='a' value='1'/></appSettings>"
             "</configuration>");
  CQKPtr<ITessory> tessory = LoadedTessory();
  ASSERT_TRUE(tessory);
  CQKPtr<IConfigurationSettings> settings;
  ASSERT_EQ(tessory->CreateConfigurationSettings(settings.Put()), S_OK);
  // A successful query hands out a reference of its own, which is given back at once.
  void* same = nullptr;
  ASSERT_EQ(settings->QueryInterface(QKIID{"IConfigurationSettings!QKIID"}, &same), S_OK);
  static_cast<IQKUnknown*>(same)->Release();
  CQKPtr<IStringDictionary> d;
  EXPECT_EQ(settings->GetSettings(d.Put()), E_UNEXPECTED);  // not loaded
  // The name goes in without an extension: Load finds app.config under it, while Save below writes
  // app.setting.
  ASSERT_EQ(settings->SetFileName(folder.WPath("app").c_str()), S_OK);
  ASSERT_EQ(settings->Load(), S_OK);
  ASSERT_EQ(settings->GetSettings(d.Put()), S_OK);
  // The file spells the key "a"; the lookup folds case.
  EXPECT_STREQ(d->Get(L"A"), L"1");
  d->Set(L"b", L"2");
  ASSERT_EQ(settings->Save(), S_OK);
  EXPECT_TRUE(folder.Exists("app.setting"));
}

TEST(SettingsModule, LanguagePackageFromTheLoadedModule) {
  testfiles::CTempFolder folder;
  ASSERT_TRUE(folder.Ok());
  folder.Put("ui.language",
             "<?xml version=\"1.0\"?><LanguagePackage><Vocabulary><Entry><0>OK</0><1033>Fine</1033></Entry>"
             "</Vocabulary></LanguagePackage>");
  CQKPtr<ITessory> tessory = LoadedTessory();
  ASSERT_TRUE(tessory);
  CQKPtr<ILanguagePackage> package;
  ASSERT_EQ(tessory->CreateLanguagePackage(package.Put()), S_OK);
  ASSERT_EQ(package->SetFileName(folder.WPath("ui").c_str()), S_OK);
  ASSERT_EQ(package->Load(), S_OK);
  // The language picks the element of that name inside an Entry, so "OK" from <0> leads to "Fine"
  // from <1033>.
  ASSERT_EQ(package->SetLanguage(L"1033"), S_OK);
  // Strings the module allocates, this program frees.
  BSTR text = nullptr;
  ASSERT_EQ(package->Translate(L"OK", &text), S_OK);
  // Built with the BSTR's own length, so the comparison would also notice characters behind an
  // embedded null.
  EXPECT_EQ(std::wstring(text, SysStringLen(text)), L"Fine");
  SysFreeString(text);
  ASSERT_EQ(package->GetKeyLanguage(&text), S_OK);
  // Keys are the texts of <0>, whichever language is set for the results.
  EXPECT_STREQ(text, L"0");
  SysFreeString(text);
}

}  // namespace
