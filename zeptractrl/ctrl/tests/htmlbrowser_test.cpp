/*
 * Drives a CHtmlBrowser inside a real window and judges it by the pixels read back from that
 * window as well as by the state it reports. The fixture makes a scratch folder, a parent window
 * and a browser of the same size; tests write pages into the folder, open them through Show and
 * search the pixel copy that Read returns. Messages are pumped after a navigation or a resize and
 * before pixels are read, so that pending painting is done. The last test stands outside the
 * fixture: it switches the installed browser factory through an environment variable and has to
 * undo both.
 */
#include "zeptractrl/ctrl/htmlbrowser.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <png.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ui/tests/recorder.h"
#include "platform/ui/uitest.h"

namespace uit = platform::ui::test;
using htmlbrowser::PageKind;

namespace {

// The same colour as #204080 in the pages below. Pixels are compared exactly, so the constant and
// the pages must change together.
constexpr COLORREF kPageBackground = RGB(0x20, 0x40, 0x80);
constexpr COLORREF kInk = RGB(255, 255, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);
// The background of the browser's own message pages.
constexpr COLORREF kMessageBackground = RGB(0x1c, 0x1f, 0x26);

// Widens byte by byte without decoding, so it suits only ASCII, which the scratch paths and file
// names here are.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class HtmlBrowserTest : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body but TearDown still runs, which is why TearDown allows
  // for a null window and an empty folder name.
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char pattern[] = "/tmp/zephtmlbrowser.XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    folder = std::string(made) + "/";
    top = uitest::MakeTop(0, 0, kWidth, kHeight);
    ASSERT_NE(top, nullptr);
    browser = std::make_unique<CHtmlBrowser>();
    ASSERT_TRUE(browser->Create(top, 0, L"WaitPage"));
    MoveWindow(browser->Window(), 0, 0, kWidth, kHeight, TRUE);
    uit::Pump();
  }
  void TearDown() override {
    // The browser goes before its parent window. The test that destroys the parent itself sets top
    // to null, so it is not destroyed a second time here.
    browser.reset();
    if (top) DestroyWindow(top);
    uit::Pump();
    if (!folder.empty()) std::system(("rm -rf '" + folder + "'").c_str());
  }

  // The path comes back even when the file could not be opened; the caller's own checks then show
  // it. A name with a folder in it needs that folder to exist already.
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = folder + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return path;
  }

  // A w x h PNG of one colour.
  bool WritePng(const std::string& path, int w, int h, COLORREF colour) const {
    // libpng needs the fields not set below to be zero, which the empty braces ensure.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb;
    for (int i = 0; i < w * h; ++i) {
      rgb.push_back(GetRValue(colour));
      rgb.push_back(GetGValue(colour));
      rgb.push_back(GetBValue(colour));
    }
    // A row stride of 0 tells libpng that rows follow each other without padding, width * 3 bytes
    // each, as they were pushed above.
    return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
  }

  // S_OK is expected even for missing or unsupported pages, since those end in a message page and
  // not in an error. A failed ASSERT leaves only this helper, and the calling test goes on.
  void Show(const std::wstring& address) {
    ASSERT_EQ(browser->Navigate(address), S_OK);
    uit::Pump();
  }

  // A copy of the window's pixels, four bytes each with red first, rows from the top down.
  struct Pixels {
    std::vector<uint8_t> rgba;
    int width = 0;
    int height = 0;
    COLORREF At(int x, int y) const {
      // At width 200, pixel (10, 3) starts at byte (3 * 200 + 10) * 4 = 2440. Nothing checks the
      // range, so x and y must lie inside the copy.
      const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      return RGB(p[0], p[1], p[2]);
    }
    // Pixels in rows [y0, y1) that are not `background` (nor `except`).
    int Differing(int y0, int y1, COLORREF background, COLORREF except = CLR_INVALID) const {
      // y1 may lie beyond the last row. RGB() leaves the top byte zero, so the default CLR_INVALID
      // equals no pixel and excludes nothing.
      int n = 0;
      for (int y = y0; y < y1 && y < height; ++y)
        for (int x = 0; x < width; ++x)
          if (At(x, y) != background && At(x, y) != except) ++n;
      return n;
    }
    // The lowest row holding a pixel other than `background`; -1 for none.
    int LowestInk(COLORREF background) const {
      for (int y = height - 1; y >= 0; --y)
        if (Differing(y, y + 1, background) > 0) return y;
      return -1;
    }
    // Counts exact matches only, so blended edge pixels of text are left out. Rows are scanned
    // from the top, so the first match gives *minY; without a match it keeps the caller's value.
    int Count(COLORREF colour, int* minY = nullptr) const {
      int n = 0;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          if (At(x, y) == colour) {
            if (minY && n == 0) *minY = y;
            ++n;
          }
      return n;
    }
  };

  Pixels Read() const {
    Pixels p;
    // EXPECT and not ASSERT, because a fatal check can only be used in a function returning void.
    EXPECT_TRUE(uit::ReadPixels(browser->Window(), &p.rgba, &p.width, &p.height));
    return p;
  }

  static constexpr int kWidth = 200;
  static constexpr int kHeight = 120;
  std::string folder;
  HWND top = nullptr;
  std::unique_ptr<CHtmlBrowser> browser;
};

