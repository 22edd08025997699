#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/win32/sync.h"

namespace {

TEST(Event, ManualResetStaysSet) {
  CEvent e(true);
  EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);
  e.Set();
  EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(e.Wait(INFINITE), WAIT_OBJECT_0);
  e.Reset();
  EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);
}

TEST(Event, AutoResetReleasesOneWaiter) {
  CEvent e(false, true);
  EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);
  std::thread t([&] { e.Set(); });
  EXPECT_EQ(e.Wait(INFINITE), WAIT_OBJECT_0);
  t.join();
  EXPECT_FALSE(e.IsSet());
}

TEST(Interlocked, CountsAcrossThreads) {
  volatile LONG n = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 10000; ++k) {
        InterlockedIncrement(&n);
        InterlockedIncrement(&n);
        InterlockedDecrement(&n);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(n, 40000);
  EXPECT_EQ(InterlockedExchange(&n, 5), 40000);
  EXPECT_EQ(InterlockedCompareExchange(&n, 9, 4), 5);
  EXPECT_EQ(InterlockedCompareExchange(&n, 9, 5), 5);
  EXPECT_EQ(n, 9);
  EXPECT_EQ(InterlockedExchangeAdd(&n, 3), 9);
  EXPECT_EQ(n, 12);
}

}  // namespace
