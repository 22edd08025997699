/*
 * Checks, without opening a window, the steps between an address and the HTML to be drawn: finding
 * a local path, reading a file under a size cap, cleaning and escaping text, replacing an
 * element's text and choosing picture names. Most tests run a table of inputs against exact
 * results, where an empty string usually means refused. LoadPage is tested on its own for the
 * kind, HTML and folder it reports. Tests that need files put them in a TempFolder, which deletes
 * them at the end of the test.
 */
#include "zeptractrl/ctrl/htmlbrowserpage.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "zeptractrl/ctrl/htmlbrowsercontainer.h"

using namespace htmlbrowser;

namespace {

// Owns a scratch folder for one test. If it cannot be made the path stays empty, which tests must
// check first, and the destructor then removes nothing. The path ends in a slash, so names are
// simply appended.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/zephtmlpage.XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made) m_path = std::string(made) + "/";
  }
  ~TempFolder() {
    if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
  }
  const std::string& Path() const { return m_path; }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = m_path + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return path;
  }

 private:
  std::string m_path;
};

TEST(HtmlBrowserPage, AddressesNameLocalFilesOrNothing) {
  struct Case {
    const wchar_t* address;
    const char* path;
    bool web;
  };
  // An address may be local, web or neither, as with javascript and ftp. Schemes match in any
  // case, the host may only be empty or localhost, and a query or fragment is dropped. Percent
  // codes become raw bytes, so %C3%A9 gives the two UTF-8 bytes of one letter, while %00 is
  // refused because a zero byte would end the path early.
  const Case cases[] = {
      {L"/srv/zep/zeptra.htm", "/srv/zep/zeptra.htm", false},
      {L"file:///srv/zep/wait%20page.htm", "/srv/zep/wait page.htm", false},
      {L"FILE://localhost/srv/a.htm", "/srv/a.htm", false},
      {L"file:///srv/a.htm?x=1#top", "/srv/a.htm", false},
      {L"file:///srv/caf%C3%A9.htm", "/srv/caf\xC3\xA9.htm", false},
      {L"file:///srv/a%00b.htm", "", false},
      {L"file://otherhost/a.htm", "", false},
      {L"http://example.invalid/page.htm", "", true},
      {L"HTTPS://example.invalid/", "", true},
      {L"javascript:alert(1)", "", false},
      {L"ftp://example.invalid/a.htm", "", false},
      {L"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(LocalPathOf(c.address), c.path);
    EXPECT_EQ(IsWebAddress(c.address), c.web);
  }
}

TEST(HtmlBrowserPage, OnlyRegularFilesWithinTheCapAreRead) {
  TempFolder dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string exact = dir.Write("exact.htm", std::string(16, 'a'));
  const std::string over = dir.Write("over.htm", std::string(17, 'a'));
  // Opening a pipe for reading normally waits for a writer. There is none here, so a reader that
  // did so would hang the test.
  const std::string fifo = dir.Path() + "pipe.htm";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string unreadable = dir.Write("locked.htm", "x");
  chmod(unreadable.c_str(), 0);
  // Root can read a file whatever its permission bits say, so the locked file proves something
  // only for other users.
  const bool root = geteuid() == 0;

  struct Case {
    std::string path;
    bool read;
    bool tooLarge;
  };
  const Case cases[] = {
      {exact, true, false},
      {over, false, true},
      {dir.Path(), false, false},          // a folder
      {fifo, false, false},                // a pipe with no writer: refused at once
      {dir.Path() + "none.htm", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Both outputs start with wrong values, to show that ReadSmallFile sets them on refusal too:
    // the text is emptied and the flag cleared unless size was the reason. With a cap of 16, 16
    // bytes are read and 17 are too large.
    std::string out = "stale";
    bool tooLarge = true;
    EXPECT_EQ(ReadSmallFile(c.path, 16, &out, &tooLarge), c.read);
    EXPECT_EQ(tooLarge, c.tooLarge);
    EXPECT_EQ(out, c.read ? std::string(16, 'a') : std::string());
  }
  if (!root) {
    std::string out;
    bool tooLarge = false;
    EXPECT_FALSE(ReadSmallFile(unreadable, 16, &out, &tooLarge));
  }
}

TEST(HtmlBrowserPage, PageTextIsCleanUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A leading byte order mark and zero bytes are dropped, while invalid bytes become U+FFFD,
  // written EF BF BD. The three bytes of a surrogate give one such mark, not three. The literal
  // after \xFF is split because the b would otherwise be read as another hex digit.
  const Case cases[] = {
      {"\xEF\xBB\xBF<p>x</p>", "<p>x</p>"},
      {std::string("a\0b", 3), "ab"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD"},  // a lone surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPageText(c.in), c.out);
  EXPECT_EQ(EscapeHtml("<a href=\"x\">&</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
}

TEST(HtmlBrowserPage, LoadPageTellsWhatItShows) {
  TempFolder dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string page = dir.Write("page.htm", "<p>hello</p>");
  dir.Write("big.htm", std::string(40, 'b'));

  // The cap of 32 lets the 12 bytes of this page through and stops the 40 bytes of big.htm.
  Page local = LoadPage(L"file://" + std::wstring(page.begin(), page.end()), 32);
  EXPECT_EQ(local.kind, PageKind::kLocal);
  EXPECT_EQ(local.html, "<p>hello</p>");
  // The folder keeps its closing slash, so a picture's name can be appended directly.
  EXPECT_EQ(local.folder, dir.Path());

  EXPECT_EQ(LoadPage(std::wstring(dir.Path().begin(), dir.Path().end()) + L"big.htm", 32).kind,
            PageKind::kTooLarge);
  EXPECT_EQ(LoadPage(std::wstring(dir.Path().begin(), dir.Path().end()) + L"none.htm").kind, PageKind::kMissing);
  EXPECT_EQ(LoadPage(L"javascript:alert(1)").kind, PageKind::kUnsupported);

  // A web address is shown as text, escaped, and nothing of the page is read.
  Page web = LoadPage(L"http://example.invalid/<script>alert(1)</script>");
  EXPECT_EQ(web.kind, PageKind::kWeb);
  EXPECT_TRUE(web.folder.empty());
  EXPECT_NE(web.html.find("http://example.invalid/&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(web.html.find("<script>"), std::string::npos);
}

// The text of an element named by its id is replaced, escaped; a page
// without it is left as it is.
TEST(HtmlBrowserPage, AnElementsTextIsReplacedByItsId) {
  struct Case {
    const char* html;
    const char* text;
    const char* result;
  };
  // Only the text up to the next tag is replaced, so the nested b element survives in the second
  // case. If no tag follows the text, or the element's own tag is not closed, the page comes back
  // unchanged.
  const Case cases[] = {
      {"<p id=\"zep-state\">Connecting</p>", "Stopped", "<p id=\"zep-state\">Stopped</p>"},
      {"<p class=\"s\" id=\"zep-state\" title=\"t\">a<b>b</b></p>", "X", "<p class=\"s\" id=\"zep-state\" title=\"t\">X<b>b</b></p>"},
      {"<p id=\"zep-state\"></p>", "<script>&\"", "<p id=\"zep-state\">&lt;script&gt;&amp;&quot;</p>"},
      {"<p id=\"other\">a</p>", "X", "<p id=\"other\">a</p>"},
      {"<p id=\"zep-state\">no end", "X", "<p id=\"zep-state\">no end"},
      {"<p id=\"zep-state\"", "X", "<p id=\"zep-state\""},
      {"", "X", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WithElementText(c.html, "zep-state", c.text), c.result) << c.html;
}

TEST(HtmlBrowserPage, PicturesArePlainPngNamesOfThePageFolder) {
  struct Case {
    const char* src;
    const char* name;
  };
  // The ending is matched in any case but the name is returned as written, and something must
  // stand before it. Slashes, backslashes and percent signs are refused outright, so a name cannot
  // lead out of the page's folder, even in encoded form.
  const Case cases[] = {
      {"logo.png", "logo.png"},         {"LOGO.PNG", "LOGO.PNG"},    {"logo.jpg", ""},
      {"../logo.png", ""},              {"sub/logo.png", ""},        {"/tmp/logo.png", ""},
      {"http://x.invalid/a.png", ""},   {"file:///a.png", ""},       {".png", ""},
      {"a%2e.png", ""},                 {"", ""},                    {"a\\b.png", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CHtmlContainer::PictureFileName(c.src), c.name) << c.src;
}

}  // namespace
