/*
 * Checks picture loading, clipping, keyed drawing and the refusal of bad input by drawing onto
 * small canvases and reading single pixels back. Pictures come from the test module's own
 * resources, or from files read into memory for the decoder cases. A canvas starts out white, so a
 * pixel that is still white was not drawn on. Most cases rest on one 4 x 2 picture whose top row
 * is red, green, blue and magenta.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/kpic/kpic.h"
#include "platform/ui/resource.h"
#include "platform/ui/tests/canvas.h"
#include "platform/ui/ui.h"

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
// The same value as kpic::kKeyColour, so the picture's magenta pixel also serves as its
// transparent one.
constexpr COLORREF kMagenta = RGB(255, 0, 255);

std::vector<char> ReadFile(const std::string& name) {
  // A file that cannot be opened gives an empty vector, which is why callers check for that before
  // using the bytes.
  std::ifstream f(std::string(KPIC_TEST_RESOURCES) + "/" + name, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

HINSTANCE Self() { return platform::ui::ThisModuleInstance(); }

TEST(Kpic, LoadsAResourceAndKnowsItsSize) {
  HKPIC p = KPIC_LoadPictureResource(Self(), 10);
  ASSERT_NE(p, 0u);
  int32_t size[2] = {0, 0};
  ASSERT_TRUE(KPIC_GetPictureSize(p, size));
  EXPECT_EQ(size[0], 4);
  EXPECT_EQ(size[1], 2);
  KPIC_FreePicture(p);
  // The size array still holds 4 and 2 from the call above, so the zero below proves that a failed
  // call overwrites it.
  EXPECT_FALSE(KPIC_GetPictureSize(p, size));
  EXPECT_EQ(size[0], 0);
  EXPECT_EQ(KPIC_LoadPictureResource(Self(), 99), 0u);
  EXPECT_EQ(KPIC_LoadPictureResource(nullptr, 10), 0u);
}

TEST(Kpic, DrawsTheWholePictureOrAPart) {
  HKPIC p = KPIC_LoadPictureResource(Self(), 10);
  Canvas c(6, 3);
  // Drawn at (1, 1), the picture covers columns 1 to 4 and rows 1 to 2, so canvas pixel (4, 1) is
  // picture pixel (3, 0).
  ASSERT_TRUE(KPIC_Draw(c.dc, 1, 1, 4, 2, p, 0, 0));
  EXPECT_EQ(c.At(1, 1), RGB(255, 0, 0));
  EXPECT_EQ(c.At(2, 1), RGB(0, 255, 0));
  EXPECT_EQ(c.At(4, 1), kMagenta);
  EXPECT_EQ(c.At(3, 2), RGB(128, 128, 128));
  EXPECT_EQ(c.At(0, 0), kWhite);
  // The third column only (a frame of a strip), drawn at the origin.
  Canvas d(3, 3);
  ASSERT_TRUE(KPIC_Draw(d.dc, 0, 0, 1, 2, p, 2, 0));
  EXPECT_EQ(d.At(0, 0), RGB(0, 0, 255));
  EXPECT_EQ(d.At(0, 1), RGB(128, 128, 128));
  EXPECT_EQ(d.At(1, 0), kWhite);
  KPIC_FreePicture(p);
}

TEST(Kpic, PartsOutsideThePictureAreLeftOut) {
  HKPIC p = KPIC_LoadPictureResource(Self(), 10);
  Canvas c(8, 4);
  // The source starts 2 left of and 1 above the picture, so its first pixel lands at (2, 1) and
  // its last column at 5; column 6 stays white.
  ASSERT_TRUE(KPIC_Draw(c.dc, 0, 0, 8, 4, p, -2, -1));
  EXPECT_EQ(c.At(0, 0), kWhite);
  EXPECT_EQ(c.At(2, 1), RGB(255, 0, 0));
  EXPECT_EQ(c.At(6, 1), kWhite);
  // A part wholly outside the picture is a success that draws nothing, unlike the negative width
  // and bad handles below.
  ASSERT_TRUE(KPIC_Draw(c.dc, 0, 0, 3, 3, p, 100, 100));
  EXPECT_FALSE(KPIC_Draw(c.dc, 0, 0, -1, 3, p, 0, 0));
  EXPECT_FALSE(KPIC_Draw(c.dc, 0, 0, 1, 1, 0, 0, 0));
  EXPECT_FALSE(KPIC_Draw(nullptr, 0, 0, 1, 1, p, 0, 0));
  KPIC_FreePicture(p);
  EXPECT_FALSE(KPIC_Draw(c.dc, 0, 0, 1, 1, p, 0, 0));
  KPIC_FreePicture(p);  // twice is harmless
}

TEST(Kpic, TransparentDrawingLeavesOutTheKeyColour) {
  HKPIC p = KPIC_LoadPictureResource(Self(), 10);
  Canvas c(4, 1);
  // Picture pixel (3, 0) has the key colour, so the canvas keeps its white there.
  ASSERT_TRUE(KPIC_DrawTransparent(c.dc, 0, 0, 4, 1, p, 0, 0, kMagenta));
  EXPECT_EQ(c.At(0, 0), RGB(255, 0, 0));
  EXPECT_EQ(c.At(3, 0), kWhite);
  KPIC_FreePicture(p);
}

TEST(Kpic, TransparentPngPixelsBecomeTheKeyColour) {
  HKPIC p = KPIC_LoadPictureResource(Self(), 11);
  ASSERT_NE(p, 0u);
  // Row 0 takes the plain drawing and row 1 the keyed one, so the same transparent pixel shows as
  // magenta above and is left out below.
  Canvas c(3, 2);
  KPIC_Draw(c.dc, 0, 0, 3, 1, p, 0, 0);
  EXPECT_EQ(c.At(0, 0), RGB(255, 0, 0));
  EXPECT_EQ(c.At(1, 0), kMagenta);
  EXPECT_EQ(c.At(2, 0), RGB(0, 0, 255));
  KPIC_DrawTransparent(c.dc, 0, 1, 3, 1, p, 0, 0, kpic::kKeyColour);
  EXPECT_EQ(c.At(1, 1), kWhite);
  KPIC_FreePicture(p);
}

// A file with its expected width and the first two pixels of its top row.
struct Decoded {
  const char* file;
  int width;
  COLORREF first;
  COLORREF second;
};

TEST(Kpic, ReadsTheCommonPngKinds) {
  const Decoded table[] = {
      {"palette.png", 2, RGB(255, 0, 0), RGB(0, 0, 255)},
      {"grey16.png", 2, RGB(0, 0, 0), RGB(255, 255, 255)},
      {"strip.png", 4, RGB(255, 0, 0), RGB(0, 255, 0)},
  };
  for (const Decoded& t : table) {
    const std::vector<char> bytes = ReadFile(t.file);
    ASSERT_FALSE(bytes.empty()) << t.file;
    HKPIC p = KPIC_LoadPictureMemory(bytes.data(), bytes.size());
    ASSERT_NE(p, 0u) << t.file;
    int32_t size[2];
    KPIC_GetPictureSize(p, size);
    EXPECT_EQ(size[0], t.width) << t.file;
    Canvas c(4, 1);
    KPIC_Draw(c.dc, 0, 0, 2, 1, p, 0, 0);
    EXPECT_EQ(c.At(0, 0), t.first) << t.file;
    EXPECT_EQ(c.At(1, 0), t.second) << t.file;
    KPIC_FreePicture(p);
  }
}

TEST(Kpic, RefusesWhatIsNotAPictureWithinBounds) {
  const std::vector<char> wide = ReadFile("toowide.png");
  ASSERT_FALSE(wide.empty());
  EXPECT_EQ(KPIC_LoadPictureMemory(wide.data(), wide.size()), 0u);
  const std::vector<char> strip = ReadFile("strip.png");
  // The signature and header chunk take 8 + 25 = 33 bytes, so a 40-byte cut ends before any pixel
  // data.
  EXPECT_EQ(KPIC_LoadPictureMemory(strip.data(), 40), 0u);  // truncated
  // 16 is the text's length without its terminator: long enough to pass the size check, so the
  // refusal comes from the PNG signature.
  EXPECT_EQ(KPIC_LoadPictureMemory("not a png at all", 16), 0u);
  EXPECT_EQ(KPIC_LoadPictureMemory(nullptr, 100), 0u);
  EXPECT_EQ(KPIC_LoadPictureMemory(strip.data(), 0), 0u);
  // A stated size beyond the file limit is refused before reading.
  EXPECT_EQ(KPIC_LoadPictureMemory(strip.data(), kpic::kMaxFileBytes + 1), 0u);
}

TEST(Kpic, DrawsIntoAWindow) {
  HKPIC p = KPIC_LoadPictureResource(Self(), 10);
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"KpicHost";
  RegisterClassW(&wc);
  // A popup style without a border leaves the whole 10 x 10 area for drawing, and the 4 x 2
  // picture at (5, 5) fits inside it.
  HWND w = CreateWindowExW(0, L"KpicHost", L"", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                           nullptr);
  HDC dc = GetDC(w);
  KPIC_Draw(dc, 5, 5, 4, 2, p, 0, 0);
  EXPECT_EQ(GetPixel(dc, 5, 5), RGB(255, 0, 0));
  ReleaseDC(w, dc);
  KPIC_FreePicture(p);
}

}  // namespace
