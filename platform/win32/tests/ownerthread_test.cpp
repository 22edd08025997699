#include "platform/win32/ownerthread.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(OwnerThread, TheOwnerPasses) {
  platform::COwnerThread owner;
  EXPECT_TRUE(owner.IsCurrent());
  owner.Check("Owned::Use");  // returns
  bool other = true;
  std::thread([&] { other = owner.IsCurrent(); }).join();
  EXPECT_FALSE(other);
}

TEST(OwnerThreadDeathTest, AnotherThreadEndsTheProcess) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  platform::COwnerThread owner;
  EXPECT_DEATH(std::thread([&] { owner.Check("Owned::Use"); }).join(),
               "Owned::Use called on a thread that does not own it");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