TEST_F(HtmlBrowserTest, DrawsTheBackgroundTextAndAPictureOfThePage) {
  ASSERT_TRUE(WritePng(folder + "pic.png", 8, 6, kRed));
  const std::string page = Write("page.htm",
                                 "<html><body style=\"margin:0;background-color:#204080;color:#ffff00\">"
                                 "<div style=\"height:40px\">XXXX</div><img src=\"pic.png\">"
                                 "</body></html>");
  Show(Wide(page));
  EXPECT_EQ(browser->Shown(), PageKind::kLocal);
  EXPECT_EQ(browser->CurrentPage(), Wide(page));
  const Pixels p = Read();
  ASSERT_EQ(p.width, kWidth);
  // The body's background fills the window, beyond the page's own height.
  EXPECT_EQ(p.At(kWidth - 1, kHeight - 1), kPageBackground);
  EXPECT_EQ(p.At(kWidth / 2, 30), kPageBackground);
  // Text ink in the first line only, the picture whole below the text block.
  EXPECT_GT(p.Count(kInk), 0);
  EXPECT_GT(p.Differing(0, 20, kPageBackground), 0);
  int pictureTop = -1;
  // Exactly 48 red pixels means the picture was drawn once, unscaled and uncut.
  EXPECT_EQ(p.Count(kRed, &pictureTop), 8 * 6);
  EXPECT_GE(pictureTop, 40);
  // From row 20 down only background and pure red are allowed, so the text stays in its first line
  // and the picture has no blended edge.
  EXPECT_EQ(p.Differing(20, kHeight, kPageBackground, kRed), 0);
}

TEST_F(HtmlBrowserTest, PicturesFromElsewhereAreLeftOut) {
  ASSERT_TRUE(WritePng(folder + "pic.png", 4, 4, kRed));
  ASSERT_EQ(mkdir((folder + "sub").c_str(), 0700), 0);
  // The first three sources all lead to the red picture one folder above the page: by a relative
  // path, an absolute path and a file URL. The last is an acceptable name, but no such file exists
  // beside the page. One red pixel would mean a source was followed out of the page's folder.
  const std::string page = Write("sub/page.htm",
                                 "<body style=\"margin:0;background:#204080\">"
                                 "<img src=\"../pic.png\"><img src=\"" + folder + "pic.png\">"
                                 "<img src=\"file://" + folder + "pic.png\"><img src=\"pic.png\"></body>");
  Show(Wide(page));
  EXPECT_EQ(browser->Shown(), PageKind::kLocal);
  EXPECT_EQ(Read().Count(kRed), 0);
}

