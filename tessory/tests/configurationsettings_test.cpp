/*
 * Tests the configuration settings object against real files in a temporary folder, and the
 * forming of file names beside it. Most tests write some of the ".config", ".custom" and
 * ".setting" files, call Load, and compare the effective settings and the defaults as "k=v" text.
 * ".config" and ".custom" make up the defaults and ".setting" is applied on top; Save writes only
 * ".setting", holding just the differences. Tests of Save compare the exact text of the file or
 * load it into a second object.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/win32/text.h"
#include "shared/istringdictionary.h"
#include "shared/qkptr.h"
#include "tessory/configurationsettings.h"
#include "tessory/hostfilename.h"
#include "tessory/tests/tempfolder.h"

namespace {

// The reader insists on this line: the first case of BadFilesFailAndLeaveTheObjectReset drops it
// and gets E_FAIL.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// The body may hold several sections, including repeated ones.
std::string Doc(const std::string& body) { return kDeclaration + "<configuration>" + body + "</configuration>"; }

// The pairs in order as "k=v;k=v".
std::wstring Pairs(IStringDictionary* d) {
  // Goes by index, so a comparison checks the order of the entries as well as their content.
  std::wstring out;
  for (int32_t i = 0; i < d->GetCount(); ++i) {
    if (i) out += L";";
    out += d->GetKey(i);
    out += L"=";
    out += d->GetValue(i);
  }
  return out;
}

// Each test runs on a fresh fixture, with its own folder and its own settings object. SetUp gives
// the object its base path but does not load, so a test can first put its files in place.
class ConfigurationSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp makes gtest skip the test body, so tests can use the folder and the
    // object without checking them.
    ASSERT_TRUE(folder.Ok());
    ASSERT_EQ(CreateConfigurationSettings(settings.Put()), S_OK);
    ASSERT_EQ(settings->SetFileName(folder.WPath("app").c_str()), S_OK);
  }
  void Put(const char* extension, const std::string& body) const { folder.Put(std::string("app") + extension, body); }
  std::wstring Effective() {
    CQKPtr<IStringDictionary> d;
    EXPECT_EQ(settings->GetSettings(d.Put()), S_OK);
    return d ? Pairs(d.Get()) : L"<none>";
  }
  std::wstring Defaults() {
    CQKPtr<IStringDictionary> d;
    EXPECT_EQ(settings->GetDefaults(d.Put()), S_OK);
    return d ? Pairs(d.Get()) : L"<none>";
  }
  std::wstring Section(const wchar_t* name, bool defaults = false) {
    CQKPtr<IStringDictionary> d;
    // Both calls take an interface id and an untyped pointer, so one helper serves the effective
    // and the default form of a section.
    const HRESULT hr = defaults ? settings->GetDefaultSection(name, IStringDictionary::Iid(), d.PutVoid())
                                : settings->GetSection(name, IStringDictionary::Iid(), d.PutVoid());
    EXPECT_EQ(hr, S_OK);
    return d ? Pairs(d.Get()) : L"<none>";
  }
  // The ".setting" file as text (it is written as UTF-16LE with its mark).
  std::wstring SettingFile() const {
    const std::string bytes = folder.Read("app.setting");
    // The two-byte mark is checked and then left out of the decoded text; without that it would
    // appear as an extra first character in each comparison.
    if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) return L"<not UTF-16LE>";
    return platform::Utf16LEToWide(bytes.data() + 2, bytes.size() - 2);
  }
  // Reloads from disk into a new object and returns its effective settings.
  std::wstring Reloaded() {
    // Uses a second object so that the result can come only from the files, not from what
    // `settings` still holds in memory.
    CQKPtr<IConfigurationSettings> again;
    CreateConfigurationSettings(again.Put());
    again->SetFileName(folder.WPath("app").c_str());
    EXPECT_EQ(again->Load(), S_OK);
    CQKPtr<IStringDictionary> d;
    if (FAILED(again->GetSettings(d.Put()))) return L"<not loaded>";
    return Pairs(d.Get());
  }

  // Declared before `settings`, so it is destroyed after it and the folder outlasts the object
  // that works in it.
  testfiles::CTempFolder folder;
  CQKPtr<IConfigurationSettings> settings;
};

TEST_F(ConfigurationSettings, WithoutFilesLoadsEmptyAndSaveWritesAnEmptySection) {
  ASSERT_EQ(settings->Load(), S_OK);
  EXPECT_EQ(Effective(), L"");
  EXPECT_EQ(Defaults(), L"");
  ASSERT_EQ(settings->Save(), S_OK);
  // With nothing to store, Save still creates the file, with a self-closing section.
  EXPECT_EQ(SettingFile(),
            L"<?xml version=\"1.0\" encoding=\"unicode\" ?>\r\n"
            L"<configuration>\r\n\t<appSettings/>\r\n</configuration>");
  // The two default files are input only; Save does not create them.
  EXPECT_FALSE(folder.Exists("app.config"));
  EXPECT_FALSE(folder.Exists("app.custom"));
}

TEST_F(ConfigurationSettings, ThreeFilesApplyInOrder) {
  // Traced by key: `a` keeps 1, `b` is changed to 20 through the key 'B', `c` becomes 30 through '
  // c ', whose spaces are trimmed, and `d` comes from a second section written in capitals.
  Put(".config", Doc("<appSettings><add key='a' value='1'/><add key='b' value='2'/><add key='c' value='3'/>"
                     "</appSettings>"));
  Put(".custom", Doc("<appSettings><add key='B' value='20'/></appSettings>"));
  Put(".setting", Doc("<appSettings><add key=' c ' value='30'/></appSettings>"
                      "<APPSETTINGS><ADD KEY='d' VALUE='4'/></APPSETTINGS>"));
  ASSERT_EQ(settings->Load(), S_OK);
  // Keys keep the text they were first given; values follow the later files.
  EXPECT_EQ(Effective(), L"a=1;b=20;c=30;d=4");
  // The defaults stop before ".setting", so `c` is still 3 and `d` is absent.
  EXPECT_EQ(Defaults(), L"a=1;b=20;c=3");
}

TEST_F(ConfigurationSettings, OnlyChangesAreSavedAndADefaultValueDropsOut) {
  Put(".config", Doc("<appSettings><add key='mode' value='fast'/><add key='size' value='10'/></appSettings>"));
  Put(".setting", Doc("<appSettings><add key='mode' value='slow'/></appSettings>"));
  ASSERT_EQ(settings->Load(), S_OK);
  EXPECT_EQ(Effective(), L"mode=slow;size=10");
  EXPECT_EQ(Defaults(), L"mode=fast;size=10");

  ASSERT_EQ(settings->Save(), S_OK);
  // `size` equals its default of 10 and is left out; only `mode` differs.
  EXPECT_EQ(SettingFile(),
            L"<?xml version=\"1.0\" encoding=\"unicode\" ?>\r\n"
            L"<configuration>\r\n\t<appSettings>\r\n\t\t<add key=\"mode\" value=\"slow\"/>\r\n\t</appSettings>\r\n"
            L"</configuration>");

  CQKPtr<IStringDictionary> d;
  // The dictionary handed out is the object's own, not a copy, so the changes made through it
  // below are what Save writes.
  ASSERT_EQ(settings->GetSettings(d.Put()), S_OK);
  d->Set(L"mode", L"fast");   // back to the default
  d->Set(L"size", L"Ten");    // letter case counts against the default
  d->Set(L"extra", L"");      // a key without a default is kept, even empty
  ASSERT_EQ(settings->Save(), S_OK);
  EXPECT_EQ(SettingFile(),
            L"<?xml version=\"1.0\" encoding=\"unicode\" ?>\r\n"
            L"<configuration>\r\n\t<appSettings>\r\n\t\t<add key=\"size\" value=\"Ten\"/>\r\n"
            L"\t\t<add key=\"extra\" value=\"\"/>\r\n\t</appSettings>\r\n</configuration>");
  // `mode` has no entry in the file any more and takes "fast" from ".config" again.
  EXPECT_EQ(Reloaded(), L"mode=fast;size=Ten;extra=");
}

TEST_F(ConfigurationSettings, ARemovedDefaultStaysRemovedAcrossSaves) {
  Put(".config", Doc("<appSettings><add key='a' value='1'/><add key='b' value='2'/></appSettings>"));
  Put(".setting", Doc("<appSettings><remove key='a'/></appSettings>"));
  ASSERT_EQ(settings->Load(), S_OK);
  EXPECT_EQ(Effective(), L"b=2");
  EXPECT_EQ(Defaults(), L"a=1;b=2");
  // The key is missing from the settings but present in the defaults, and Save has to record that
  // as a remove entry; otherwise the default would come back with the next Load.
  ASSERT_EQ(settings->Save(), S_OK);
  EXPECT_EQ(Reloaded(), L"b=2");

  CQKPtr<IStringDictionary> d;
  ASSERT_EQ(settings->GetSettings(d.Put()), S_OK);
  d->Remove(L"b");
  ASSERT_EQ(settings->Save(), S_OK);
  // Both removals are in the file: `a` from the one loaded and `b` from the one just made through
  // the dictionary.
  EXPECT_EQ(SettingFile(),
            L"<?xml version=\"1.0\" encoding=\"unicode\" ?>\r\n"
            L"<configuration>\r\n\t<appSettings>\r\n\t\t<remove key=\"a\"/>\r\n\t\t<remove key=\"b\"/>\r\n"
            L"\t</appSettings>\r\n</configuration>");
  EXPECT_EQ(Reloaded(), L"");
}

TEST_F(ConfigurationSettings, ClearInCustomEmptiesBothOfWhatConfigSet) {
  Put(".config", Doc("<appSettings><add key='a' value='1'/></appSettings>"));
  // The clear drops `a` from the earlier file and also `x` from earlier in the same section; `b`
  // follows it and stays.
  Put(".custom", Doc("<appSettings><add key='x' value='0'/><clear/><add key='b' value='2'/></appSettings>"));
  Put(".setting", Doc("<appSettings><add key='c' value='3'/></appSettings>"));
  ASSERT_EQ(settings->Load(), S_OK);
  EXPECT_EQ(Effective(), L"b=2;c=3");
  // The clear stands in a default file, so it empties the defaults as well as the effective
  // settings.
  EXPECT_EQ(Defaults(), L"b=2");
}

TEST_F(ConfigurationSettings, EntriesAndSectionsAreReadAsWritten) {
  // Missing attributes are empty; unknown children and nested sections are ignored.
  Put(".config", Doc("<appSettings><add key='k'/><add value='v'/><note key='n' value='1'/>"
                     "<remove/><x><add key='deep' value='1'/></x></appSettings>"
                     "<other><appSettings><add key='inner' value='1'/></appSettings></other>"));
  ASSERT_EQ(settings->Load(), S_OK);
  // The add and the remove without a key both name the empty key, so that pair leaves nothing.
  // `n`, `deep` and `inner` are not direct add entries of a main section and do not show up.
  EXPECT_EQ(Effective(), L"k=");
}

TEST_F(ConfigurationSettings, BadFilesFailAndLeaveTheObjectReset) {
  struct Case {
    const char* extension;
    std::string bytes;
    HRESULT expected;
  };
  // Each case replaces one file with bad content. The oversized one has 4 * 1024 * 1024 + 1 =
  // 4194305 bytes, one more than 4 MiB.
  const Case cases[] = {
      {".config", "<configuration/>", E_FAIL},                                  // no declaration
      {".custom", kDeclaration + "<settings/>", E_UNEXPECTED},                  // wrong root
      {".setting", kDeclaration + "<configuration><appSettings>", E_FAIL},      // does not parse
      {".setting", std::string(4194305, ' '), E_FAIL},                          // over 4 MiB
      {".config", kDeclaration + "<configuration a-b='1'/>", E_FAIL},           // '-' in a name
  };
  for (const Case& c : cases) {
    // The content is cut to 60 characters in the trace because one case is over 4 MiB long.
    SCOPED_TRACE(std::string(c.extension) + " " + c.bytes.substr(0, 60));
    // Writes three good files again in each round, so the bad file of the case before does not
    // carry over.
    for (const char* e : {".config", ".custom", ".setting"}) {
      Put(e, Doc("<appSettings><add key='k' value='v'/></appSettings>"));
    }
    // Loading successfully first shows that the errors below come from the failed Load clearing
    // the object, not from it being new.
    ASSERT_EQ(settings->Load(), S_OK);
    const std::string savedSetting = folder.Read("app.setting");
    Put(c.extension, c.bytes);
    EXPECT_EQ(settings->Load(), c.expected);
    CQKPtr<IStringDictionary> d;
    EXPECT_EQ(settings->GetSettings(d.Put()), E_UNEXPECTED);
    EXPECT_EQ(settings->GetDefaults(d.Put()), E_UNEXPECTED);
    EXPECT_EQ(settings->GetSection(L"appSettings", IStringDictionary::Iid(), d.PutVoid()), E_UNEXPECTED);
    // Nothing is written over a file that could not be read.
    EXPECT_EQ(settings->Save(), E_UNEXPECTED);
    // When ".setting" is the bad file, the test itself has just overwritten it, so the bytes kept
    // earlier no longer apply.
    if (std::string(c.extension) != ".setting") {
      EXPECT_EQ(folder.Read("app.setting"), savedSetting);
    }
  }
}

TEST_F(ConfigurationSettings, ADirectoryCountsAsAMissingFile) {
  // A directory takes the place of the file. Load passes over it and still applies ".custom".
  ASSERT_EQ(mkdir(folder.Path("app.config").c_str(), 0700), 0);
  Put(".custom", Doc("<appSettings><add key='a' value='1'/></appSettings>"));
  ASSERT_EQ(settings->Load(), S_OK);
  EXPECT_EQ(Effective(), L"a=1");
}

TEST_F(ConfigurationSettings, ASaveThatCannotWriteFailsAndKeepsTheSettings) {
  ASSERT_EQ(settings->Load(), S_OK);
  ASSERT_EQ(mkdir(folder.Path("app.setting").c_str(), 0700), 0);  // cannot be replaced by a file
  EXPECT_EQ(settings->Save(), E_FAIL);
  EXPECT_EQ(Effective(), L"");
  // Once the obstacle is gone the same object saves without a new Load, so the failed Save left it
  // in its loaded state.
  rmdir(folder.Path("app.setting").c_str());
  EXPECT_EQ(settings->Save(), S_OK);
}

TEST_F(ConfigurationSettings, SectionsOtherThanTheMainOne) {
  Put(".config", Doc("<db><add key='host' value='a'/><add key='port' value='1'/></db>"
                     "<appSettings><add key='k' value='1'/></appSettings>"));
  Put(".custom", Doc("<DB><add key='port' value='2'/></DB>"));
  Put(".setting", Doc("<db><remove key='host'/><add key='user' value='me'/></db>"
                      "<appSettings><add key='k' value='2'/></appSettings>"));
  ASSERT_EQ(settings->Load(), S_OK);
  // The defaults for this section are host=a and port=2, since "DB" counts as the same name;
  // ".setting" then removes host and adds user.
  EXPECT_EQ(Section(L"db"), L"port=2;user=me");
  EXPECT_EQ(Section(L"db", true), L"host=a;port=2");
  // A section found in no file is an empty dictionary with S_OK, not an error.
  EXPECT_EQ(Section(L"none"), L"");
  EXPECT_EQ(Section(L"APPSETTINGS"), L"k=2");
  EXPECT_EQ(Section(L"appsettings", true), L"k=1");

  // The main section comes as a copy: changing it changes nothing else.
  CQKPtr<IStringDictionary> copy;
  ASSERT_EQ(settings->GetSection(L"appSettings", IStringDictionary::Iid(), copy.PutVoid()), S_OK);
  copy->Set(L"k", L"9");
  EXPECT_EQ(Effective(), L"k=2");

  void* out = nullptr;
  // Sections are given out only as a string dictionary. Other interfaces, the base one included,
  // are refused, and the check of `out` below shows that the pointer stays null.
  EXPECT_EQ(settings->GetSection(L"db", IXmlElementX::Iid(), &out), E_UNEXPECTED);
  EXPECT_EQ(settings->GetDefaultSection(L"db", IQKUnknown::Iid(), &out), E_UNEXPECTED);
  EXPECT_EQ(settings->GetSection(nullptr, IStringDictionary::Iid(), &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ConfigurationSettings, SaveKeepsTheRestOfTheSettingDocument) {
  // The entries are the clear, the add and the remove, spread over two main sections; <keep/>, the
  // text "note", the attributes and the db section are the parts to be kept.
  Put(".setting", kDeclaration +
                      "<configuration v='1'><appSettings id='first'><clear/><keep/><add key='a' value='1'/>"
                      "</appSettings><db><add key='x' value='y'/></db>"
                      "<appSettings id='last'><remove key='z'/>note</appSettings></configuration>");
  ASSERT_EQ(settings->Load(), S_OK);
  EXPECT_EQ(Effective(), L"a=1");
  ASSERT_EQ(settings->Save(), S_OK);
  // The last main section gets the entries; the other keeps what is not an entry.
  EXPECT_EQ(SettingFile(),
            L"<?xml version=\"1.0\" encoding=\"unicode\" ?>\r\n"
            L"<configuration v=\"1\">\r\n"
            L"\t<appSettings id=\"first\">\r\n\t\t<keep/>\r\n\t</appSettings>\r\n"
            L"\t<db>\r\n\t\t<add key=\"x\" value=\"y\"/>\r\n\t</db>\r\n"
            L"\t<appSettings id=\"last\">\r\n\t\t<add key=\"a\" value=\"1\"/>note\r\n\t</appSettings>\r\n"
            L"</configuration>");
  EXPECT_EQ(Reloaded(), L"a=1");
  EXPECT_EQ(Section(L"db"), L"x=y");
}

TEST_F(ConfigurationSettings, ValuesSurviveASaveAsTheyWere) {
  ASSERT_EQ(settings->Load(), S_OK);
  CQKPtr<IStringDictionary> d;
  ASSERT_EQ(settings->GetSettings(d.Put()), S_OK);
  // These are values XML handling loses easily: leading and double spaces, a line break and a tab,
  // which attribute reading would turn into spaces if written raw, markup characters, and a
  // character that needs two UTF-16 units.
  const wchar_t* values[] = {L"  two leading", L"a  b", L"line\r\nbreak\t", L"<&'\">", L"\u4e2d\u6587 \U0001F600"};
  // The index serves as the key, so insertion order and the order of the expected text built below
  // agree.
  for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) d->Set(std::to_wstring(i).c_str(), values[i]);
  ASSERT_EQ(settings->Save(), S_OK);
  std::wstring expected;
  for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i)
    expected += (i ? L";" : L"") + std::to_wstring(i) + L"=" + values[i];
  EXPECT_EQ(Reloaded(), expected);
}

TEST_F(ConfigurationSettings, ManyEntriesLoadAndSave) {
  // Enough entries that a per-key scan of the dictionary would not finish.
  constexpr int kCount = 60000;
  std::string config = "<appSettings>";
  std::string setting = "<appSettings>";
  // Every key gets a default, odd ones an override written with a capital K, and multiples of 3 a
  // removal. So k1 becomes "x", k2 keeps 2, and k3 is first changed and then removed, because its
  // remove entry comes after its add.
  for (int i = 0; i < kCount; ++i) {
    const std::string k = std::to_string(i);
    config += "<add key='k" + k + "' value='" + k + "'/>";
    if (i % 2) setting += "<add key='K" + k + "' value='x'/>";
    if (i % 3 == 0) setting += "<remove key='k" + k + "'/>";
  }
  Put(".config", Doc(config + "</appSettings>"));
  Put(".setting", Doc(setting + "</appSettings>"));
  ASSERT_EQ(settings->Load(), S_OK);
  CQKPtr<IStringDictionary> d;
  ASSERT_EQ(settings->GetSettings(d.Put()), S_OK);
  // Counts the multiples of 3 from 0 up, rounding up: 60002 / 3 gives 20000, which leaves 40000
  // entries.
  const int removed = (kCount + 2) / 3;
  EXPECT_EQ(d->GetCount(), kCount - removed);
  ASSERT_EQ(settings->Save(), S_OK);
  const std::wstring before = Pairs(d.Get());
  // The order must survive as well: overridden keys keep the place their default gave them.
  EXPECT_EQ(Reloaded(), before);
}

TEST_F(ConfigurationSettings, StateBeforeLoadAndAfterReset) {
  CQKPtr<IStringDictionary> d;
  // A new object has no settings until Load has succeeded, even if no files exist.
  EXPECT_EQ(settings->GetSettings(d.Put()), E_UNEXPECTED);
  EXPECT_EQ(settings->GetDefaults(d.Put()), E_UNEXPECTED);
  EXPECT_EQ(settings->Save(), E_UNEXPECTED);
  ASSERT_EQ(settings->Load(), S_OK);
  // Asked after a Load, so the null pointer is the only thing left to refuse.
  EXPECT_EQ(settings->GetSettings(nullptr), E_INVALIDARG);
  EXPECT_EQ(settings->Reset(), S_OK);
  EXPECT_EQ(settings->GetSettings(d.Put()), E_UNEXPECTED);
  // After a reset there is nothing to save, and the check below confirms that no file was created.
  EXPECT_EQ(settings->Save(), E_UNEXPECTED);
  EXPECT_FALSE(folder.Exists("app.setting"));
  // The base path outlives a reset.
  Put(".config", Doc("<appSettings><add key='a' value='1'/></appSettings>"));
  ASSERT_EQ(settings->Load(), S_OK);
  EXPECT_EQ(Effective(), L"a=1");
  // A dictionary handed out stays usable after the object lets go of it.
  ASSERT_EQ(settings->GetSettings(d.Put()), S_OK);
  settings->Reset();
  // `d` holds its own reference, so the entries can still be read after the reset.
  EXPECT_EQ(Pairs(d.Get()), L"a=1");
}

TEST_F(ConfigurationSettings, WithoutABasePathTheHostProgramNamesTheFiles) {
  CQKPtr<IConfigurationSettings> beside;
  ASSERT_EQ(CreateConfigurationSettings(beside.Put()), S_OK);
  // A null name leaves the base path empty, and the file names are then formed from the path of
  // the running program.
  ASSERT_EQ(beside->SetFileName(nullptr), S_OK);
  // Nothing sits beside the test program, so every file counts as missing.
  ASSERT_EQ(beside->Load(), S_OK);
  CQKPtr<IStringDictionary> d;
  ASSERT_EQ(beside->GetSettings(d.Put()), S_OK);
  EXPECT_EQ(d->GetCount(), 0);
}

TEST(HostFileName, FormsNamesFromTheBaseOrTheHostProgram) {
  std::wstring out;
  // With a base path given, the host path plays no part in the result.
  EXPECT_EQ(hostfile::FormFileName(L"/etc/app", L".config", L"/opt/host", out), S_OK);
  EXPECT_EQ(out, L"/etc/app.config");
  // The extension goes after the whole host name; ".bin" is not replaced.
  EXPECT_EQ(hostfile::FormFileName(L"", L".custom", L"/opt/player.bin", out), S_OK);
  EXPECT_EQ(out, L"/opt/player.bin.custom");
  // One slash and 259 letters make 260 characters, the longest host path accepted. The extension
  // does not count towards that: the name formed is 268 long.
  const std::wstring longest = L"/" + std::wstring(259, L'p');
  EXPECT_EQ(hostfile::FormFileName(L"", L".setting", longest, out), S_OK);
  EXPECT_EQ(out, longest + L".setting");
  // Too long is refused, never cut to another name.
  EXPECT_EQ(hostfile::FormFileName(L"", L".setting", longest + L"p", out), E_FAIL);
  // A refusal also empties `out`, which still held the name from the call before.
  EXPECT_EQ(out, L"");
  // With neither a base nor a host path there is nothing to put the extension on.
  EXPECT_EQ(hostfile::FormFileName(L"", L".language", L"", out), E_FAIL);
  // With the real host program: its full path with the extension after its own.
  ASSERT_EQ(hostfile::FormFileName(L"", L".config", out), S_OK);
  // Holds only while the test program is called "tessory_tests" with no extension of its own.
  EXPECT_NE(out.find(L"/tessory_tests.config"), std::wstring::npos);
}

}  // namespace
