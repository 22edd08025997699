// Loading parameter files made here (XML enciphered with the build's key)
// through CStravonParameters, which binds the real utility module from the
// bin folder.
#include "stravon/core/stravonparameters.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32/text.h"
#include "shared/pooled.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/core/kernparametertable.h"
#include "stravon/core/parameterfile.h"
#include "stravon/core/testing/kernparameters_testing.h"
#include "stravon/core/tests/kernparameterdefaults.h"

namespace {

// The loader requires this declaration; a complete document without it is among the refused cases
// further down.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

// The text goes in without escaping, which lets a test pass a character reference such as "&#32;"
// through to the XML parser.
std::string Element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + text + "</" + name + ">";
}

// A document with both groups; `rootFirst` goes before "adv_params",
// `rootLater` between the groups.
std::string Doc(const std::string& rootFirst, const std::string& adv = "", const std::string& rootLater = "",
                const std::string& debug = "") {
  // Both group elements are written even when empty, since the loader fails when either is
  // missing. Tests of that failure build their documents by hand.
  return kDeclaration + std::string("<KernParameters>") + rootFirst + Element("adv_params", adv) + rootLater +
         Element("debug_params", debug) + "</KernParameters>";
}

// Every value of the block, for comparing whole blocks.
std::vector<int64_t> Snapshot() {
  // Values come out in table order, so two snapshots can be compared index by index. int64_t holds
  // a negative Int32 and an address such as 0xFFFFFFFF without either changing its value.
  size_t count = 0;
  const KernParamEntry* e = KernParamEntries(&count);
  std::vector<int64_t> values;
  for (size_t i = 0; i < count; ++i) {
    // member() returns an untyped pointer into the given block, so an entry's kind must match the
    // real type of its field or the casts below read it wrongly.
    void* m = e[i].member(g_kernParameters);
    switch (e[i].kind) {
      case KernParamKind::Int32:
        values.push_back(static_cast<KernInt*>(m)->Get());
        break;
      case KernParamKind::Flag:
        values.push_back(static_cast<KernFlag*>(m)->Get());
        break;
      case KernParamKind::Address:
        values.push_back(static_cast<KernAddress*>(m)->Get());
        break;
    }
  }
  return values;
}

// Resets the live block as a side effect, so call it before loading anything whose values matter.
std::vector<int64_t> Defaults() {
  ResetKernParametersForTest();
  return Snapshot();
}

// Gives a test a loader, a folder for its files and a parameter block at its defaults. The block
// is a global shared by all tests, so it is reset both before and after a test to keep loaded
// values from leaking into the next one. A test that loads several documents in a row has to reset
// in between if it expects defaults.
class StravonParametersTest : public ::testing::Test {
 protected:
  StravonParametersTest() {
    char pattern[] = "/tmp/zep_kernparams_XXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(nullptr, made);
    m_dir = made ? made : "/tmp";
    ResetKernParametersForTest();
  }
  ~StravonParametersTest() override {
    ResetKernParametersForTest();
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }

