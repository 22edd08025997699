// Any bytes read as a waiting page: cleaned to UTF-8, parsed and laid out by
// the renderer at a fixed width, then drawn into a memory bitmap. Pictures
// are not reached (the page has no folder), so only the page text is under
// test.
#include <cstdint>
#include <string>

#include "platform/ui/ui.h"
#include "zeptractrl/ctrl/htmlbrowserpage.h"
#include "zeptractrl/ctrl/htmlbrowserview.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;
constexpr int kWidth = 320;
constexpr int kHeight = 200;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string html =
      htmlbrowser::CleanPageText(std::string(reinterpret_cast<const char*>(data), size));
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, kWidth, kHeight);
  HGDIOBJ old = SelectObject(dc, bitmap);
  {
    htmlbrowser::CHtmlView view;
    view.Layout(kWidth, kHeight);
    view.Load(html, std::string());
    const RECT area{0, 0, kWidth, kHeight};
    view.Draw(dc, area);
    // A second width, as when the window changes size.
    view.Layout(kWidth / 3, kHeight);
    view.Draw(dc, area);
  }
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return 0;
}