TEST_F(HtmlBrowserTest, TheWindowsWidthLaysThePageOutAgain) {
  const std::string page = Write("wrap.htm",
                                 "<body style=\"margin:0;background:#204080;color:#ffff00\">"
                                 "AAAA BBBB CCCC DDDD EEEE FFFF GGGG</body>");
  Show(Wide(page));
  const int wide = Read().LowestInk(kPageBackground);
  // LowestInk gives -1 for a page without text, which would make the comparisons below
  // meaningless.
  ASSERT_GE(wide, 0);
  MoveWindow(browser->Window(), 0, 0, 50, kHeight, TRUE);
  uit::Pump();
  EXPECT_EQ(browser->LayoutWidth(), 50);
  const int narrow = Read().LowestInk(kPageBackground);
  // A margin of 10 rows asks for further lines of text, not just a small shift of the same line.
  EXPECT_GT(narrow, wide + 10);
  MoveWindow(browser->Window(), 0, 0, kWidth, kHeight, TRUE);
  uit::Pump();
  EXPECT_EQ(Read().LowestInk(kPageBackground), wide);
}

TEST_F(HtmlBrowserTest, PagesItCannotShowGiveAPlainMessage) {
  // One byte over the cap, the smallest size that must be refused.
  Write("big.htm", std::string(htmlbrowser::kMaxPageBytes + 1, ' '));
  ASSERT_EQ(mkdir((folder + "folder.htm").c_str(), 0700), 0);
  struct Case {
    std::wstring address;
    PageKind kind;
  };
  const Case cases[] = {
      {Wide(folder) + L"missing.htm", PageKind::kMissing},
      {Wide(folder) + L"folder.htm", PageKind::kMissing},
      {Wide(folder) + L"big.htm", PageKind::kTooLarge},
      {L"https://example.invalid/wait.htm", PageKind::kWeb},
      {L"mailto:someone@example.invalid", PageKind::kUnsupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address.begin(), c.address.end()));
    Show(c.address);
    EXPECT_EQ(browser->Shown(), c.kind);
    const Pixels p = Read();
    EXPECT_EQ(p.At(kWidth - 1, kHeight - 1), kMessageBackground);
    EXPECT_GT(p.Differing(0, kHeight, kMessageBackground), 0);  // the message's text
  }
}

TEST_F(HtmlBrowserTest, AWebAddressIsShownAndNotFetched) {
  // A listener on the loopback address plays the web server. The port stays 0, so the system picks
  // a free one, and getsockname must read it back before the address is built.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(ntohs(addr.sin_port)) + L"/wait.htm";

  Show(url);
  EXPECT_EQ(browser->Shown(), PageKind::kWeb);
  EXPECT_EQ(browser->CurrentPage(), url);
  EXPECT_GT(Read().Differing(0, kHeight, kMessageBackground), 0);
  // Nobody knocked.
  pollfd pfd{listener, POLLIN, 0};
  // The system completes connections to a listening socket without accept, and that makes it
  // readable. A result of 0 with no waiting therefore means that no connection was made.
  EXPECT_EQ(poll(&pfd, 1, 0), 0);
  close(listener);
}

TEST_F(HtmlBrowserTest, NavigatingAgainReplacesThePage) {
  const std::string red = Write("red.htm", "<body style=\"background:#ff0000\"></body>");
  const std::string green = Write("green.htm", "<body style=\"background:#00ff00\"></body>");
  Show(Wide(red));
  EXPECT_EQ(uit::PixelOf(browser->Window(), 10, 10), kRed);
  Show(Wide(green));
  EXPECT_EQ(uit::PixelOf(browser->Window(), 10, 10), RGB(0, 255, 0));
  EXPECT_EQ(browser->Pages(), (std::deque<std::wstring>{Wide(red), Wide(green)}));
  EXPECT_EQ(browser->CurrentPage(), Wide(green));
  // Only the latest addresses are kept.
  for (size_t i = 0; i < CHtmlBrowser::kKeptPages + 3; ++i) browser->Navigate(Wide(red));
  // The loop adds three entries more than the cap to the two already there, so the oldest must
  // have been dropped.
  EXPECT_EQ(browser->Pages().size(), CHtmlBrowser::kKeptPages);
}

