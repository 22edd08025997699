/*
 * Looks up resources of the test program's own module by handle, type and id, and checks that a
 * wrong id, a wrong type or another module's handle finds nothing.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ui/resource.h"
#include "platform/ui/ui.h"

namespace {

TEST(Resource, TheModulesTableIsFoundByItsHandle) {
  HINSTANCE self = platform::ui::ThisModuleInstance();
  ASSERT_NE(self, nullptr);
  DWORD size = 0;
  const void* data = FindModuleResource(self, RT_BITMAP_ID, 7, &size);
  ASSERT_NE(data, nullptr);
  // Guards the comparison below: with more than 8 bytes present, reading the first four stays
  // inside the data.
  ASSERT_GT(size, 8u);
  EXPECT_EQ(std::memcmp(data, "\x89PNG", 4), 0);
  EXPECT_EQ(FindModuleResource(self, RT_BITMAP_ID, 8, &size), nullptr);
  EXPECT_EQ(FindModuleResource(self, RT_CURSOR_ID, 7, &size), nullptr);
  // Another module's handle (the window library's) has none of these.
  HINSTANCE other = platform::ui::ModuleInstanceOf(reinterpret_cast<const void*>(&CreateWindowExW));
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, self);
  EXPECT_EQ(FindModuleResource(other, RT_BITMAP_ID, 7, &size), nullptr);
}

TEST(Resource, ModuleCursorsNeedTheirResource) {
  HINSTANCE self = platform::ui::ThisModuleInstance();
  HCURSOR c = LoadCursorW(self, MAKEINTRESOURCEW(222));
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(LoadCursorW(self, MAKEINTRESOURCEW(223)), nullptr);
}

}  // namespace
