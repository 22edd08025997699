/*
 * Checks that COwnerThreadCalls runs work on the thread that created it, whichever thread asks. A
 * worker's Call blocks until the owner serves it, either by pumping messages or inside ServeUntil,
 * or until Cancel turns it away.
 */
#include "platform/ui/control/ownercalls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ui/uitest.h"
#include "platform/ui/winuser.h"

namespace {

TEST(OwnerThreadCalls, OnTheOwnerThreadWorkRunsAtOnce) {
  COwnerThreadCalls calls;
  int ran = 0;
  EXPECT_TRUE(calls.Call([&] {
    EXPECT_TRUE(calls.InCall());
    ++ran;
  }));
  EXPECT_EQ(1, ran);
  EXPECT_FALSE(calls.InCall());
  // The thrown int does not leave Call; it is reported as false.
  EXPECT_FALSE(calls.Call([] { throw 1; }));  // a failure stays on this side
}

TEST(OwnerThreadCalls, TheMessageLoopRunsAWorkersCall) {
  COwnerThreadCalls calls;
  std::thread::id ranOn;
  std::atomic<bool> answered{false}, result{false};
  std::thread worker([&] {
    result = calls.Call([&] { ranOn = std::this_thread::get_id(); });
    answered = true;
  });
  // The owner has to keep pumping or the worker's Call never returns. The loop gives up after 2000
  // rounds of 5 ms, roughly ten seconds.
  for (int i = 0; i < 2000 && !answered; ++i) {
    platform::ui::test::Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(std::this_thread::get_id(), ranOn);
}

TEST(OwnerThreadCalls, WaitingForAWorkerStillServesItsCalls) {
  COwnerThreadCalls calls;
  std::atomic<bool> finished{false};
  int served = 0;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) calls.Call([&] { ++served; });
    finished = true;
    // The flag is set before Notify, so the condition is already true when ServeUntil checks it
    // again.
    calls.Notify();
  });
  calls.ServeUntil([&] { return finished.load(); });  // no message loop here
  worker.join();
  EXPECT_EQ(3, served);
}

TEST(OwnerThreadCalls, CancelAnswersWaitingAndLaterCallersWithoutRunning) {
  auto calls = std::make_unique<COwnerThreadCalls>();
  std::atomic<int> results{0};
  std::atomic<bool> queued{false};
  bool ran = false;
  std::thread worker([&] {
    queued = true;
    if (!calls->Call([&] { ran = true; })) ++results;
    if (!calls->Call([&] { ran = true; })) ++results;
  });
  while (!queued) std::this_thread::yield();
  // The flag only shows that the worker is about to call, so Cancel may come before the first Call
  // or while it waits. Both must yield false.
  calls->Cancel();
  worker.join();
  EXPECT_EQ(2, results.load());
  EXPECT_TRUE(calls->IsCancelled());
  calls.reset();  // the posted message, if any, finds no window
  platform::ui::test::Pump();
  EXPECT_FALSE(ran);
}

}  // namespace
