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
#include "testing/moduleuse.h"

namespace kerneltest {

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
