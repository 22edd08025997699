/*
 * Saves elements to real files and loads them back, checking the result byte by byte. The fixture
 * makes a fresh folder before a test body runs and empties it afterwards. Put and Read move raw
 * bytes past the element code, so a test can plant an input or inspect an output exactly as it
 * lies on disk. Narrow paths serve the system calls and wide ones the element's own methods.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tessory/tests/xmltestutil.h"
#include "tessory/xmltext.h"

namespace {

using xmltest::Dump;
using xmltest::NewElement;

// A folder of its own for each test, removed with everything in it.
class XmlFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp overwrites the X characters in place, so the pattern must be a writable string and
    // the folder name is read from it after the call. An unset or empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/xmlfile_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    // Names() returns a finished list, so nothing is unlinked while the directory is still being
    // read. The folder must be empty before rmdir can remove it.
    for (const std::string& name : Names()) unlink((folder + "/" + name).c_str());
    rmdir(folder.c_str());
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
      while (dirent* e = readdir(d)) {
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
      }
      closedir(d);
    }
    return names;
  }
  std::string Path(const char* name) const { return folder + "/" + name; }
  std::wstring WPath(const char* name) const { return platform::Utf8ToWide(Path(name)); }
  void Put(const char* name, const std::string& bytes) const {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller loads it.
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Read(const char* name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string folder;
};

TEST_F(XmlFile, SavesUtf16WithMarkAndDeclaration) {
  CQKPtr<IXmlElementX> e = NewElement();
  ASSERT_EQ(xmltest::LoadUtf8(e.Get(), "<r k='1'><c/>t</r>"), S_OK);
  ASSERT_EQ(e->SaveToFile(WPath("a.xml").c_str(), true), S_OK);
  EXPECT_EQ(Read("a.xml"),
            xmltest::Utf16LEDocument(L"<?xml version=\"1.0\" encoding=\"unicode\" ?>\r\n"
                                     L"<r k=\"1\">\r\n\t<c/>t\r\n</r>"));
  ASSERT_EQ(e->SaveToFile(WPath("b.xml").c_str(), false), S_OK);
  EXPECT_EQ(Read("b.xml"), xmltest::Utf16LEDocument(L"<r k=\"1\">\r\n\t<c/>t\r\n</r>"));

  CQKPtr<IXmlElementX> back = NewElement();
  EXPECT_EQ(back->LoadFromFile(WPath("a.xml").c_str(), true), S_OK);
  // The line break written before </r> is read back as one trailing blank, so the text "t" returns
  // as "t ".
  EXPECT_EQ(Dump(back.Get()), L"r[k='1']{'t '}(c[]{''})");
  EXPECT_EQ(back->LoadFromFile(WPath("b.xml").c_str(), true), E_FAIL);
  EXPECT_EQ(back->LoadFromFile(WPath("b.xml").c_str(), false), S_OK);
}

TEST_F(XmlFile, EveryEncodingFromFile) {
  const std::wstring doc = L"<a x='\u00e9'>\U0001F600 y</a>";
  std::string be;
  for (char16_t u : platform::WideToUtf16(doc)) {
    // High byte first: the unit 0xD83D becomes D8 3D.
    be.push_back(static_cast<char>(u >> 8));
    be.push_back(static_cast<char>(u & 0xFF));
  }
  Put("utf8", platform::WideToUtf8(doc));
  Put("utf8bom", "\xEF\xBB\xBF" + platform::WideToUtf8(doc));
  Put("utf16le", xmltest::Utf16LEDocument(doc));
  Put("utf16be", std::string("\xFE\xFF", 2) + be);
  for (const char* name : {"utf8", "utf8bom", "utf16le", "utf16be"}) {
    CQKPtr<IXmlElementX> e = NewElement();
    EXPECT_EQ(e->LoadFromFile(WPath(name).c_str(), false), S_OK) << name;
    EXPECT_EQ(Dump(e.Get()), L"a[x='\u00e9']{'\U0001F600 y'}") << name;
  }
}

TEST_F(XmlFile, FailedSaveLeavesTheOldFile) {
  Put("keep.xml", "old content");
  CQKPtr<IXmlElementX> e = NewElement();
  e->SetName(L"r");
  e->AppendChild(NewElement().Get());  // unnamed: cannot be written
  // The child fails after the new file has been opened and its mark written, so this covers a
  // failure halfway through a save.
  EXPECT_EQ(e->SaveToFile(WPath("keep.xml").c_str(), true), E_FAIL);
  EXPECT_EQ(Read("keep.xml"), "old content");
  EXPECT_EQ(Names(), std::vector<std::string>{"keep.xml"});  // no temporary left behind

  e->RemoveChild(0);
  chmod(Path("keep.xml").c_str(), 0640);
  EXPECT_EQ(e->SaveToFile(WPath("keep.xml").c_str(), false), S_OK);
  EXPECT_EQ(Read("keep.xml"), xmltest::Utf16LEDocument(L"<r/>"));
  EXPECT_EQ(Names(), std::vector<std::string>{"keep.xml"});
  struct stat st {};
  ASSERT_EQ(stat(Path("keep.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replacement keeps the permissions
}

TEST_F(XmlFile, UnreachablePaths) {
  CQKPtr<IXmlElementX> e = NewElement();
  e->SetName(L"r");
  EXPECT_EQ(e->SaveToFile(WPath("missing/x.xml").c_str(), false), E_FAIL);
  EXPECT_EQ(e->SaveToFile(nullptr, false), E_INVALIDARG);
  EXPECT_EQ(e->LoadFromFile(WPath("nothing.xml").c_str(), false), E_FAIL);
  // The name "r" set above is gone, which shows that a load clears the element before it tries the
  // path.
  EXPECT_EQ(Dump(e.Get()), L"[]{''}");  // cleared even so
  EXPECT_EQ(e->LoadFromFile(platform::Utf8ToWide(folder).c_str(), false), E_FAIL);  // a folder
  EXPECT_EQ(e->LoadFromFile(nullptr, false), E_INVALIDARG);
}

TEST_F(XmlFile, SizeIsCapped) {
  std::string doc = "<a>";
  // The tags take 3 + 4 = 7 bytes, so the file is exactly as long as the cap; the blank inserted
  // later makes it one byte too long.
  doc.append(xmltext::kMaxDocumentBytes - 7, ' ');
  doc += "</a>";
  Put("max.xml", doc);
  CQKPtr<IXmlElementX> e = NewElement();
  EXPECT_EQ(e->LoadFromFile(WPath("max.xml").c_str(), false), S_OK);
  doc.insert(3, " ");
  Put("over.xml", doc);
  EXPECT_EQ(e->LoadFromFile(WPath("over.xml").c_str(), false), E_FAIL);
}

TEST_F(XmlFile, AFifoIsNotWaitedFor) {
  // Opening a FIFO for reading normally blocks until a writer appears. None does here, so a
  // blocking open would hang the test.
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  CQKPtr<IXmlElementX> e = NewElement();
  EXPECT_EQ(e->LoadFromFile(WPath("fifo").c_str(), false), E_FAIL);
}

}  // namespace
