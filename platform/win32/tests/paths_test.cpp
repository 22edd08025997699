#include <gtest/gtest.h>

#include "platform/win32/paths.h"
#include "platform/win32/tick.h"

namespace {

bool EndsWith(const std::wstring& s, const std::wstring& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Paths, HostExecutableAndModuleFolders) {
  EXPECT_TRUE(EndsWith(platform::HostExecutablePath(), L"/win32_tests"));
  // The platform library itself sits in the bin folder beside the program.
  const std::wstring lib = platform::ModuleFolderOf(reinterpret_cast<const void*>(&GetTickCount));
  EXPECT_TRUE(EndsWith(lib, L"/bin/"));
  EXPECT_TRUE(EndsWith(platform::ModulePathOf(reinterpret_cast<const void*>(&GetTickCount)), L"/libzepwin32.so"));
  EXPECT_EQ(platform::ModuleFolderOf(nullptr), L"");
}

}  // namespace
