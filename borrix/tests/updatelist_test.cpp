/*
 * Feeds product lists to ParseUpdateList as real files and checks both its answer and the fields
 * it fills. Entry and List build the XML text; Parse writes it into a fresh TempDir, runs the
 * parser and returns the answer together with the fields. The cases settle which entry and element
 * count, when a version or a lack of URLs means no update, which encodings are read and how
 * oversized input is limited.
 */
#include "borrix/updatelist.h"

#include <gtest/gtest.h>

#include <string>

#include "borrix/tests/testsupport.h"

namespace {

using borrixtest::TempDir;
using borrixtest::Wide;

// The arguments are pasted in without escaping, so rest can carry markup and a version can be an
// entity reference, as the doctype case needs.
std::string Entry(const std::string& id, const std::string& version, const std::string& rest) {
  return "<ZEPTRAProduction><ProductID>" + id + "</ProductID><Version>" + version + "</Version>" + rest +
         "</ZEPTRAProduction>";
}

const std::string kUrls = "<DownloadLists><URL>https://a/setup.exe</URL><URL>https://b/setup.exe</URL></DownloadLists>";

std::string List(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZEPTRAProductions>\n" + entries + "\n</ZEPTRAProductions>\n";
}

struct Parsed {
  bool newer;
  UpdateListFields fields;
};

// By default the installed product is P at version 1.0, so an entry counts as newer from anything
// above that.
Parsed Parse(const std::string& bytes, const wchar_t* product = L"P", const wchar_t* version = L"1.0") {
  TempDir dir;
  borrixtest::WriteFile(dir.File("list.xml"), bytes);
  Parsed p;
  // Preset so that a test can tell a field the parser cleared from one it never wrote: an entry
  // without FileName must give empty text, not this one.
  p.fields.fileName = L"untouched";
  p.newer = ParseUpdateList(Wide(dir.File("list.xml")), product, version, &p.fields);
  return p;
}

TEST(UpdateList, ReadsTheEntryOfTheProduct) {
  // The other product comes first and has the higher version, so picking an entry by position or
  // by version would show up as 9.9. The description's literal is split after \xa9 because the
  // following d is a hex digit and would be read as part of the escape.
  const Parsed p = Parse(List(Entry("Other", "9.9", kUrls) +
                              Entry("P", "1.1",
                                    "<Description>New \xc3\xa9" "dition</Description>" + kUrls +
                                        "<FileName>setup.exe</FileName><IsRun>true</IsRun><MustD>1</MustD>")));
  EXPECT_TRUE(p.newer);
  EXPECT_EQ((std::vector<std::wstring>{L"https://a/setup.exe", L"https://b/setup.exe"}), p.fields.downloadUrls);
  EXPECT_EQ(L"setup.exe", p.fields.fileName);
  EXPECT_EQ(L"New \u00e9dition", p.fields.description);
  EXPECT_EQ(L"1.1", p.fields.newVersion);
  // The two flags are written differently in the list, "true" and "1", and both must read as true.
  EXPECT_TRUE(p.fields.isRun);
  EXPECT_TRUE(p.fields.mustD);
}

TEST(UpdateList, MissingElementsGiveEmptyTextAndFalse) {
  const Parsed p = Parse(List(Entry("P", "2", "<DownloadLists><URL>https://a/x</URL></DownloadLists>")), L"P",
                         L"1");
  EXPECT_TRUE(p.newer);
  EXPECT_EQ(L"", p.fields.fileName);
  EXPECT_EQ(L"", p.fields.description);
  EXPECT_FALSE(p.fields.isRun);
  EXPECT_FALSE(p.fields.mustD);
}

TEST(UpdateList, FirstEntryAndFirstElementOfEachNameCount) {
  // The repeated Version of 5.0 and the later entry's 7.0 are both newer than 1.0, so only the
  // reported 1.1 shows that the first ones were used. Likewise two URLs are expected, where
  // merging the second DownloadLists would give three.
  const Parsed p = Parse(List(
      Entry("P", "1.1",
            "<Version>5.0</Version><FileName>first.exe</FileName><FileName>second.exe</FileName>" + kUrls +
                "<DownloadLists><URL>https://ignored/</URL></DownloadLists>") +
      Entry("P", "7.0", "<DownloadLists><URL>https://later/</URL></DownloadLists>")));
  EXPECT_TRUE(p.newer);
  EXPECT_EQ(L"1.1", p.fields.newVersion);
  EXPECT_EQ(L"first.exe", p.fields.fileName);
  EXPECT_EQ(2u, p.fields.downloadUrls.size());
}

TEST(UpdateList, NotNewerStillFillsTheFields) {
  const Parsed p = Parse(List(Entry("P", "1.0", kUrls + "<FileName>s.exe</FileName>")));
  EXPECT_FALSE(p.newer);
  EXPECT_EQ(2u, p.fields.downloadUrls.size());
  EXPECT_EQ(L"s.exe", p.fields.fileName);
  // newVersion stays empty when the entry isn't newer, although the other fields are filled, so
  // filled fields alone don't mean that there is an update.
  EXPECT_EQ(L"", p.fields.newVersion);
}

TEST(UpdateList, Table) {
  // A false result stands both for a readable list without an update and for one that can't be
  // read. Some rows work as pairs: the byte \xe9 is a letter in ISO-8859-1 but malformed on its
  // own in UTF-8. The binary row passes its length because its first byte is zero and would
  // otherwise end the text. In the doctype row the entity would expand to 9.0, so false shows that
  // it wasn't used.
  struct Case {
    const char* what;
    std::string bytes;
    bool newer;
  } cases[] = {
      {"newer", List(Entry("P", "1.1", kUrls)), true},
      {"equal", List(Entry("P", "1.0", kUrls)), false},
      {"older", List(Entry("P", "0.9.9", kUrls)), false},
      {"newer segment", List(Entry("P", "1.0.1", kUrls)), true},
      {"fewer parts, higher number", List(Entry("P", "2", kUrls)), true},
      {"no version", "<ZEPTRAProductions><ZEPTRAProduction><ProductID>P</ProductID>" + kUrls +
                         "</ZEPTRAProduction></ZEPTRAProductions>", false},
      {"no URL", List(Entry("P", "9.0", "<DownloadLists></DownloadLists>")), false},
      {"no download lists", List(Entry("P", "9.0", "<URL>https://a/x</URL>")), false},
      {"product id case", List(Entry("p", "9.0", kUrls)), false},
      {"product missing", List(Entry("Q", "9.0", kUrls)), false},
      {"no entries", List(""), false},
      {"other root", "<Products>" + Entry("P", "9.0", kUrls) + "</Products>", false},
      {"root not on top", "<wrap><ZEPTRAProductions>" + Entry("P", "9.0", kUrls) + "</ZEPTRAProductions></wrap>",
       false},
      {"entry name case", "<ZEPTRAProductions><zeptraproduction><ProductID>P</ProductID><Version>9</Version>" +
                              kUrls + "</zeptraproduction></ZEPTRAProductions>", false},
      {"not xml", "<html><body>502 Bad Gateway", false},
      {"empty file", "", false},
      {"binary", std::string("\x00\x01\x02\xff", 4), false},
      {"doctype", "<!DOCTYPE ZEPTRAProductions [<!ENTITY v \"9.0\">]>" + List(Entry("P", "&v;", kUrls)), false},
      {"utf16le", std::string(), true},  // filled below
      {"latin1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><ZEPTRAProductions>" +
                     Entry("P", "1.1", "<Description>\xe9</Description>" + kUrls) + "</ZEPTRAProductions>", true},
      {"bad utf8", List(Entry("P", "1.1", "<Description>\xe9</Description>" + kUrls)), false},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"X-ZEPTRA\"?><ZEPTRAProductions>" +
                               Entry("P", "1.1", kUrls) + "</ZEPTRAProductions>", false},
      {"truncated", List(Entry("P", "1.1", kUrls)).substr(0, 120), false},
  };
  // The same valid list in UTF-16LE with its byte-order mark.
  const std::string utf8 = "<ZEPTRAProductions>" + Entry("P", "1.1", kUrls) + "</ZEPTRAProductions>";
  std::string utf16 = "\xFF\xFE";
  // An ASCII character in UTF-16LE is its own byte followed by a zero, so '<' becomes 3C 00. This
  // holds only while the list is plain ASCII.
  for (char c : utf8) {
    utf16 += c;
    utf16 += '\0';
  }
  // The index counts the rows from 0, so a row added or removed above the utf16le one must be
  // matched here.
  cases[18].bytes = utf16;
  for (const auto& c : cases) EXPECT_EQ(c.newer, Parse(c.bytes).newer) << c.what;
}

