// The folder the build puts the modules in (bin/, with its trailing slash),
// as the tests that load them name it. Every test program is built with
// ZEP_BIN_DIR.
#pragma once

#include <string>

#include "platform/win32/text.h"

inline const std::wstring& BinFolder() {
  static const std::wstring bin = platform::Utf8ToWide(ZEP_BIN_DIR);
  return bin;
}
