// A window class for tests: every message a window of it gets is logged,
// and a test can answer messages with its own function.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "platform/ui/ui.h"
#include "platform/ui/uitest.h"
#include "platform/win32/tick.h"

namespace uitest {

struct Logged {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Answers a message (true) or leaves it to DefWindowProcW (false).
using Handler = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)>;

inline std::vector<Logged>& Log() {
  static std::vector<Logged> log;
  return log;
}

inline std::map<HWND, Handler>& Handlers() {
  static std::map<HWND, Handler> handlers;
  return handlers;
}

inline Handler& NextHandler() {
  static Handler h;
  return h;
}

// After every test of a program that uses the recorder: the windows,
// timers, capture and queued messages the test left on the main thread go,
// the log and the handlers are emptied and the clock runs again as the
// process started it, so the next test starts as the first one does.
class RestoreAfterEachTest : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo&) override {
    platform::ui::test::EndThreadForTest();
    Log().clear();
    Handlers().clear();
    NextHandler() = nullptr;
    platform::testclock::Restore();
  }
};
inline const bool kRestoreAfterEachTest = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new RestoreAfterEachTest);
  return true;
}();

inline LRESULT CALLBACK_Recorder(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Log().push_back(Logged{hwnd, message, wParam, lParam});
  if (message == WM_NCCREATE && NextHandler()) {
    Handlers()[hwnd] = NextHandler();
    NextHandler() = nullptr;
  }
  auto it = Handlers().find(hwnd);
  LRESULT result = 0;
  if (it != Handlers().end() && it->second && it->second(hwnd, message, wParam, lParam, &result)) return result;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

inline const wchar_t* RecorderClass(UINT style = 0) {
  static bool registered[2] = {false, false};
  const bool dbl = (style & CS_DBLCLKS) != 0;
  const wchar_t* name = dbl ? L"RecorderDbl" : L"Recorder";
  if (!registered[dbl]) {
    WNDCLASSW wc{};
    wc.style = style;
    wc.lpfnWndProc = CALLBACK_Recorder;
    wc.lpszClassName = name;
    RegisterClassW(&wc);
    registered[dbl] = true;
  }
  return name;
}

inline HWND MakeTop(int x, int y, int w, int h, DWORD style = WS_POPUP | WS_VISIBLE, Handler handler = nullptr,
                    UINT classStyle = 0) {
  NextHandler() = std::move(handler);
  return CreateWindowExW(0, RecorderClass(classStyle), L"top", style, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
}

inline HWND MakeChild(HWND parent, int id, int x, int y, int w, int h, DWORD style = WS_CHILD | WS_VISIBLE,
                      Handler handler = nullptr) {
  NextHandler() = std::move(handler);
  return CreateWindowExW(0, RecorderClass(), L"child", style, x, y, w, h, parent,
                         reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
}

inline std::vector<UINT> MessagesOf(HWND hwnd) {
  std::vector<UINT> out;
  for (const Logged& l : Log())
    if (l.hwnd == hwnd) out.push_back(l.message);
  return out;
}

inline int Count(HWND hwnd, UINT message) {
  int n = 0;
  for (const Logged& l : Log())
    if (l.hwnd == hwnd && l.message == message) ++n;
  return n;
}

// A handler that paints the client area in one colour.
inline Handler PaintWith(COLORREF colour) {
  return [colour](HWND hwnd, UINT message, WPARAM, LPARAM, LRESULT* result) {
    if (message != WM_PAINT) return false;
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(hwnd, &ps);
    RECT rc{};
    GetClientRect(hwnd, &rc);
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &rc, brush);
    DeleteObject(brush);
    EndPaint(hwnd, &ps);
    *result = 0;
    return true;
  };
}

}  // namespace uitest
