/*
 * Pins down the window half of the library through its public Win32 calls: which messages a window
 * procedure gets and in what order, and what handles, classes, text, visibility and coordinates
 * answer. MakeTop and MakeChild make the windows, and the messages sent to them land in a shared
 * Log(). A test that checks one action clears that log just before it, so that creation messages
 * or earlier steps don't count.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/ui/tests/recorder.h"

using namespace uitest;

namespace {

// The whole list is compared, so an extra message or a changed order fails as surely as a missing
// one. The client area equals the size asked for, 200 by 100: no frame is taken off.
TEST(Window, CreationSendsCreateSizeMoveAndShows) {
  HWND top = MakeTop(10, 20, 200, 100);
  ASSERT_NE(top, nullptr);
  const std::vector<UINT> expected = {WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW};
  EXPECT_EQ(MessagesOf(top), expected);
  EXPECT_TRUE(IsWindowVisible(top));
  RECT rc{};
  ASSERT_TRUE(GetClientRect(top, &rc));
  EXPECT_EQ(rc.right, 200);
  EXPECT_EQ(rc.bottom, 100);
  RECT wr{};
  GetWindowRect(top, &wr);
  EXPECT_EQ(wr.left, 10);
  EXPECT_EQ(wr.top, 20);
}

TEST(Window, CreateAnswerMinusOneFailsTheCreation) {
  HWND made = MakeTop(0, 0, 10, 10, WS_POPUP, [](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
    // Returning false leaves a message to its normal handling; only WM_CREATE gets the answer -1.
    if (m != WM_CREATE) return false;
    *r = -1;
    return true;
  });
  EXPECT_EQ(made, nullptr);
  // The caller got no handle, so the failed window's handle is taken from the first message it
  // logged.
  ASSERT_FALSE(Log().empty());
  EXPECT_FALSE(IsWindow(Log().front().hwnd));
  // A window refused in WM_CREATE still gets one WM_DESTROY, so its procedure can release what it
  // had set up.
  EXPECT_EQ(Count(Log().front().hwnd, WM_DESTROY), 1);
}

TEST(Window, ChildNeedsALiveParentAndCarriesItsId) {
  EXPECT_EQ(MakeChild(nullptr, 5, 0, 0, 10, 10), nullptr);
  HWND top = MakeTop(0, 0, 100, 100);
  HWND child = MakeChild(top, 1000, 5, 5, 10, 10);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), top);
  EXPECT_EQ(GetDlgCtrlID(child), 1000);
  EXPECT_EQ(GetDlgItem(top, 1000), child);
  // An id that no child carries gives null, not some other child.
  EXPECT_EQ(GetDlgItem(top, 1001), nullptr);
  EXPECT_EQ(GetParent(top), nullptr);
}

TEST(Window, DestroyGoesParentFirstThenNcDestroyChildFirst) {
  HWND top = MakeTop(0, 0, 100, 100);
  HWND child = MakeChild(top, 1, 0, 0, 10, 10);
  HWND grandchild = MakeChild(child, 2, 0, 0, 5, 5);
  // Drops the creation messages, as the whole log is compared below.
  Log().clear();
  ASSERT_TRUE(DestroyWindow(top));
  std::vector<std::pair<HWND, UINT>> seen;
  for (const Logged& l : Log()) seen.emplace_back(l.hwnd, l.message);
  // Two passes over the tree: WM_DESTROY goes down while all the windows still exist, then
  // WM_NCDESTROY comes back up, so the last message of a parent follows those of its children.
  const std::vector<std::pair<HWND, UINT>> expected = {
      {top, WM_DESTROY}, {child, WM_DESTROY}, {grandchild, WM_DESTROY},
      {grandchild, WM_NCDESTROY}, {child, WM_NCDESTROY}, {top, WM_NCDESTROY}};
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(IsWindow(top));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(DestroyWindow(top));
}

TEST(Window, StaleAndForeignHandlesAreRefused) {
  HWND top = MakeTop(0, 0, 10, 10);
  DestroyWindow(top);
  HWND again = MakeTop(0, 0, 10, 10);  // may reuse the slot, never the handle
  EXPECT_NE(again, top);
  EXPECT_FALSE(IsWindow(top));
  // On a dead handle a send answers 0 and a post reports failure.
  EXPECT_EQ(SendMessageW(top, WM_USER, 0, 0), 0);
  EXPECT_FALSE(PostMessageW(top, WM_USER, 0, 0));
  // A live handle of another kind, and a number that was never a handle, must both fail the window
  // check.
  HBRUSH brush = CreateSolidBrush(0);
  EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(brush)));
  EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(uintptr_t{12345})));
  DeleteObject(brush);
}

TEST(Window, SubclassingThroughWindowProcAndUserData) {
  HWND top = MakeTop(0, 0, 10, 10);
  // A lambda converts to a WNDPROC only without captures, so what it needs has to be static.
  static WNDPROC previous = nullptr;
  static int seen;
  // Set here and not at the declaration, so a repeated run in the same process starts from 0
  // again.
  seen = 0;
  previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(top, GWLP_WNDPROC));
  auto sub = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER + 1) {
      seen = static_cast<int>(GetWindowLongPtrW(h, GWLP_USERDATA));
      return 7;
    }
    return CallWindowProcW(previous, h, m, w, l);
  };
  SetWindowLongPtrW(top, GWLP_USERDATA, 42);
  SetWindowLongPtrW(top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(static_cast<WNDPROC>(sub)));
  // The replacement answers 7 itself; user data set before the swap of procedures is still there
  // after it.
  EXPECT_EQ(SendMessageW(top, WM_USER + 1, 0, 0), 7);
  EXPECT_EQ(seen, 42);
  Log().clear();
  SendMessageW(top, WM_USER + 2, 0, 0);
  EXPECT_EQ(Count(top, WM_USER + 2), 1);  // passed on to the class procedure
}

TEST(Window, VisibilityFollowsTheParentChain) {
  HWND top = MakeTop(0, 0, 100, 100);
  HWND child = MakeChild(top, 1, 0, 0, 10, 10);
  EXPECT_TRUE(IsWindowVisible(child));
  // ShowWindow answers whether the window was visible before the call: true for this hide, false
  // for the show below.
  EXPECT_TRUE(ShowWindow(top, SW_HIDE));
  // Hiding the parent doesn't clear the child's own visible state, so the child shows again with
  // its parent, with no call of its own.
  EXPECT_FALSE(IsWindowVisible(child));
  EXPECT_FALSE(ShowWindow(top, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(child));
  Log().clear();
  ShowWindow(child, SW_HIDE);
  ShowWindow(child, SW_HIDE);  // no change, no message
  EXPECT_EQ(Count(child, WM_SHOWWINDOW), 1);
}

TEST(Window, EnablingSendsWmEnableOnChangeOnly) {
  HWND top = MakeTop(0, 0, 100, 100);
  Log().clear();
  // EnableWindow answers whether the window was disabled before: no, then yes, then yes. The
  // second call changes nothing, so three calls send two WM_ENABLE.
  EXPECT_FALSE(EnableWindow(top, FALSE));
  EXPECT_TRUE(EnableWindow(top, FALSE));
  EXPECT_FALSE(IsWindowEnabled(top));
  EXPECT_TRUE(EnableWindow(top, TRUE));
  EXPECT_EQ(Count(top, WM_ENABLE), 2);
  EXPECT_TRUE(IsWindowEnabled(top));
}

TEST(Window, MovingAndSizingSendMoveAndSize) {
  HWND top = MakeTop(0, 0, 100, 100);
  HWND child = MakeChild(top, 1, 0, 0, 10, 10);
  Log().clear();
  ASSERT_TRUE(MoveWindow(child, 3, 2, 27, 27, TRUE));
  ASSERT_EQ(Log().size(), 2u);
  EXPECT_EQ(Log()[0].message, WM_MOVE);
  EXPECT_EQ(Log()[1].message, WM_SIZE);
  // The low word of WM_SIZE's lParam is the new client width.
  EXPECT_EQ(LOWORD(static_cast<uintptr_t>(Log()[1].lParam)), 27);
  Log().clear();
  MoveWindow(child, 3, 2, 27, 27, TRUE);
  EXPECT_TRUE(Log().empty());
  // SWP_NOMOVE makes the 0, 0 position ignored, so the left edge stays at 3 from the move above.
  SetWindowPos(child, nullptr, 0, 0, 5, 6, SWP_NOMOVE | SWP_NOZORDER);
  RECT rc{};
  GetWindowRect(child, &rc);
  EXPECT_EQ(rc.left, 3);
  EXPECT_EQ(rc.right - rc.left, 5);
  EXPECT_EQ(rc.bottom - rc.top, 6);
  // Negative sizes become empty windows.
  MoveWindow(child, 0, 0, -4, -4, TRUE);
  GetClientRect(child, &rc);
  EXPECT_EQ(rc.right, 0);
  EXPECT_EQ(rc.bottom, 0);
}

TEST(Window, CoordinatesAndHitTesting) {
  HWND top = MakeTop(100, 50, 200, 100);
  HWND a = MakeChild(top, 1, 10, 10, 50, 50);
  HWND b = MakeChild(a, 2, 5, 5, 10, 10);
  // The origin of b is at (115, 65) on the screen and that of a at (110, 60), so (1, 2) in b is
  // (116, 67) on the screen and (6, 7) in a.
  POINT p{1, 2};
  ClientToScreen(b, &p);
  EXPECT_EQ(p.x, 100 + 10 + 5 + 1);
  EXPECT_EQ(p.y, 50 + 10 + 5 + 2);
  ScreenToClient(a, &p);
  EXPECT_EQ(p.x, 6);
  EXPECT_EQ(p.y, 7);
  // b covers 115 to 124 across and 65 to 74 down. (112, 62) misses it but is inside a, and (250,
  // 60) is inside top alone.
  EXPECT_EQ(WindowFromPoint(POINT{116, 66}), b);
  EXPECT_EQ(WindowFromPoint(POINT{112, 62}), a);
  EXPECT_EQ(WindowFromPoint(POINT{250, 60}), top);
  EXPECT_EQ(WindowFromPoint(POINT{5, 5}), nullptr);
  // A disabled or hidden child is passed over, and the point falls to the parent beneath it.
  EnableWindow(b, FALSE);
  EXPECT_EQ(WindowFromPoint(POINT{116, 66}), a);
  EnableWindow(b, TRUE);
  ShowWindow(b, SW_HIDE);
  EXPECT_EQ(WindowFromPoint(POINT{116, 66}), a);
}

TEST(Window, ClassesArePerModuleAndNamesFoldAZ) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"QKUI_Test";
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_ARROW_ID));
  // A made-up module handle, distinct from the null module tried below.
  HINSTANCE mine = reinterpret_cast<HINSTANCE>(uintptr_t{0x1000});
  wc.hInstance = mine;
  EXPECT_NE(RegisterClassW(&wc), 0);
  // The same name in the same module can't be registered twice.
  EXPECT_EQ(RegisterClassW(&wc), 0);
  WNDCLASSW found{};
  EXPECT_TRUE(GetClassInfoW(mine, L"qkui_test", &found));
  EXPECT_EQ(found.hCursor, wc.hCursor);
  EXPECT_FALSE(GetClassInfoW(nullptr, L"QKUI_Test", &found));
  EXPECT_EQ(CreateWindowExW(0, L"QKUI_Test", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  HWND w = CreateWindowExW(0, L"QKUI_TEST", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, mine, nullptr);
  EXPECT_NE(w, nullptr);
  EXPECT_FALSE(UnregisterClassW(L"QKUI_Test", mine));  // still in use
  DestroyWindow(w);
  EXPECT_TRUE(UnregisterClassW(L"QKUI_Test", mine));
}

TEST(Window, TextIsKept) {
  HWND top = MakeTop(0, 0, 10, 10);
  wchar_t buf[8];
  EXPECT_EQ(GetWindowTextW(top, buf, 8), 3);
  EXPECT_STREQ(buf, L"top");
  SetWindowTextW(top, L"WMPPlayer window");
  EXPECT_EQ(GetWindowTextLengthW(top), 16);
  // Eight characters of buffer hold seven of text and the ending zero; the answer counts the
  // seven.
  EXPECT_EQ(GetWindowTextW(top, buf, 8), 7);
  EXPECT_STREQ(buf, L"WMPPlay");
}

TEST(Window, OnlyTheOwnerThreadDestroysALiveThreadsWindow) {
  HWND top = MakeTop(0, 0, 10, 10);
  // Starts as TRUE, so the FALSE expected below can only come from the call on the other thread.
  BOOL fromOther = TRUE;
  std::thread t([&] { fromOther = DestroyWindow(top); });
  t.join();
  EXPECT_FALSE(fromOther);
  EXPECT_TRUE(IsWindow(top));
}

}  // namespace
