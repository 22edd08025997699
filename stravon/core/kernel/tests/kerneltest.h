// Helpers for the kernel tests that bind the real factory module from the
// bin folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/win32/text.h"
#include "shared/loader.h"
#include "testing/binfolder.h"

namespace kerneltest {

// Whether anyone holds a use of the factory module: its Initialize answers
// S_OK only for the first user (the use is given back at once).
inline bool FabrionHasUsers() {
  const HRESULT hr = LoadModuleAndInitialize(L"Fabrion.dll", BinFolder().c_str());
  EXPECT_GE(hr, 0);
  TerminateModule(L"Fabrion.dll");
  return hr != S_OK;
}

// An empty folder that goes away with the object.
class CTempFolder {
 public:
  CTempFolder() {
    char pattern[] = "/tmp/stravon-kernel-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~CTempFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::wstring Folder() const { return platform::Utf8ToWide(path.string() + "/"); }

  std::filesystem::path path;
};

}  // namespace kerneltest
