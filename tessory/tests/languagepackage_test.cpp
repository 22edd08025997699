/*
 * Tests a language package that loads translations from a file and looks them up by key. A look-up
 * tries the current language, then the package's default language, then returns the key itself.
 * Language names pass through an alias table both when the file is loaded and when a language is
 * selected, so either spelling reaches the same texts. The fixture fixes the user's interface
 * language, writes the package text into a temporary folder and loads it from there.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/com/bstr.h"
#include "platform/win32/text.h"
#include "shared/pooled.h"
#include "shared/qkptr.h"
#include "tessory/languagepackage.h"
#include "tessory/tests/tempfolder.h"
#include "tessory/tests/xmltestutil.h"

namespace {

// A document without this declaration fails to load, so the test packages start with it.
const std::string kPackageDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

std::string Package(const std::string& body) {
  return kPackageDeclaration + "<LanguagePackage>" + body + "</LanguagePackage>";
}

// "\xe4\xb8\xad\xe6\x96\x87" is the UTF-8 of the two characters below.
const std::wstring kChinese = L"\u4e2d\u6587";

class LanguagePackage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user's interface language, as the tests expect it.
    unsetenv("LC_ALL");
    // LC_ALL and LC_MESSAGES take precedence over LANG, so both must be gone before LANG can
    // decide. This happens before the package is created, because a new package already picks up
    // the interface language; ja_JP gives 1041.
    unsetenv("LC_MESSAGES");
    setenv("LANG", "ja_JP.UTF-8", 1);
    ASSERT_TRUE(folder.Ok());
    package = CreatePooled<CLanguagePackage>();
    // The name is passed without its extension; the package finds the ui.language file that
    // LoadText writes.
    ASSERT_EQ(package->SetFileName(folder.WPath("ui").c_str()), S_OK);
  }
  // Overwrites the same file on each call, so one test can load several texts into the same
  // package.
  HRESULT LoadText(const std::string& text) {
    folder.Put("ui.language", text);
    return package->Load();
  }
  std::wstring Translate(const wchar_t* key) {
    BSTR out = nullptr;
    EXPECT_EQ(package->Translate(key, &out), S_OK);
    // A null result becomes a visible marker, which keeps it apart from an empty translation. The
    // caller owns the returned string and frees it.
    const std::wstring text = out ? std::wstring(out, SysStringLen(out)) : L"<null>";
    SysFreeString(out);
    return text;
  }

  testfiles::CTempFolder folder;
  CQKPtr<CLanguagePackage> package;
};

// The child named 0 holds the key and the others are named after their language. Standard XML does
// not allow names that start with a digit, so the package depends on a parser that accepts them.
const std::string kOkEntry =
    "<Vocabulary><Entry><0>OK</0><2052>\xe4\xb8\xad\xe6\x96\x87</2052><1033>Okay</1033></Entry></Vocabulary>";

TEST_F(LanguagePackage, CurrentThenDefaultThenKey) {
  ASSERT_EQ(LoadText(Package("<System><DefaultLang>1033</DefaultLang></System>" + kOkEntry)), S_OK);
  EXPECT_EQ(package->DefaultLanguage(), L"1033");
  EXPECT_EQ(package->CurrentLanguage(), L"1041");  // the user's interface language
  EXPECT_EQ(Translate(L"OK"), L"Okay");            // no 1041 text: the default language's
  package->SetLanguage(L"2052");
  EXPECT_EQ(Translate(L"OK"), kChinese);
  EXPECT_EQ(Translate(L"Cancel"), L"Cancel");      // no entry: the key
  package->SetLanguage(L"0");
  EXPECT_EQ(Translate(L"OK"), L"OK");              // the key language

  // Without a System element the default language is "0", the key language. The 1033 text is
  // therefore not tried as a fallback, and the key comes back.
  ASSERT_EQ(LoadText(Package(kOkEntry)), S_OK);   // default language "0"
  package->SetLanguage(L"1041");
  EXPECT_EQ(Translate(L"OK"), L"OK");
}

TEST_F(LanguagePackage, AliasesNameLanguages) {
  // Element names inside an entry are resolved too: the text under EN is filed as 1033 and the one
  // under zh as 2052. An alias equal to its own language's name must do no harm.
  ASSERT_EQ(LoadText(Package("<LangAliases><Lang Name='2052'><Alias>zh</Alias><Alias>chs</Alias>"
                             "<Alias>2052</Alias></Lang><Lang Name='1033'><Alias>en</Alias></Lang></LangAliases>"
                             "<Vocabulary><Entry><0>Play</0><zh>\xe6\x92\xad</zh><EN>Play it</EN></Entry>"
                             "</Vocabulary>")),
            S_OK);
  package->SetLanguage(L"ZH");
  EXPECT_EQ(package->CurrentLanguage(), L"2052");
  EXPECT_EQ(Translate(L"Play"), L"\u64ad");
  package->SetLanguage(L"1033");
  EXPECT_EQ(Translate(L"Play"), L"Play it");
  package->SetLanguage(L"Chs");
  EXPECT_EQ(Translate(L"Play"), L"\u64ad");
}

TEST_F(LanguagePackage, EmptyLanguageSelectsTheUserInterfaceLanguageThroughAliases) {
  ASSERT_EQ(LoadText(Package("<LangAliases><Lang Name='ja'><Alias>1041</Alias></Lang></LangAliases>"
                             "<Vocabulary><Entry><0>Stop</0><ja>\xe5\x81\x9c\xe6\xad\xa2</ja></Entry></Vocabulary>")),
            S_OK);
  EXPECT_EQ(package->CurrentLanguage(), L"ja");  // resolved at Load
  package->SetLanguage(L"0");
  package->SetLanguage(L"");
  // Selecting "0" first shows that the empty name really selects the interface language again
  // instead of leaving the current one in place.
  EXPECT_EQ(package->CurrentLanguage(), L"ja");
  package->SetLanguage(nullptr);
  EXPECT_EQ(Translate(L"Stop"), L"\u505c\u6b62");
}

TEST_F(LanguagePackage, EntriesOfOneKeyMergeAndKeysCompareExactly) {
  // Entries with the same key merge per language, and the later text wins: 1033 changes from Open
  // A to Open B, 2052 keeps A from the first entry, and of the two 1041 texts C remains. The key
  // may also follow its translations.
  ASSERT_EQ(LoadText(Package("<Vocabulary>"
                             "<Entry><0>Open</0><1033>Open A</1033><2052>A</2052></Entry>"
                             "<Entry><0>open</0><1033>lower</1033></Entry>"
                             "<Entry><1033>Open B</1033><0>Open</0><1041>B</1041><1041>C</1041></Entry>"
                             "<Entry><1033>no key</1033></Entry>"
                             "<Note><0>x</0><1033>y</1033></Note>"
                             "</Vocabulary>"
                             "<Vocabulary><Entry><0>Second</0><1033>ignored</1033></Entry></Vocabulary>")),
            S_OK);
  package->SetLanguage(L"1033");
  EXPECT_EQ(Translate(L"Open"), L"Open B");
  EXPECT_EQ(Translate(L"open"), L"lower");
  EXPECT_EQ(Translate(L"OPEN"), L"OPEN");
  EXPECT_EQ(Translate(L""), L"no key");       // an entry without a key files under ""
  EXPECT_EQ(Translate(L"x"), L"x");           // only "Entry" children count
  EXPECT_EQ(Translate(L"Second"), L"Second");  // only the first "Vocabulary" counts
  package->SetLanguage(L"2052");
  EXPECT_EQ(Translate(L"Open"), L"A");
  package->SetLanguage(L"1041");
  EXPECT_EQ(Translate(L"Open"), L"C");
}

TEST_F(LanguagePackage, AliasLoopsStop) {
  // Each alias points to the name of its Lang element: b to a, c to b, A to c and d to b.
  // Following a thus leads to c, b and back to a, and a resolver without a stop would never end.
  ASSERT_EQ(LoadText(Package("<LangAliases><Lang Name='a'><Alias>b</Alias></Lang>"
                             "<Lang Name='b'><Alias>c</Alias></Lang><Lang Name='c'><Alias>A</Alias></Lang>"
                             "<Lang Name='b'><Alias>d</Alias></Lang></LangAliases>"
                             "<System><DefaultLang>d</DefaultLang></System>"
                             "<Vocabulary><Entry><0>k</0><a>in a</a><d>in d</d></Entry></Vocabulary>")),
            S_OK);
  // a, b and c name each other: they stay as given. d leads into the loop.
  package->SetLanguage(L"a");
  EXPECT_EQ(package->CurrentLanguage(), L"a");
  EXPECT_EQ(Translate(L"k"), L"in a");
  package->SetLanguage(L"d");
  EXPECT_EQ(package->CurrentLanguage(), L"d");
  EXPECT_EQ(Translate(L"k"), L"in d");
}

TEST_F(LanguagePackage, LongAliasChainsResolveOnce) {
  // A chain of aliases l1 -> l0 ... and many translations under its far end:
  // each name is resolved with one look-up, not by walking the chain.
  constexpr int kChain = 40000;
  // Builds l1 to l0, l2 to l1 and so on up to l40000.
  std::string aliases = "<LangAliases>";
  for (int i = 1; i <= kChain; ++i)
    aliases += "<Lang Name='l" + std::to_string(i - 1) + "'><Alias>l" + std::to_string(i) + "</Alias></Lang>";
  aliases += "</LangAliases>";
  std::string entries = "<Vocabulary>";
  // Each entry files its text under l40000, the far end. Walking the chain for each of the 40000
  // entries would take about 1.6 billion steps.
  for (int i = 0; i < kChain; ++i)
    entries += "<Entry><0>k" + std::to_string(i) + "</0><l" + std::to_string(kChain) + ">t</l" +
               std::to_string(kChain) + "></Entry>";
  entries += "</Vocabulary>";
  ASSERT_EQ(LoadText(Package(aliases + entries)), S_OK);
  package->SetLanguage((L"L" + std::to_wstring(kChain / 2)).c_str());
  // L20000 and l40000 both resolve to l0, so the text is found although the two names differ.
  EXPECT_EQ(package->CurrentLanguage(), L"l0");
  EXPECT_EQ(Translate(L"k7"), L"t");
}

TEST_F(LanguagePackage, FailuresLeaveThePackageReset) {
  struct Case {
    std::string text;
    HRESULT expected;
  };
  // The last text is 4 * 1024 * 1024 + 1 bytes long, one more than the limit.
  const Case cases[] = {
      {"<LanguagePackage/>", E_FAIL},                                   // no declaration
      {kPackageDeclaration + "<Language/>", E_UNEXPECTED},                     // wrong root
      {kPackageDeclaration + "<LanguagePackage><Vocabulary>", E_FAIL},         // does not parse
      {std::string(4194305, ' '), E_FAIL},                              // over 4 MiB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    // A good package is loaded before each failure so that leftovers would show: had the old
    // vocabulary survived, OK would still translate to Chinese at the end of the loop.
    ASSERT_EQ(LoadText(Package("<System><DefaultLang>1033</DefaultLang></System>" + kOkEntry)), S_OK);
    package->SetLanguage(L"2052");
    EXPECT_EQ(LoadText(c.text), c.expected);
    EXPECT_EQ(package->DefaultLanguage(), L"0");
    EXPECT_EQ(package->CurrentLanguage(), L"1041");
    package->SetLanguage(L"2052");
    EXPECT_EQ(Translate(L"OK"), L"OK");
  }
}

TEST_F(LanguagePackage, WithoutAFileLoadFailsAndKeysComeBack) {
  // SetUp only names the file; nothing has written it in this test.
  EXPECT_EQ(package->Load(), E_FAIL);
  package->SetLanguage(L"2052");
  EXPECT_EQ(Translate(L"Anything"), L"Anything");
}

TEST_F(LanguagePackage, ReadsUtf16Files) {
  const std::wstring text = L"<?xml version=\"1.0\" encoding=\"unicode\" ?><LanguagePackage><Vocabulary><Entry>"
                            L"<0>OK</0><2052>" + kChinese + L"</2052></Entry></Vocabulary></LanguagePackage>";
  // The bytes are UTF-16LE, matching the "unicode" encoding that the text declares.
  ASSERT_EQ(LoadText(xmltest::Utf16LEDocument(text)), S_OK);
  package->SetLanguage(L"2052");
  EXPECT_EQ(Translate(L"OK"), kChinese);
}

TEST_F(LanguagePackage, ArgumentsAndTheKeyLanguage) {
  BSTR out = nullptr;
  ASSERT_EQ(package->GetKeyLanguage(&out), S_OK);
  EXPECT_STREQ(out, L"0");
  SysFreeString(out);
  EXPECT_EQ(package->GetKeyLanguage(nullptr), E_INVALIDARG);
  EXPECT_EQ(package->Translate(nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(package->Translate(L"k", nullptr), E_INVALIDARG);
  EXPECT_EQ(package->LoadDocument(nullptr), E_INVALIDARG);
  EXPECT_EQ(package->SetFileName(nullptr), S_OK);
  void* again = nullptr;
  EXPECT_EQ(package->QueryInterface(QKIID{"ILanguagePackage!QKIID"}, &again), S_OK);
  // A successful QueryInterface hands out a counted reference, which has to be given back here.
  static_cast<IQKUnknown*>(again)->Release();
  EXPECT_EQ(package->QueryInterface(QKIID{"IConfigurationSettings!QKIID"}, &again), E_NOINTERFACE);
}

TEST(LanguagePackageReset, StartsWithTheUserInterfaceLanguage) {
  setenv("LC_ALL", "zh_CN.UTF-8", 1);
  CQKPtr<ILanguagePackage> p;
  ASSERT_EQ(CreateLanguagePackage(p.Put()), S_OK);
  auto* impl = static_cast<CLanguagePackage*>(p.Get());
  EXPECT_EQ(impl->CurrentLanguage(), L"2052");
  EXPECT_EQ(impl->DefaultLanguage(), L"0");
  impl->SetLanguage(L"1033");
  // Changing the environment after creation shows that Reset reads the interface language anew:
  // the result is 1031, neither the 2052 found at creation nor the 1033 selected since.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_EQ(p->Reset(), S_OK);
  EXPECT_EQ(impl->CurrentLanguage(), L"1031");
}

}  // namespace
