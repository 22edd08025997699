// Any bytes read as a waiting page: cleaned to UTF-8, parsed and laid out by
// the renderer at a fixed width, then drawn into a memory bitmap. Pictures
// are not reached (the page has no folder), so only the page text is under
// test.
//
// The memory bitmap is made once for the whole run (every draw paints all of
// it first): made per input, its allocation and clearing cost about a sixth
// of an input's time under the sanitizers. The view stays per input, so that
// each input frees what it allocated and the leak check stays per input.
#include <cstdint>
#include <string>

#include "platform/ui/ui.h"
#include "zeptractrl/ctrl/htmlbrowserpage.h"
#include "zeptractrl/ctrl/htmlbrowserview.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;
constexpr int kWidth = 320;
constexpr int kHeight = 200;

// The memory device context with its bitmap, kept to the end of the run.
HDC Canvas() {
  static const HDC dc = [] {
    HDC made = CreateCompatibleDC(nullptr);
    SelectObject(made, CreateCompatibleBitmap(made, kWidth, kHeight));
    return made;
  }();
  return dc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  HDC dc = Canvas();
  const std::string html =
      htmlbrowser::CleanPageText(std::string(reinterpret_cast<const char*>(data), size));
  htmlbrowser::CHtmlView view;
  view.Layout(kWidth, kHeight);
  view.Load(html, std::string());
  const RECT area{0, 0, kWidth, kHeight};
  view.Draw(dc, area);
  // A second width, as when the window changes size.
  view.Layout(kWidth / 3, kHeight);
  view.Draw(dc, area);
  return 0;
}