TEST(UpdateList, HostileSizesAreBounded) {
  // Many URLs: the first kMaxDownloadUrls are kept.
  std::string urls = "<DownloadLists>";
  for (int i = 0; i < 1000; ++i) urls += "<URL>https://m" + std::to_string(i) + "/x</URL>";
  urls += "</DownloadLists>";
  Parsed p = Parse(List(Entry("P", "1.1", urls)));
  EXPECT_TRUE(p.newer);
  // Stops the test on a mismatch, since the next line reads element 0.
  ASSERT_EQ(kMaxDownloadUrls, p.fields.downloadUrls.size());
  EXPECT_EQ(L"https://m0/x", p.fields.downloadUrls[0]);

  // An over-long URL is left out; with nothing else there is no update.
  const std::string longUrl = "<URL>https://a/" + std::string(kMaxUrlLength, 'x') + "</URL>";
  // The 10 characters before the filler put this URL 10 over kMaxUrlLength. The short one after it
  // must survive, so an over-long URL is skipped without ending the list.
  p = Parse(List(Entry("P", "1.1", "<DownloadLists>" + longUrl + "<URL>https://b/</URL></DownloadLists>")));
  EXPECT_TRUE(p.newer);
  EXPECT_EQ((std::vector<std::wstring>{L"https://b/"}), p.fields.downloadUrls);
  EXPECT_FALSE(Parse(List(Entry("P", "1.1", "<DownloadLists>" + longUrl + "</DownloadLists>"))).newer);

  // Many entries before the product's.
  std::string entries;
  for (int i = 0; i < 20000; ++i) entries += Entry("Q" + std::to_string(i), "9", "");
  // The 20000 entries before it must not keep the product's own entry from being found.
  EXPECT_TRUE(Parse(List(entries + Entry("P", "1.1", kUrls))).newer);

  // Nesting deeper than the parser allows.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<d>";
  for (int i = 0; i < 5000; ++i) deep += "</d>";
  // The product's entry is complete and comes first, yet the list is refused as a whole when a
  // later part can't be parsed.
  EXPECT_FALSE(Parse(List(Entry("P", "1.1", kUrls) + deep)).newer);

  // A huge version text.
  EXPECT_TRUE(Parse(List(Entry("P", "1." + std::string(100000, '9'), kUrls))).newer);
}

TEST(UpdateList, MissingFileIsNoUpdate) {
  UpdateListFields f;
  // A file that can't be opened gives the same plain false as a list without an update.
  EXPECT_FALSE(ParseUpdateList(L"/nonexistent/folder/P.xml", L"P", L"1.0", &f));
}

}  // namespace
