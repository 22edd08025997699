// Any bytes as a waiting page with the player's state put into it: the
// page's elements "zep-state" and "zep-hint" get a text cut from the input
// (its first line), as the browser does before laying the page out. The
// result keeps everything outside the replaced text, and a second pass
// with the same text gives the same page.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zeptractrl/ctrl/htmlbrowserpage.h"

namespace {
constexpr size_t kMaxInput = 1 << 16;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const size_t line = bytes.find('\n');
  const std::string text = line == std::string::npos ? std::string() : bytes.substr(0, line);
  const std::string html = htmlbrowser::CleanPageText(line == std::string::npos ? bytes : bytes.substr(line + 1));
  const std::string once = htmlbrowser::WithElementText(html, "zep-state", text);
  const std::string both = htmlbrowser::WithElementText(once, "zep-hint", text);
  if (htmlbrowser::WithElementText(once, "zep-state", text) != once) std::abort();
  if (once.size() + 6 * text.size() + html.size() < both.size()) std::abort();
  return 0;
}