  // Writes the bytes unchanged, which lets a test supply a damaged file. The counter gives a new
  // name on each call, so earlier files of the same test stay intact.
  std::wstring WriteRaw(const std::vector<uint8_t>& bytes) {
    const std::string path = m_dir + "/p" + std::to_string(m_files++) + ".dat";
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(nullptr, f);
    if (f) {
      if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return platform::Utf8ToWide(path);
  }
  // Takes the normal route of padding and enciphering with the build's key; use WriteRaw for
  // content that must not be valid.
  std::wstring Write(const std::string& document) {
    return WriteRaw(EncipherParameterText(document, ParameterFileKey()));
  }
  HRESULT Load(const std::wstring& path) { return m_loader->Load(path.c_str()); }
  HRESULT LoadDoc(const std::string& document) { return Load(Write(document)); }

  CQKPtr<CStravonParameters> m_loader = CreatePooled<CStravonParameters>();
  std::string m_dir;
  int m_files = 0;
};

TEST_F(StravonParametersTest, AnswersItsInterfaces) {
  CQKPtr<IKernParameters> params;
  EXPECT_EQ(S_OK, m_loader->QueryInterface(IKernParameters::Iid(), params.PutVoid()));
  CQKPtr<IQKUnknown> unknown;
  EXPECT_EQ(S_OK, m_loader->QueryInterface(IQKUnknown::Iid(), unknown.PutVoid()));
  void* other = nullptr;
  EXPECT_EQ(E_NOINTERFACE, m_loader->QueryInterface(QKIID{"ITessory!QKIID"}, &other));
  EXPECT_EQ(nullptr, other);
}

TEST_F(StravonParametersTest, EveryKeyIsRead) {
  // A document naming every key with a value other than its default.
  size_t count = 0;
  // Walks the same table that Snapshot uses, so a key added to the table is covered without a
  // change here, and the expected values line up with the snapshot by index.
  const KernParamEntry* e = KernParamEntries(&count);
  // A fresh block supplies the defaults, so the expected values do not depend on the state of the
  // global one.
  KernParameterBlock defaults;
  std::string groups[3];
  std::string later;
  std::vector<int64_t> expected;
  for (size_t i = 0; i < count; ++i) {
    const std::string name = platform::WideToUtf8(e[i].element);
    std::string text;
    void* m = e[i].member(defaults);
    switch (e[i].kind) {
      case KernParamKind::Int32:
        // The index makes neighbouring values differ, so two swapped keys are likely to show:
        // entry 3 with default 50 expects 64.
        expected.push_back(static_cast<KernInt*>(m)->Get() + 11 + static_cast<int64_t>(i));
        // This count is limited to 0 to 8 on loading, so default plus offset could come back
        // changed; 5 lies inside the range.
        if (name == "FilterIpCount") expected.back() = 5;
        text = std::to_string(expected.back());
        break;
      case KernParamKind::Flag:
        expected.push_back(!static_cast<KernFlag*>(m)->Get());
        text = expected.back() ? "true" : "false";
        break;
      case KernParamKind::Address:
        expected.push_back(0x0A000000 + static_cast<int64_t>(i));
        text = "10.0.0." + std::to_string(i);
        break;
    }
    // Root keys past index 15 go between the two groups, so root elements on both sides of
    // adv_params are exercised. The others are collected by the number of their group, which must
    // be 0 for root, 1 for adv_params and 2 for debug_params to match the Doc call below.
    if (e[i].group == KernParamGroup::Root && i > 15)
      later += Element(name, text);
    else
      groups[static_cast<int>(e[i].group)] += Element(name, text);
  }
  ASSERT_EQ(S_OK, LoadDoc(Doc(groups[0], groups[1], later, groups[2])));
  EXPECT_EQ(expected, Snapshot());
}

TEST_F(StravonParametersTest, ValueSyntax) {
  const struct {
    const char* text;
    bool changes;
    int32_t value;
  } intCases[] = {
      {"5", true, 5},
      {"-1", true, -1},
      {"+7", true, 7},
      {"-2147483648", true, INT32_MIN},
      {"2147483647", true, INT32_MAX},
      {"&#32;5", false, 0},  // a leading space (plain blanks are dropped by the parser)
      {"5ms", false, 0},
      {"2147483648", false, 0},
      {"", false, 0},
      {"yes", false, 0},
      {"5&#32;6", false, 0},
  };
  for (const auto& c : intCases) {
    // Without the reset, a refused text would show the value of the previous case instead of the
    // default.
    ResetKernParametersForTest();
    // A value that cannot be read does not fail the load; the field keeps its default of 300000
    // and the result is still S_OK.
    EXPECT_EQ(S_OK, LoadDoc(Doc(Element("ExpiredSpan_MediaHeader", c.text)))) << c.text;
    EXPECT_EQ(c.changes ? c.value : 300000, g_kernParameters.ExpiredSpan_MediaHeader) << c.text;
  }
  const struct {
    const char* text;
    bool changes;
    bool value;
  } flagCases[] = {
      {"false", true, false}, {"FALSE", true, false}, {"fAlSe", true, false}, {"True", true, true},
      {"1", false, false},    {"0", false, false},    {"yes", false, false},  {"", false, false},
  };
  for (const auto& c : flagCases) {
    // Two flags: one that starts true, one that starts false.
    ResetKernParametersForTest();
    // Refused text must leave both flags as they were. With a single flag, a parser that turned
    // bad text into that flag's default would pass.
    EXPECT_EQ(S_OK, LoadDoc(Doc(Element("Enable_SuperSuply_Flag", c.text), "", "",
                                Element("MediaServerDenyAfterNAT", c.text))))
        << c.text;
    EXPECT_EQ(c.changes ? c.value : true, g_kernParameters.Enable_SuperSuply_Flag) << c.text;
    EXPECT_EQ(c.changes ? c.value : false, g_kernParameters.debug_params.MediaServerDenyAfterNAT) << c.text;
  }
}

TEST_F(StravonParametersTest, ElementNamesIgnoreLetterCaseAndFirstOneCounts) {
  // The same key appears twice in different letter case, and the earlier 1234 must win over 999.
  // The group names and the keys inside them vary in case too, and the root element has another
  // name than in Doc, which the loader accepts.
  const std::string doc = std::string(kDeclaration) + "<r>" + Element("expiredspan_mediaheader", "1234") +
                          Element("ExpiredSpan_MediaHeader", "999") + Element("ADV_PARAMS", Element("wmvstream_min_total_packagecount", "77")) +
                          Element("Debug_Params", Element("ACCEPTCOMMUNICATION", "false")) + "</r>";
  ASSERT_EQ(S_OK, LoadDoc(doc));
  EXPECT_EQ(1234, g_kernParameters.ExpiredSpan_MediaHeader);
  EXPECT_EQ(77, g_kernParameters.adv_params.WmvStream_Min_Total_PackageCount);
  EXPECT_FALSE(g_kernParameters.debug_params.AcceptCommunication);
}

TEST_F(StravonParametersTest, GroupedKeysAreReadOnlyInsideTheirGroup) {
  // The two keys are placed in each other's home: a group key at the root and a root key inside
  // adv_params. Both are ignored without failing the load, so 50 and 300000 are the defaults.
  ASSERT_EQ(S_OK, LoadDoc(Doc(Element("WmvStream_Min_Total_PackageCount", "77"), Element("ExpiredSpan_MediaHeader", "5"),
                              "", "")));
  EXPECT_EQ(50, g_kernParameters.adv_params.WmvStream_Min_Total_PackageCount);
  EXPECT_EQ(300000, g_kernParameters.ExpiredSpan_MediaHeader);
}

TEST_F(StravonParametersTest, MissingAdvParamsAppliesTheFirstKeysOnly) {
  // The load stops where adv_params is needed. The two keys read before that point are applied,
  // while Communication_SnabTimeout and the debug group keep their defaults although the document
  // contains them. E_FAIL therefore does not mean that the block is unchanged.
  const std::string doc = std::string(kDeclaration) + "<r>" + Element("ExpiredSpan_MediaHeader", "1") +
                          Element("MoreTask_Using_OutComm_Flag", "false") +
                          Element("Communication_SnabTimeout", "2") +
                          Element("debug_params", Element("CreateCommunication", "false")) + "</r>";
  EXPECT_EQ(E_FAIL, LoadDoc(doc));
  EXPECT_EQ(1, g_kernParameters.ExpiredSpan_MediaHeader);
  EXPECT_FALSE(g_kernParameters.MoreTask_Using_OutComm_Flag);
  EXPECT_EQ(150000, g_kernParameters.Communication_SnabTimeout);
  EXPECT_TRUE(g_kernParameters.debug_params.CreateCommunication);
}

TEST_F(StravonParametersTest, MissingDebugParamsKeepsTheValuesBeforeIt) {
  // Here the load gets further: root keys on both sides of adv_params and the group itself are
  // applied before the missing debug_params stops it. FilterIp0 sits at the root, so it must not
  // be taken for the debug key of that name.
  const std::string doc = std::string(kDeclaration) + "<r>" + Element("ExpiredSpan_MediaHeader", "1") +
                          Element("adv_params", Element("LocalPlayerServer_Delay_Played", "3")) +
                          Element("EntryServerLimit_TotalServerPercent_High", "4") + Element("FilterIp0", "1.2.3.4") +
                          "</r>";
  const std::vector<int64_t> before = Snapshot();
  EXPECT_EQ(E_FAIL, LoadDoc(doc));
  EXPECT_EQ(1, g_kernParameters.ExpiredSpan_MediaHeader);
  EXPECT_EQ(3, g_kernParameters.adv_params.LocalPlayerServer_Delay_Played);
  EXPECT_EQ(4, g_kernParameters.EntryServerLimit_TotalServerPercent_High);
  EXPECT_EQ(0u, g_kernParameters.debug_params.FilterIp[0]);
  const std::vector<int64_t> after = Snapshot();
  // Index 81 is where the debug_params entries begin in the table. Adding or removing a key ahead
  // of them moves that start, and this number has to follow.
  EXPECT_TRUE(std::equal(before.begin() + 81, before.end(), after.begin() + 81));  // the whole group kept
}

TEST_F(StravonParametersTest, FilterIpList) {
  // The count of 12 exceeds the 8 slots and must come back as 8. Entries 2, 4, 5 and 6 are absent
  // and entry 3 is unreadable.
  const std::string debug = Element("FilterIpCount", "12") + Element("FilterIp0", "192.168.0.10") +
                            Element("FilterIp1", "10.0.0.1") + Element("FilterIp3", "not-an-address") +
                            Element("FilterIp7", "255.255.255.254");
  ASSERT_EQ(S_OK, LoadDoc(Doc("", "", "", debug)));
  EXPECT_EQ(8, g_kernParameters.debug_params.FilterIpCount);
  EXPECT_EQ(8u, g_kernParameters.debug_params.FilterIpInUse());
  // Unlike numbers and flags, an address that is missing or unreadable does not keep its earlier
  // value but becomes 0xFFFFFFFF. The last entry, 0xFFFFFFFE, is one below that marker and must
  // pass as a real address.
  const uint32_t expected[8] = {0xC0A8000Au, 0x0A000001u, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(expected[i], g_kernParameters.debug_params.FilterIp[i]) << i;

  // This load follows the first without a reset, so the 0 must come from limiting -3 and not from
  // a default.
  ASSERT_EQ(S_OK, LoadDoc(Doc("", "", "", Element("FilterIpCount", "-3"))));
  EXPECT_EQ(0, g_kernParameters.debug_params.FilterIpCount);
}

TEST_F(StravonParametersTest, Utf16Document) {
  const std::string doc = Doc(Element("ExpiredSpan_MediaHeader", "4321"));
  // FF FE is the little-endian byte order mark, and it has to prevail over the "utf-8" still named
  // in the declaration. The text is full of zero bytes, so the steps must go by its length. Its
  // last character ends in such a byte, which is where stripping the padding stops.
  std::string utf16 = "\xFF\xFE" + platform::WideToUtf16LE(platform::Utf8ToWide(doc));
  ASSERT_EQ(S_OK, LoadDoc(utf16));
  EXPECT_EQ(4321, g_kernParameters.ExpiredSpan_MediaHeader);
}

TEST_F(StravonParametersTest, BadFilesFailAndChangeNothing) {
  const std::string good = Doc(Element("ExpiredSpan_MediaHeader", "1"));
  std::vector<uint8_t> wrongKey(24, 0x11);
  // The long comment is legal XML after the root element, so the size is what gets this file
  // refused.
  std::vector<uint8_t> oversized = EncipherParameterText(
      Doc(Element("ExpiredSpan_MediaHeader", "1")) + "<!--" + std::string(kMaxParameterFileSize, 'x') + "-->",
      ParameterFileKey());
  std::vector<uint8_t> truncated = EncipherParameterText(good, ParameterFileKey());
  // Three bytes fewer leaves a length that is not a multiple of 8, so deciphering refuses it.
  truncated.resize(truncated.size() - 3);
  std::vector<uint8_t> cut = EncipherParameterText(good, ParameterFileKey());
  // Dropping one whole block keeps the length valid but loses the end of the closing tag, so this
  // case gets past deciphering and fails as XML.
  cut.resize(cut.size() - 8);

  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty file", {}},
      {"12 bytes", std::vector<uint8_t>(12, 0x42)},
      {"not whole blocks", truncated},
      {"document cut short", cut},
      {"only padding", EncipherParameterText("00000000", ParameterFileKey())},
      {"wrong key", EncipherParameterText(good, wrongKey.data())},
      {"plain text", std::vector<uint8_t>(good.begin(), good.end() - (good.size() % 8))},
      {"no declaration", EncipherParameterText("<r><ExpiredSpan_MediaHeader>1</ExpiredSpan_MediaHeader>"
                                               "<adv_params/><debug_params/></r>",
                                               ParameterFileKey())},
      {"not a document", EncipherParameterText(std::string(kDeclaration) + "<r><a></r>", ParameterFileKey())},
      {"over 1 MiB", oversized},
  };
  // Also puts the global block back to its defaults, the state that each failed load below is
  // compared with.
  const std::vector<int64_t> defaults = Defaults();
  for (const auto& c : cases) {
    EXPECT_EQ(E_FAIL, Load(WriteRaw(c.bytes))) << c.what;
    EXPECT_EQ(defaults, Snapshot()) << c.what;
  }
  // The undamaged document loads by the same route, which shows that the failures above come from
  // the changes made to the files.
  EXPECT_EQ(S_OK, Load(WriteRaw(EncipherParameterText(good, ParameterFileKey()))));
  EXPECT_EQ(1, g_kernParameters.ExpiredSpan_MediaHeader);
}

TEST_F(StravonParametersTest, MissingPathsFail) {
  // Null, empty, missing and folder paths share one result, so a caller cannot tell them apart by
  // it.
  EXPECT_EQ(E_FAIL, m_loader->Load(nullptr));
  EXPECT_EQ(E_FAIL, m_loader->Load(L""));
  EXPECT_EQ(E_FAIL, Load(platform::Utf8ToWide(m_dir + "/none.dat")));
  EXPECT_EQ(E_FAIL, Load(platform::Utf8ToWide(m_dir)));
}

TEST_F(StravonParametersTest, NoFileLeavesTheDefaults) {
  // Loads that find no file leave the values in force at their built-in
  // defaults, as the table of keys gives them.
  EXPECT_EQ(E_FAIL, Load(platform::Utf8ToWide(m_dir + "/none.dat")));
  EXPECT_EQ(E_FAIL, m_loader->Load(nullptr));
  size_t count = 0;
  const KernParamEntry* e = KernParamEntries(&count);
  // The loop indexes both tables by one counter, so a difference in length has to end the test
  // here.
  ASSERT_EQ(std::size(kernparamtest::kKernParamDefaults), count);
  const std::vector<int64_t> values = Snapshot();
  for (size_t i = 0; i < count; ++i) {
    const auto& d = kernparamtest::kKernParamDefaults[i];
    // Comparing the keys as well ties both tables to the same order; a reordered table fails by
    // name instead of as puzzling value differences.
    EXPECT_STREQ(d.key, e[i].key);
    EXPECT_EQ(d.value, values[i]) << d.key;
  }
}

}  // namespace
