/*
 * Exercises the message queue: posting, filtering, quitting, dispatching, and sends between
 * threads. A window belongs to the thread that made it, and a send from another thread is answered
 * only when that owner thread reads or waits for messages, so the threaded tests keep a loop
 * running on the owner's side. Results cross threads through atomics, and each worker is joined
 * before the final checks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ui/tests/recorder.h"
#include "testing/waitfor.h"

using namespace uitest;

namespace {

TEST(Message, PostedMessagesComeInOrderAndFiltersApply) {
  HWND a = MakeTop(0, 0, 10, 10, WS_POPUP);
  HWND b = MakeTop(0, 0, 10, 10, WS_POPUP);
  PostMessageW(a, WM_USER + 1, 1, 0);
  PostMessageW(b, WM_USER + 2, 2, 0);
  PostMessageW(a, WM_USER + 3, 3, 0);
  MSG m{};
  // The filter on b passes over the earlier message for a, and PM_NOREMOVE leaves the found one
  // queued. That is why messages 1 and 2 both still come out below, in posting order, after
  // message 3 was taken from behind them.
  ASSERT_TRUE(PeekMessageW(&m, b, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_USER + 2u);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE));
  EXPECT_EQ(m.wParam, 3u);
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_USER + 1u);
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_USER + 2u);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST(Message, QuitEndsTheLoopAfterPostedMessages) {
  HWND a = MakeTop(0, 0, 10, 10, WS_POPUP);
  PostMessageW(a, WM_USER, 0, 0);
  PostQuitMessage(3);
  MSG m{};
  EXPECT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_USER);
  // GetMessageW answers FALSE for WM_QUIT, which ends an ordinary loop, but still fills in the
  // message and its exit code.
  EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
}

TEST(Message, DispatchRunsTheWindowProcedure) {
  // Returning true claims the message and makes *r its result, the same by either route: 21
  // dispatched gives 42, and 5 sent gives 10.
  HWND a = MakeTop(0, 0, 10, 10, WS_POPUP, [](HWND, UINT m, WPARAM w, LPARAM, LRESULT* r) {
    if (m != WM_USER) return false;
    *r = static_cast<LRESULT>(w * 2);
    return true;
  });
  PostMessageW(a, WM_USER, 21, 0);
  MSG m{};
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(DispatchMessageW(&m), 42);
  EXPECT_EQ(SendMessageW(a, WM_USER, 5, 0), 10);
}

TEST(Message, SendFromAnotherThreadRunsOnTheOwnerThread) {
  static std::thread::id ranOn;
  HWND a = MakeTop(0, 0, 10, 10, WS_POPUP, [](HWND, UINT m, WPARAM w, LPARAM, LRESULT* r) {
    if (m != WM_USER) return false;
    ranOn = std::this_thread::get_id();
    *r = static_cast<LRESULT>(w + 1);
    return true;
  });
  std::atomic<LRESULT> answer{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    // Blocks the worker until the loop below serves the send; the answer is 41 + 1.
    answer = SendMessageW(a, WM_USER, 41, 0);
    done = true;
  });
  // The owner serves the send from its loop (for at most 20 s).
  StepUntil([&] { return done.load(); },
            [] {
              MSG m{};
              if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            },
            20000, 1);
  worker.join();
  EXPECT_EQ(answer.load(), 42);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(Message, SendersThatSendToEachOtherDoNotBlock) {
  // The worker owns a window; the main thread sends to it while the worker
  // sends back to a main-thread window from inside its procedure.
  static HWND mainWindow = nullptr;
  // Innermost part of the chain: it gives 100, the worker's procedure adds 1, and the outer send
  // sees 101. This thread has to serve the call while it is itself waiting in SendMessageW, or
  // both threads would wait for ever.
  mainWindow = MakeTop(0, 0, 10, 10, WS_POPUP, [](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
    if (m != WM_USER + 7) return false;
    *r = 100;
    return true;
  });
  std::atomic<HWND> workerWindow{nullptr};
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    HWND w = MakeTop(0, 0, 10, 10, WS_POPUP, [](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
      if (m != WM_USER + 8) return false;
      *r = SendMessageW(mainWindow, WM_USER + 7, 0, 0) + 1;
      return true;
    });
    // Published only once the window exists; the main thread spins on it before sending.
    workerWindow = w;
    while (!stop) {
      MSG m{};
      if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      std::this_thread::yield();
    }
    // Done on the worker, because a live thread's window is destroyed by that thread.
    DestroyWindow(w);
  });
  while (!workerWindow) std::this_thread::yield();
  EXPECT_EQ(SendMessageW(workerWindow, WM_USER + 8, 0, 0), 101);
  stop = true;
  worker.join();
}

TEST(Message, SendToAThreadThatEndedAnswersZero) {
  std::atomic<HWND> w{nullptr};
  std::thread t([&] { w = MakeTop(0, 0, 10, 10, WS_POPUP); });
  t.join();
  EXPECT_TRUE(IsWindow(w));
  // The window outlives its thread, but nobody is left to run its procedure: a send comes back
  // with 0 instead of waiting, and a post is refused.
  EXPECT_EQ(SendMessageW(w, WM_USER, 0, 0), 0);
  EXPECT_FALSE(PostMessageW(w, WM_USER, 0, 0));
  // A window of an ended thread may be destroyed by anyone.
  EXPECT_TRUE(DestroyWindow(w));
}

TEST(Message, AQueueThatIsNeverReadStopsGrowing) {
  HWND a = MakeTop(0, 0, 10, 10, WS_POPUP);
  int accepted = 0;
  // Nothing is read in between, so the queue fills at 10000 and the last 100 posts are refused.
  for (int i = 0; i < 10100; ++i) accepted += PostMessageW(a, WM_USER, 0, 0) ? 1 : 0;
  EXPECT_EQ(accepted, 10000);
}

TEST(Message, RegisteredMessagesAreSharedAndFoldAZ) {
  const UINT v = RegisterWindowMessageW(L"CUIVolumeControl.VolumeChanged");
  // Registered messages get numbers from 0xC000 to 0xFFFF, clear of WM_USER and WM_APP; 0 means
  // failure, as for an empty or null name.
  EXPECT_GE(v, 0xC000u);
  EXPECT_LE(v, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessageW(L"cuivolumecontrol.volumechanged"), v);
  EXPECT_NE(RegisterWindowMessageW(L"Another"), v);
  EXPECT_EQ(RegisterWindowMessageW(L""), 0u);
  EXPECT_EQ(RegisterWindowMessageW(nullptr), 0u);
  std::atomic<UINT> fromOther{0};
  std::thread t([&] { fromOther = RegisterWindowMessageW(L"CUIVolumeControl.VolumeChanged"); });
  t.join();
  EXPECT_EQ(fromOther.load(), v);
}

TEST(Message, WaitMessageReturnsAfterServingASend) {
  platform::ui::test::Pump(100000);  // nothing else waiting
  HWND a = MakeTop(0, 0, 10, 10, WS_POPUP);
  std::atomic<LRESULT> answer{-1};
  std::thread worker([&] { answer = SendMessageW(a, WM_USER + 9, 0, 0); });
  // The send is served inside this call. Were it not, the join would wait for a worker still stuck
  // in SendMessageW.
  EXPECT_TRUE(WaitMessage());
  worker.join();
  // Starts at -1, so 0 shows that a reply really came.
  EXPECT_EQ(answer.load(), 0);
  EXPECT_EQ(Count(a, WM_USER + 9), 1);
}

TEST(Message, TranslateMakesCharactersOfKeys) {
  HWND a = MakeTop(0, 0, 10, 10, WS_POPUP);
  // Built by hand and never queued; TranslateMessage only reads it and posts the WM_CHAR found
  // below. F1 has no character, so nothing is made of it.
  MSG key{a, WM_KEYDOWN, VK_SPACE, 1, 0, {0, 0}};
  EXPECT_TRUE(TranslateMessage(&key));
  MSG m{};
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_CHAR);
  EXPECT_EQ(m.wParam, static_cast<WPARAM>(L' '));
  MSG other{a, WM_KEYDOWN, 0x70 /* F1 */, 1, 0, {0, 0}};
  EXPECT_FALSE(TranslateMessage(&other));
}

}  // namespace
