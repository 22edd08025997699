/*
 * Tests a name's characters, then its encoded length.
 */
#include "borrix/plainfilename.h"

#include "platform/win32/text.h"

bool IsPlainFileName(std::wstring_view name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  for (wchar_t c : name)
    if (c == L'/' || c == L'\\' || c == L':' || c < 0x20 || c == 0x7F) return false;
  // Bytes count, not characters: 128 two-byte letters make 256 and fail.
  return platform::WideToUtf8(name).size() <= 255;
}