// The player's state reaches a page that has the waiting page's elements,
// now and after navigating again; the text shows.
TEST_F(HtmlBrowserTest, TheWaitingTextsShowInThePage) {
  const std::string page = Write("wait.htm",
                                 "<body style=\"background:#ffffff;margin:0\"><p id=\"zep-state\" "
                                 "style=\"color:#000000;margin:0\"></p><p id=\"zep-hint\" "
                                 "style=\"color:#000000;margin:0\"></p></body>");
  Show(Wide(page));
  const COLORREF black = RGB(0, 0, 0);
  // Both elements start empty, so black pixels found later can only come from the waiting texts.
  EXPECT_EQ(Read().Count(black), 0);
  ASSERT_EQ(browser->ShowWaitingText(L"Stopped", L""), S_OK);
  uit::Pump();
  const int one = Read().Count(black);
  EXPECT_GT(one, 0);
  ASSERT_EQ(browser->ShowWaitingText(L"Stopped", L"Press Play"), S_OK);
  uit::Pump();
  EXPECT_GT(Read().Count(black), one);
  Show(Wide(page));  // a later page shows them too
  // The file is read afresh with empty elements, so the browser must have kept both texts and put
  // them in again.
  EXPECT_GT(Read().Count(black), one);
}

TEST_F(HtmlBrowserTest, AGoneWindowRefusesNavigation) {
  // Destroying the parent also destroys the browser's window while the browser object lives on. It
  // must then report no window and refuse even a web address, which otherwise gets a message page
  // and S_OK.
  DestroyWindow(top);
  top = nullptr;
  uit::Pump();
  EXPECT_EQ(browser->Window(), nullptr);
  EXPECT_EQ(browser->Navigate(L"http://example.invalid/"), E_FAIL);
}

// The module's factory: the browser on a screen unless the stand-in is asked for.
TEST(HtmlBrowserFactory, InstalledUnlessTheStandInIsAskedFor) {
  const char* was = std::getenv("ZEP_WEB_BROWSER");
  // Copied at once, because setenv and unsetenv may invalidate the pointer that getenv returned.
  const std::string saved = was ? was : "";
  HWND parent = uitest::MakeTop(0, 0, 50, 50);
  ASSERT_NE(parent, nullptr);

  setenv("ZEP_WEB_BROWSER", "standin", 1);
  // Called again after each change of the variable, so that the choice follows the new value.
  InstallHtmlBrowser();
  std::unique_ptr<IWebBrowser> standin = CreateWebBrowser(parent, 0, L"WaitPage");
  EXPECT_NE(dynamic_cast<CHeadlessBrowser*>(standin.get()), nullptr);

  unsetenv("ZEP_WEB_BROWSER");
  InstallHtmlBrowser();
  std::unique_ptr<IWebBrowser> real = CreateWebBrowser(parent, 0, L"WaitPage");
  ASSERT_NE(dynamic_cast<CHtmlBrowser*>(real.get()), nullptr);
  EXPECT_EQ(GetParent(real->Window()), parent);

  // Clears the factory and puts back a variable that was set before, so that neither change
  // reaches later tests. Both browsers are then released before their parent window is destroyed.
  SetWebBrowserFactory(nullptr);
  if (was) setenv("ZEP_WEB_BROWSER", saved.c_str(), 1);
  standin.reset();
  real.reset();
  DestroyWindow(parent);
  uit::Pump();
}

}  // namespace
