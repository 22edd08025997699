/*
 * Drives the rule-based dictionary transform end to end: small builder functions put together XML
 * rule documents, the fixture writes them to a file and loads them, and Run flattens the
 * transformed input into one line of text to compare. A load has to come before a transform,
 * because outputs are looked up in what the last load left behind. The tests cover variants
 * computed from the input, nested and escaped outputs, the error codes of malformed documents, and
 * the bounds on nesting, counts and text size. The last test reaches the transform through the
 * factory.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/paths.h"
#include "platform/win32/text.h"
#include "shared/pooled.h"
#include "tessory/common/stringdictionary.h"
#include "tessory/stringdictionaryxlst.h"
#include "tessory/tessory.h"

namespace {

// A rule document from its variants and outputs.
std::string Rules(const std::string& variants, const std::string& outputs) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<stringdictionary_xlst>" + variants + outputs +
         "</stringdictionary_xlst>";
}

// The arguments go into the XML unescaped, so an expression with a greater-than sign has to be
// passed with "&gt;". `extra` lands behind the expression and carries the optional <error_value>.
std::string Variant(const std::string& name, const std::string& type, const std::string& expression,
                    const std::string& extra = "") {
  return "<variant><name>" + name + "</name><expression xvt=\"" + type + "\">" + expression + "</expression>" +
         extra + "</variant>";
}

std::string Variants(const std::string& inner) { return "<variants>" + inner + "</variants>"; }

// `varAttributes` is pasted straight behind the tag name and therefore has to start with a space.
std::string Common(const std::string& key, const std::string& var, const std::string& varAttributes = "") {
  return "<item><key>" + key + "</key><varname_of_value" + varAttributes + ">" + var + "</varname_of_value></item>";
}

// `items` may hold further Sub items, which is how the tests build deeper nesting. Such an item is
// accepted only in an output of style "advance".
std::string Sub(const std::string& key, const std::string& items) {
  return "<item type=\"substrdict\"><key>" + key + "</key><sub_stringdictionary>" + items +
         "</sub_stringdictionary></item>";
}

// An empty `style` leaves the attribute out altogether, which selects the simple style; an
// attribute that is present but empty is tested separately with a document written by hand.
std::string Output(const std::string& id, const std::string& items, const std::string& style = "") {
  return "<output" + (style.empty() ? std::string() : " style=\"" + style + "\"") + "><id>" + id +
         "</id><stringdictionary>" + items + "</stringdictionary></output>";
}

std::string Outputs(const std::string& inner) { return "<outputs>" + inner + "</outputs>"; }

// All entries as "k=v" joined by "|".
std::wstring Entries(IStringDictionary* d) {
  std::wstring out;
  // The order is the dictionary's own, so the expected strings check the place of an entry as well
  // as its value. Nothing is escaped here: backslashes in an expected string come from the
  // transform.
  for (int32_t i = 0; i < d->GetCount(); ++i) out += (i ? L"|" : L"") + std::wstring(d->GetKey(i)) + L"=" + d->GetValue(i);
  return out;
}

// Gives every test a folder of its own, a transform object whose rule file lies in it, and an
// input dictionary that the test fills. Usual order in a test: Load, set input entries, Run.
class Xlst : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/xlst_test.XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
    // string and is the folder's path afterwards. If it fails, `folder` stays empty, and opendir
    // and rmdir in TearDown merely fail on the empty path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    ASSERT_EQ(CreateStringDictionaryXlst(xlst.Put()), S_OK);
    // A base path without extension; the object adds ".strdictxlst" itself and so arrives at the
    // file that Write creates.
    ASSERT_EQ(xlst->SetPath(platform::Utf8ToWide(folder + "/rules").c_str()), S_OK);
    CreateStringDictionary(input.Put());
  }
  void TearDown() override {
    if (DIR* d = opendir(folder.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // unlink does not remove directories, which is enough as long as the tests put nothing but
        // plain files here. The folder must be empty before rmdir can succeed.
        if (name != "." && name != "..") unlink((folder + "/" + name).c_str());
      }
      closedir(d);
    }
    rmdir(folder.c_str());
  }
  void Write(const std::string& document) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // whole document is on disk before Load reads it.
    std::ofstream(folder + "/rules.strdictxlst", std::ios::binary) << document;
  }
  // Overwrites the rule file and loads it into the same object, so a test can load several
  // documents in a row and see what one load leaves for the next.
  HRESULT Load(const std::string& document) {
    Write(document);
    return xlst->Load();
  }
  // The entries of output `id`, or "fail <code>".
  std::wstring Run(const wchar_t* id) {
    CQKPtr<IStringDictionary> out;
    const HRESULT hr = xlst->Transform(id, input.Get(), out.Put());
    // Printed as unsigned, because a failing HRESULT has its top bit set and would otherwise show
    // as a negative number.
    if (FAILED(hr)) return L"fail " + std::to_wstring(static_cast<uint32_t>(hr));
    return Entries(out.Get());
  }

  std::string folder;
  CQKPtr<IStringDictionaryXlst> xlst;
  CQKPtr<IStringDictionary> input;
};

// A variable that is neither a variant nor an input entry gives an empty value, not a failed
// transform.
TEST_F(Xlst, WithoutVariantsOutputsCopyTheInput) {
  ASSERT_EQ(Load(Rules("", Outputs(Output("plain", Common("k", "a") + Common("missing", "nothere"))))), S_OK);
  input->Set(L"a", L"value");
  EXPECT_EQ(Run(L"plain"), L"k=value|missing=");
}

// Variants are computed in order and see the results of those before them: with a=2 and b=3, total
// is 5, big is true since 5 is above 4, and label picks "large".
TEST_F(Xlst, VariantsComputeOverTheInput) {
  ASSERT_EQ(Load(Rules(Variants(Variant("total", "int64", "$a+$b", "<error_value>none</error_value>") +
                                Variant("plain", "int64", "$a+$b") +
                                Variant("big", "bool", "$total&gt;4") +
                                Variant("label", "string", "$big?large:small")),
                       Outputs(Output("simple", Common("k", "total") + Common("p", "plain") + Common("l", "label")) +
                               Output("adv", Common("k", "total"), "advance")))),
            S_OK);
  input->Set(L"a", L"2");
  input->Set(L"b", L"3");
  EXPECT_EQ(Run(L"simple"), L"k=5|p=5|l=large");
  // The advance style puts the kind of the value in brackets before the key; for plain text the
  // brackets are empty.
  EXPECT_EQ(Run(L"adv"), L"[]k=5");
  input->Remove(L"b");
  // The evaluation fails: the error value, or the empty text without one;
  // "big" then reads "none" as a number and fails too, so does "label".
  EXPECT_EQ(Run(L"simple"), L"k=none|p=|l=");
}

// With a=7, 0-7 is written with its minus sign and the comparison 7=7 as the word "true". The
// division by zero fails, so q takes its error value.
TEST_F(Xlst, NegativeAndBoolValuesAsText) {
  ASSERT_EQ(Load(Rules(Variants(Variant("n", "int64", "0-$a") + Variant("t", "bool", "$a=7") +
                                Variant("q", "int64", "$a/0", "<error_value>div</error_value>")),
                       Outputs(Output("o", Common("n", "n") + Common("t", "t") + Common("q", "q"))))),
            S_OK);
  input->Set(L"a", L"7");
  EXPECT_EQ(Run(L"o"), L"n=-7|t=true|q=div");
}

TEST_F(Xlst, NestedDictionaries) {
  ASSERT_EQ(Load(Rules("", Outputs(Output("o", Common("top", "v") + Sub("sub", Common("x", "v") + Sub("deep", Common("y", "w"))),
                                          "advance")))),
            S_OK);
  // The values carry the separators ";" and "=" on purpose. In the text of "deep" the value c=d
  // becomes c\=d. That text is then a value inside "sub", where the backslash and the equals sign
  // are escaped again, giving c\\\=d. The value of "top" is not nested and keeps its bare
  // semicolon.
  input->Set(L"v", L"a;b");
  input->Set(L"w", L"c=d");
  // The inner text is escaped once more where it is nested.
  EXPECT_EQ(Run(L"o"), L"[]top=a;b|[StringDictionary]sub=[]x=a\\;b;[StringDictionary]deep=[]y\\=c\\\\\\=d");
}

TEST_F(Xlst, EscapeModesOfVariableNames) {
  ASSERT_EQ(Load(Rules("", Outputs(Output("o", Common("e", "a\\=b", " escmode=\"escape0\"") +
                                                  Common("l", "a\\=b", " escmode=\"LITERAL\"") +
                                                  Common("n", "a\\=b"))))),
            S_OK);
  // Both spellings exist as entries, so the value tells which name was looked up. With escape0 the
  // name a\=b is unescaped to a=b; with LITERAL, or without the attribute, the backslash stays
  // part of the name.
  input->Set(L"a=b", L"unescaped");
  input->Set(L"a\\=b", L"literal");
  EXPECT_EQ(Run(L"o"), L"e=unescaped|l=literal|n=literal");
}

// The name x\;y is stored as x;y, which the output then names without escaping.
TEST_F(Xlst, VariantNamesCanBeEscaped) {
  ASSERT_EQ(Load(Rules(Variants("<variant><name escmode=\"escape0\">x\\;y</name>"
                                "<expression xvt=\"string\">v</expression></variant>"),
                       Outputs(Output("o", Common("k", "x;y"))))),
            S_OK);
  EXPECT_EQ(Run(L"o"), L"k=v");
}

// "FIRST" matches both ids; the output that stands first in the document answers, so the result
// has the key "k" and not "other". An unknown id leaves the out pointer null.
TEST_F(Xlst, OutputIdsFoldCase) {
  ASSERT_EQ(Load(Rules("", Outputs(Output("First", Common("k", "a")) + Output("first", Common("other", "a"))))), S_OK);
  input->Set(L"a", L"1");
  EXPECT_EQ(Run(L"FIRST"), L"k=1");
  IStringDictionary* out = nullptr;
  EXPECT_EQ(xlst->Transform(L"second", input.Get(), &out), E_UNEXPECTED);
  EXPECT_EQ(out, nullptr);
}

// The variant "a" hides the input entry "a", for the output as well as for the later variant,
// where "new" joined with "x" gives "newx". The variants' results must not be written back into
// the caller's dictionary.
TEST_F(Xlst, InputIsNotChangedAndVariantsShadowEntries) {
  ASSERT_EQ(Load(Rules(Variants(Variant("a", "string", "new") + Variant("b", "string", "$a[cat]x")),
                       Outputs(Output("o", Common("a", "a") + Common("b", "b"))))),
            S_OK);
  input->Set(L"a", L"old");
  EXPECT_EQ(Run(L"o"), L"a=new|b=newx");
  EXPECT_EQ(Entries(input.Get()), L"a=old");
}

// The third key is trimmed and folded to "k", so it meets the first one: its value 2 replaces 1,
// but the entry stays ahead of "j".
TEST_F(Xlst, RepeatedKeysKeepTheirFirstPlace) {
  ASSERT_EQ(Load(Rules("", Outputs(Output("o", Common("k", "a") + Common("j", "b") + Common(" K ", "b"))))), S_OK);
  input->Set(L"a", L"1");
  input->Set(L"b", L"2");
  EXPECT_EQ(Run(L"o"), L"k=2|j=2");
}

// The two failure codes are told apart: a missing element gives E_FAIL, an unknown word for style,
// item type or escmode gives E_UNEXPECTED. An unknown xvt does not follow this and gives E_FAIL,
// and expressions give either code, depending on how they are broken.
TEST_F(Xlst, LoadFailures) {
  // A well-formed outputs section, so that the variant cases have no second reason to fail.
  const std::string out = Outputs(Output("o", Common("k", "a")));
  struct Case {
    const char* what;
    std::string document;
    HRESULT hr;
  } cases[] = {
      {"wrong root", "<?xml version=\"1.0\"?><other/>", E_UNEXPECTED},
      {"no declaration", "<stringdictionary_xlst/>", E_FAIL},
      {"not xml", "<?xml version=\"1.0\"?><stringdictionary_xlst>", E_FAIL},
      {"variant without name", Rules(Variants("<variant><expression xvt=\"string\">x</expression></variant>"), out),
       E_FAIL},
      {"variant without expression", Rules(Variants("<variant><name>n</name></variant>"), out), E_FAIL},
      {"unknown xvt", Rules(Variants(Variant("n", "double", "1")), out), E_FAIL},
      {"missing xvt", Rules(Variants("<variant><name>n</name><expression>1</expression></variant>"), out), E_FAIL},
      {"bad escmode", Rules(Variants("<variant><name escmode=\"raw\">n</name><expression xvt=\"string\">1</expression></variant>"), out),
       E_UNEXPECTED},
      {"expression that fails to compile", Rules(Variants(Variant("n", "string", "(")), out), E_UNEXPECTED},
      {"expression with a stray bracket", Rules(Variants(Variant("n", "string", ")")), out), E_FAIL},
      {"output without id", Rules("", Outputs("<output><stringdictionary/></output>")), E_FAIL},
      {"unknown style", Rules("", Outputs(Output("o", "", "fancy"))), E_UNEXPECTED},
      {"output without description", Rules("", Outputs("<output><id>o</id></output>")), E_FAIL},
      {"unknown item type", Rules("", Outputs(Output("o", "<item type=\"list\"><key>k</key></item>"))),
       E_UNEXPECTED},
      {"substrdict in a simple output", Rules("", Outputs(Output("o", Sub("s", Common("k", "a"))))), E_UNEXPECTED},
      {"item without key", Rules("", Outputs(Output("o", "<item><varname_of_value>a</varname_of_value></item>"))),
       E_FAIL},
      {"item without variable", Rules("", Outputs(Output("o", "<item><key>k</key></item>"))), E_FAIL},
      {"substrdict without description",
       Rules("", Outputs(Output("o", "<item type=\"substrdict\"><key>k</key></item>", "advance"))), E_FAIL},
      {"bad escmode of a variable", Rules("", Outputs(Output("o", Common("k", "a", " escmode=\"x\"")))),
       E_UNEXPECTED},
  };
  // One object takes all documents in turn, so a failed load must not change the code of the next.
  // The label names the case in the test log.
  for (const Case& c : cases) EXPECT_EQ(Load(c.document), c.hr) << c.what;
}

// Elements, attributes and keyword values are matched without regard to case, and an empty style,
// type or escmode counts as if it were absent.
TEST_F(Xlst, KeywordsFoldCaseAndEmptyWordsAreDefaults) {
  ASSERT_EQ(Load("<?xml version=\"1.0\"?><StringDictionary_XLST><VARIANTS><Variant><NAME>n</NAME>"
                 "<Expression XVT=\"Int64\">1+1</Expression></Variant></VARIANTS><Outputs>"
                 "<Output style=\"\"><ID>o</ID><StringDictionary><Item type=\"\"><Key>k</Key>"
                 "<VarName_Of_Value escmode=\"\">n</VarName_Of_Value></Item></StringDictionary></Output>"
                 "<Output style=\"ADVANCE\"><ID>a</ID><StringDictionary><Item type=\"SubStrDict\"><Key>s</Key>"
                 "<Sub_StringDictionary><Item type=\"COMMON\"><Key>k</Key><varname_of_value>n</varname_of_value>"
                 "</Item></Sub_StringDictionary></Item></StringDictionary></Output></Outputs>"
                 "</StringDictionary_XLST>"),
            S_OK);
  EXPECT_EQ(Run(L"o"), L"k=2");
  EXPECT_EQ(Run(L"a"), L"[StringDictionary]s=[]k=2");
}

// Load takes over variants and outputs as it reads them and does not roll back. Here it stops at
// "bad", whose expression does not compile, before it gets to the outputs, so "o" is unknown.
TEST_F(Xlst, ALoadFailureKeepsWhatWasReadBefore) {
  ASSERT_EQ(Load(Rules(Variants(Variant("good", "string", "g") + Variant("bad", "int64", "#") +
                                Variant("later", "string", "l")),
                       Outputs(Output("o", Common("k", "good"))))),
            E_UNEXPECTED);
  // The outputs were never reached.
  EXPECT_EQ(Run(L"o"), L"fail " + std::to_wstring(static_cast<uint32_t>(E_UNEXPECTED)));

  // This time the variants are complete and the failure is in the second output, so "o" can
  // already be used together with its variant.
  ASSERT_EQ(Load(Rules(Variants(Variant("good", "string", "g")),
                       Outputs(Output("o", Common("k", "good")) + Output("p", "", "odd")))),
            E_UNEXPECTED);
  EXPECT_EQ(Run(L"o"), L"k=g");
}

// The second load drops output "one" although it succeeds without mentioning it. Output "two" runs
// with an empty value, since the input has no "a".
TEST_F(Xlst, LoadReplacesAndClearDrops) {
  ASSERT_EQ(Load(Rules("", Outputs(Output("one", Common("k", "a"))))), S_OK);
  ASSERT_EQ(Load(Rules("", Outputs(Output("two", Common("k", "a"))))), S_OK);
  EXPECT_NE(Run(L"one").find(L"fail"), std::wstring::npos);
  EXPECT_EQ(Run(L"two"), L"k=");
  // The rule file is still on disk at this point: Transform works from what is in memory and does
  // not read the file again.
  EXPECT_EQ(xlst->Clear(), S_OK);
  EXPECT_NE(Run(L"two").find(L"fail"), std::wstring::npos);
  // A missing file fails and leaves nothing loaded.
  unlink((folder + "/rules.strdictxlst").c_str());
  EXPECT_EQ(xlst->Load(), E_FAIL);
}

// The extension is appended to the base as it stands. Without a path, and again after a null one,
// the base is the host executable's path.
TEST_F(Xlst, PathIsTheBaseWithTheExtension) {
  CQKPtr<CStringDictionaryXlst> x = CreatePooled<CStringDictionaryXlst>();
  const std::wstring host = platform::HostExecutablePath();
  ASSERT_FALSE(host.empty());
  EXPECT_EQ(x->RulePath(), host + L".strdictxlst");
  x->SetPath(L"/some/base");
  EXPECT_EQ(x->RulePath(), L"/some/base.strdictxlst");
  x->SetPath(nullptr);
  EXPECT_EQ(x->RulePath(), host + L".strdictxlst");
}

// `levels` nested dictionaries plus the output's own description make levels + 1 in all. With
// kMaxDepth - 1 the document is therefore exactly at the bound, and one more level is refused.
TEST_F(Xlst, NestingOfDescriptionsIsBounded) {
  auto nested = [](size_t levels) {
    std::string items = Common("k", "a");
    for (size_t i = 0; i < levels; ++i) items = Sub("s", items);
    return Rules("", Outputs(Output("o", items, "advance")));
  };
  EXPECT_EQ(Load(nested(CStringDictionaryXlst::kMaxDepth - 1)), S_OK);
  EXPECT_EQ(Load(nested(CStringDictionaryXlst::kMaxDepth)), E_UNEXPECTED);
}

// The loops run up to and including the bound, which makes one element too many. All of them share
// one key or one name, so repeats count as well.
TEST_F(Xlst, CountsAreBounded) {
  std::string many;
  for (size_t i = 0; i <= CStringDictionaryXlst::kMaxItems; ++i) many += Common("k", "a");
  EXPECT_EQ(Load(Rules("", Outputs(Output("o", many)))), E_UNEXPECTED);
  std::string variants;
  for (size_t i = 0; i <= CStringDictionaryXlst::kMaxVariants; ++i) variants += Variant("v", "string", "x");
  EXPECT_EQ(Load(Rules(Variants(variants), "")), E_UNEXPECTED);
}

TEST_F(Xlst, OutputSizeIsBounded) {
  // Every copy counts, even into a key met before.
  const size_t copies = CStringDictionaryXlst::kMaxOutputChars / (size_t{1} << 20) + 1;
  std::string items;
  for (size_t i = 0; i < copies; ++i) items += Common("k", "big");
  ASSERT_EQ(Load(Rules("", Outputs(Output("o", items)))), S_OK);
  input->Set(L"big", std::wstring(size_t{1} << 20, L'x').c_str());
  IStringDictionary* out = nullptr;
  EXPECT_EQ(xlst->Transform(L"o", input.Get(), &out), E_OUTOFMEMORY);  // not an unknown output
  EXPECT_EQ(out, nullptr);
  // The same loaded rules work again with a short value: the count starts afresh with each
  // transform.
  input->Set(L"big", L"small");
  EXPECT_EQ(Run(L"o"), L"k=small");
}

// The error values are one character long, so a variant that had failed could not pass the size
// checks at the end.
TEST_F(Xlst, VariantTextIsBoundedPerVariant) {
  // Two variants may each read an entry of 9 Mi characters: the bound is
  // each one's own, not shared by the transform.
  const size_t nine = size_t{9} << 20;
  ASSERT_EQ(Load(Rules(Variants(Variant("a", "string", "$big", "<error_value>A</error_value>") +
                                Variant("b", "string", "$big", "<error_value>B</error_value>")),
                       Outputs(Output("o", Common("a", "a") + Common("b", "b"))))),
            S_OK);
  input->Set(L"big", std::wstring(nine, L'x').c_str());
  IStringDictionary* raw = nullptr;
  ASSERT_EQ(xlst->Transform(L"o", input.Get(), &raw), S_OK);
  CQKPtr<IStringDictionary> out = CQKPtr<IStringDictionary>::Adopt(raw);
  EXPECT_EQ(std::wstring(out->Get(L"a")).size(), nine);
  EXPECT_EQ(std::wstring(out->Get(L"b")).size(), nine);
}

// "big" has 2^16 characters and v0 copies it; v1 would have 2^17, and v11, the one the output asks
// for, 2^27. This is the one kind of evaluation failure tested here that the error value does not
// cover.
TEST_F(Xlst, AVariantThatRunsOutOfTextFailsTheTransform) {
  // Each variant doubles the one before, until one passes its bound: the
  // transform fails, no error value passes for the text.
  std::string variants = Variant("v0", "string", "$big");
  for (int i = 1; i < 12; ++i) {
    const std::string prev = "$v" + std::to_string(i - 1);
    variants += Variant("v" + std::to_string(i), "string", prev + "[cat]" + prev, "<error_value>over</error_value>");
  }
  ASSERT_EQ(Load(Rules(Variants(variants), Outputs(Output("o", Common("k", "v11"))))), S_OK);
  input->Set(L"big", std::wstring(size_t{1} << 16, L'x').c_str());
  IStringDictionary* out = nullptr;
  EXPECT_EQ(xlst->Transform(L"o", input.Get(), &out), E_OUTOFMEMORY);
  EXPECT_EQ(out, nullptr);
  // An expression that fails for other reasons still takes its error value.
  ASSERT_EQ(Load(Rules(Variants(Variant("v", "int64", "$a/0", "<error_value>-1</error_value>")),
                       Outputs(Output("o", Common("k", "v"))))),
            S_OK);
  EXPECT_EQ(Run(L"o"), L"k=-1");
}

TEST_F(Xlst, MadeByTheFactory) {
  CQKPtr<CTessory> t = CreatePooled<CTessory>();
  CQKPtr<IStringDictionaryXlst> made;
  ASSERT_EQ(t->CreateStringDictionaryXlst(made.Put()), S_OK);
  ASSERT_TRUE(made);
  void* q = nullptr;
  EXPECT_EQ(made->QueryInterface(QKIID{"IStringDictionaryXlst!QKIID"}, &q), S_OK);
  // Gives back the reference from the query, so that the counts below start from the single one
  // held by `made`.
  static_cast<IQKUnknown*>(q)->Release();
  EXPECT_EQ(made->QueryInterface(QKIID{"IStringDictionary!QKIID"}, &q), E_NOINTERFACE);
  EXPECT_EQ(made->AddRef(), 2u);
  EXPECT_EQ(made->Release(), 1u);
  // Nothing loaded: no output exists.
  IStringDictionary* out = nullptr;
  EXPECT_EQ(made->Transform(L"", input.Get(), &out), E_UNEXPECTED);
  // The null input is reported although nothing is loaded, so the arguments are checked before the
  // output is looked up.
  EXPECT_EQ(made->Transform(L"o", nullptr, &out), E_INVALIDARG);
}

}  // namespace
