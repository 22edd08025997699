/*
 * Runs a thread runner through starting, refusing a second start, stopping from outside and from
 * inside the function, and being dropped mid-run. The functions report through atomics, while the
 * test body holds them back with a release flag or polls with WaitFor. Cases that keep their
 * runner end with Stop, because its destructor does not wait and the thread could outlive the
 * locals it captured.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "testing/waitfor.h"
#include "tessory/common/threadrunner.h"

namespace {

TEST(ThreadRunner, RunsTheFunctionOnceOnItsOwnThread) {
  CThreadRunner r;
  EXPECT_FALSE(r.IsRunning());
  std::atomic<int> calls{0};
  std::atomic<bool> ownThread{false};
  const auto caller = std::this_thread::get_id();
  ASSERT_EQ(r.Start(0, [&] {
              ownThread = std::this_thread::get_id() != caller && r.IsOwnThread();
              ++calls;
            }),
            S_OK);
  // The running flag drops only after the function has returned, so both results are final when
  // read below.
  ASSERT_TRUE(WaitFor([&] { return !r.IsRunning(); }));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(ownThread.load());
  EXPECT_FALSE(r.IsOwnThread());
  r.Stop();
}

TEST(ThreadRunner, SecondStartWhileRunningIsRefused) {
  CThreadRunner r;
  std::atomic<bool> release{false};
  std::atomic<int> calls{0};
  ASSERT_EQ(r.Start(0, [&] {
              ++calls;
              while (!release) std::this_thread::yield();
            }),
            S_OK);
  EXPECT_TRUE(r.IsRunning());
  // If this function ever ran it would add 100, so the final count of 2 shows that just the two
  // accepted starts called theirs.
  EXPECT_EQ(r.Start(0, [&] { calls += 100; }), E_UNEXPECTED);
  release = true;
  r.Stop();
  EXPECT_FALSE(r.IsRunning());
  // Once the function has returned the runner starts again.
  ASSERT_EQ(r.Start(0, [&] { ++calls; }), S_OK);
  r.Stop();
  EXPECT_EQ(calls.load(), 2);
}

TEST(ThreadRunner, ExceptionsStayOnTheThread) {
  CThreadRunner r;
  ASSERT_EQ(r.Start(0, [] { throw std::runtime_error("body"); }), S_OK);
  r.Stop();
  EXPECT_FALSE(r.IsRunning());
  // An int has no std::exception base, so only a catch-all stops it; escaping the thread would end
  // the process through std::terminate.
  ASSERT_EQ(r.Start(0, [] { throw 42; }), S_OK);
  r.Stop();
  EXPECT_FALSE(r.IsRunning());
}

TEST(ThreadRunner, StopIsSeenByAPollingFunctionAndWaitsForIt) {
  CThreadRunner r;
  std::atomic<bool> ended{false};
  std::atomic<bool> woken{false};
  ASSERT_EQ(r.Start(0, [&] {
              while (!r.IsStopRequested()) std::this_thread::yield();
              ended = true;
            }),
            S_OK);
  EXPECT_FALSE(r.IsStopRequested());
  r.Stop([&] { woken = true; });
  EXPECT_TRUE(woken.load());
  EXPECT_TRUE(ended.load());  // Stop returned only after the function
  EXPECT_FALSE(r.IsRunning());
  r.Stop();  // a second stop has nothing to wait for
}

TEST(ThreadRunner, StartClearsTheStopFlag) {
  CThreadRunner r;
  r.RequestStop();
  EXPECT_TRUE(r.IsStopRequested());
  // Starts as true so that a function that never ran would fail the check as well.
  std::atomic<bool> sawStop{true};
  ASSERT_EQ(r.Start(0, [&] { sawStop = r.IsStopRequested(); }), S_OK);
  ASSERT_TRUE(WaitFor([&] { return !r.IsRunning(); }));
  r.Stop();
  EXPECT_FALSE(sawStop.load());
}

TEST(ThreadRunner, StopFromItsOwnThreadDoesNotHang) {
  CThreadRunner r;
  std::atomic<bool> stopped{false};
  ASSERT_EQ(r.Start(0, [&] {
              r.Stop();
              stopped = true;
            }),
            S_OK);
  // Both conditions matter: stopped is set while the function still runs, and a Start before the
  // running flag drops would return E_UNEXPECTED.
  ASSERT_TRUE(WaitFor([&] { return stopped.load() && !r.IsRunning(); }));
  EXPECT_TRUE(r.IsStopRequested());
  // The detached thread is gone from the runner; it starts again.
  ASSERT_EQ(r.Start(0, [] {}), S_OK);
  r.Stop();
}

TEST(ThreadRunner, DroppedWhileRunningTheThreadFinishesOnItsOwn) {
  auto r = std::make_unique<CThreadRunner>();
  std::atomic<bool> release{false};
  auto done = std::make_shared<std::atomic<bool>>(false);
  ASSERT_EQ(r->Start(0, [&release, done] {
              while (!release) std::this_thread::yield();
              *done = true;
            }),
            S_OK);
  r.reset();  // does not wait for the function
  release = true;
  EXPECT_TRUE(WaitFor([&] { return done->load(); }));
}

TEST(ThreadRunner, DroppedFromItsOwnThread) {
  auto* r = new CThreadRunner;
  std::atomic<bool> done{false};
  ASSERT_EQ(r->Start(0, [&] {
              // This may run before Start has returned; Start and the thread each hold the state
              // themselves, so it lasts until both let go.
              delete r;
              done = true;
            }),
            S_OK);
  EXPECT_TRUE(WaitFor([&] { return done.load(); }));
}

}  // namespace
