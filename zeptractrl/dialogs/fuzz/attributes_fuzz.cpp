// The channel record's "Language" and "Content" attribute texts as a server
// could send them (UTF-16LE): read as a locale id and a category number and
// turned into the information dialog's rows. The results stay within their
// tables and never read past the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32/text.h"
#include "zeptractrl/dialogs/crtscan.h"
#include "zeptractrl/dialogs/dialogrows.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::wstring text = platform::Utf16LEToWide(data, size);
  CrtScanHex(text);
  const int32_t n = CrtToInt(text);
  const std::wstring category = ContentCategoryText(text);
  Check(!category.empty());
  if (n < 0 || n > 10) Check(category == L"Unknown");
  Check(LanguageText(text).size() <= 255);
  ChannelAttributeTexts c;
  c.language = text;
  c.content = text;
  Check(BuildAttributeRows(c).size() == 8);
  FormatProgramStart(static_cast<int64_t>(n) * 1000003, n % 2 == 0);
  return 0;
}
