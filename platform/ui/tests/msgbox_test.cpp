/*
 * Tests message boxes in two modes. Headless, MessageBoxW answers at once, with the hook's answer
 * if one is set and otherwise with the default button. With box windows switched on, a real modal
 * box opens, and steps run by an observer press its keys and buttons while MessageBoxW waits. The
 * fixture's Show method installs the steps and returns the answer, and TearDown turns the windows
 * off again for the tests that expect the headless mode.
 */
#include <gtest/gtest.h>

#include "platform/ui/screen.h"
#include "platform/ui/tests/recorder.h"
#include "platform/ui/tests/widgettest.h"

using namespace uitest;
namespace uit = platform::ui::test;

namespace {

TEST(MessageBox, HeadlessWithoutAHookTheDefaultButtonAnswersAtOnce) {
  // The default flag counts buttons from the left: in MB_YESNO the second is No, in MB_YESNOCANCEL
  // the third is Cancel.
  const struct {
    UINT type;
    int answer;
  } cases[] = {
      {MB_OK, IDOK},
      {MB_OKCANCEL | MB_ICONWARNING, IDOK},
      {MB_YESNO, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_OKCANCEL | MB_DEFBUTTON3, IDCANCEL},  // past the last button: the last
      {MB_RETRYCANCEL, IDRETRY},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageBoxW(nullptr, L"text", L"caption", c.type), c.answer) << c.type;
  // A null caption is accepted, and the text is kept with its line break.
  MessageBoxW(nullptr, L"The channel is\nnot found.", nullptr, MB_OK);
  EXPECT_EQ(uit::LastMessageBoxText(), L"The channel is\nnot found.");
}

TEST(MessageBox, TheHookAnswersWithWhatWasAsked) {
  std::wstring text, caption;
  UINT type = 0;
  uit::SetMessageBoxAnswer([&](const std::wstring& t, const std::wstring& c, UINT ty) {
    text = t;
    caption = c;
    type = ty;
    return IDNO;
  });
  EXPECT_EQ(MessageBoxW(nullptr, L"Update now?", L"Player", MB_YESNO | MB_ICONQUESTION), IDNO);
  // The hook writes to locals of this test, so it has to be removed before they go out of scope.
  // The last call shows that the default button, Yes, answers again.
  uit::SetMessageBoxAnswer(nullptr);
  EXPECT_EQ(text, L"Update now?");
  EXPECT_EQ(caption, L"Player");
  EXPECT_EQ(type, MB_YESNO | MB_ICONQUESTION);
  EXPECT_EQ(MessageBoxW(nullptr, L"x", L"y", MB_YESNO), IDYES);
}

TEST(MessageBeep, SoundsTheBellCounted) {
  // The counter is shared by the whole process, so only the difference is compared.
  const int before = platform::ui::screen::BeepCount();
  EXPECT_TRUE(MessageBeep(MB_ICONWARNING));
  EXPECT_TRUE(MessageBeep(MB_SIMPLEBEEP));
  EXPECT_EQ(platform::ui::screen::BeepCount(), before + 2);
}

// Gives each test an owner window with the focus, so that disabling, centring and the return of
// the focus can be checked on it.
class MessageBoxWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    uit::UseMessageBoxWindows(true);
    owner_ = MakeTop(200, 100, 400, 300);
    SetFocus(owner_);
  }
  void TearDown() override {
    uit::SetMessageBoxObserver(nullptr);
    uit::UseMessageBoxWindows(false);
    DestroyWindow(owner_);
    uit::Pump();
    Log().clear();
  }
  // Shows a box with the steps run while it is open; closed after them.
  int Show(UINT type, std::vector<Step> steps, const wchar_t* text = L"Play this channel?") {
    // Starts as null and is set by a step put before the others, so box_ names the box of this
    // call and can be tested with IsWindow after it closed.
    box_ = nullptr;
    steps.insert(steps.begin(), [this](HWND box) { box_ = box; });
    // Reached only when the steps left the box open. That fails the test, and WM_CLOSE then lets
    // MessageBoxW return instead of hanging the run.
    uit::SetMessageBoxObserver(Scripted(std::move(steps), [](HWND box) {
      ADD_FAILURE() << "the box is still open";
      SendMessageW(box, WM_CLOSE, 0, 0);
    }));
    const int answer = MessageBoxW(owner_, text, L"Zep Player", type);
    uit::SetMessageBoxObserver(nullptr);
    return answer;
  }
  HWND owner_ = nullptr;
  HWND box_ = nullptr;
};

Step PressKey(UINT vk) {
  return [vk](HWND) { uit::Key(WM_KEYDOWN, vk); };
}

TEST_F(MessageBoxWindow, KeysAnswer) {
  // With MB_YESNOCANCEL the focus starts on Yes; two tabs take it over No to Cancel, which return
  // presses. With MB_YESNO, left from Yes wraps round to No, and space presses it.
  const struct {
    const char* name;
    UINT type;
    std::vector<UINT> keys;
    int answer;
  } cases[] = {
      {"return: default", MB_OKCANCEL, {VK_RETURN}, IDOK},
      {"return: second default", MB_YESNO | MB_DEFBUTTON2, {VK_RETURN}, IDNO},
      {"escape cancels", MB_OKCANCEL, {VK_ESCAPE}, IDCANCEL},
      {"escape without cancel: last", MB_YESNO, {VK_ESCAPE}, IDNO},
      {"escape on OK", MB_OK | MB_ICONINFORMATION, {VK_ESCAPE}, IDOK},
      {"tab moves", MB_YESNOCANCEL, {VK_TAB, VK_TAB, VK_RETURN}, IDCANCEL},
      {"left wraps", MB_YESNO, {VK_LEFT, VK_SPACE}, IDNO},
      {"letter", MB_YESNO, {'N'}, IDNO},
  };
  for (const auto& c : cases) {
    std::vector<Step> steps;
    for (UINT k : c.keys) steps.push_back(PressKey(k));
    EXPECT_EQ(Show(c.type, steps), c.answer) << c.name;
    EXPECT_FALSE(IsWindow(box_)) << c.name;
    // The owner was disabled while the box was open; the focus must come back to it after every
    // way of answering.
    EXPECT_EQ(GetFocus(), owner_) << c.name;
  }
}

TEST_F(MessageBoxWindow, ClosingAnswersCancelOrOk) {
  const struct {
    UINT type;
    int answer;
  } cases[] = {{MB_OK, IDOK}, {MB_OKCANCEL, IDCANCEL}, {MB_YESNO, IDNO}};
  for (const auto& c : cases)
    EXPECT_EQ(Show(c.type, {[](HWND box) { PostMessageW(box, WM_CLOSE, 0, 0); }}), c.answer) << c.type;
  // The owner destroyed takes the box with it.
  EXPECT_EQ(Show(MB_OKCANCEL, {[this](HWND) { DestroyWindow(owner_); }}), IDCANCEL);
  EXPECT_FALSE(IsWindow(box_));
  // The step destroyed the owner, so TearDown gets a new one to destroy.
  owner_ = MakeTop(0, 0, 10, 10);
}

TEST_F(MessageBoxWindow, AClickOnAButtonAnswersIt) {
  auto clickButton = [](int index) {
    return [index](HWND box) {
      RECT r{};
      // ASSERT_TRUE needs a function returning void, which this inner step is. A failure leaves
      // only the step; the box then stays open and is closed by the function set in Show.
      ASSERT_TRUE(uit::MessageBoxButtonRect(box, index, &r));
      const POINT c = CentreOf(r);
      uit::ClickIn(box, c.x, c.y);
    };
  };
  // Index 1 of Yes, No and Cancel is No.
  EXPECT_EQ(Show(MB_YESNOCANCEL, {clickButton(1)}), IDNO);
  // Pressed on one button and released elsewhere: no answer.
  EXPECT_EQ(Show(MB_OKCANCEL,
                 {[](HWND box) {
                    RECT r{};
                    uit::MessageBoxButtonRect(box, 0, &r);
                    // Pressed 2 pixels inside OK and released 30 pixels to its left. Had that
                    // counted as a click, the answer would be IDOK; IDCANCEL proves that the box
                    // stayed open for the second step.
                    uit::MouseButtonIn(box, WM_LBUTTONDOWN, r.left + 2, r.top + 2);
                    uit::MouseButtonIn(box, WM_LBUTTONUP, r.left - 30, r.top + 2);
                  },
                  clickButton(1)}),
            IDCANCEL);
}

TEST_F(MessageBoxWindow, AModalBoxCentredOnItsOwnerWithTheCaptionAndTheText) {
  RECT one{}, three{};
  wchar_t title[64] = {};
  BOOL ownerEnabled = TRUE;
  HWND ownerOfBox = nullptr;
  bool iconMark = false;
  Show(MB_OK | MB_ICONERROR, {[&](HWND box) {
         GetWindowRect(box, &one);
         GetWindowTextW(box, title, 64);
         // Read while the box is open, because the owner is enabled again by the time Show
         // returns.
         ownerEnabled = IsWindowEnabled(owner_);
         ownerOfBox = GetParent(box);
         RECT rc{};
         GetClientRect(box, &rc);
         // The error icon is recognised by a single pixel with strong red and little green.
         iconMark = AnyPixel(box, rc, [](COLORREF c) { return GetRValue(c) > 150 && GetGValue(c) < 80; });
       },
       PressKey(VK_RETURN)},
       L"One line");
  EXPECT_STREQ(title, L"Zep Player");
  EXPECT_FALSE(ownerEnabled);
  EXPECT_TRUE(IsWindowEnabled(owner_));
  EXPECT_EQ(ownerOfBox, owner_);
  EXPECT_TRUE(iconMark);
  // The owner starts at (200, 100) and is 400 by 300, so its centre is (400, 250). One pixel is
  // allowed for halving an odd size.
  EXPECT_NEAR((one.left + one.right) / 2, 400, 1);
  EXPECT_NEAR((one.top + one.bottom) / 2, 250, 1);
  // Measured again without the icon, so that the number of text lines is the only difference
  // between the two heights.
  Show(MB_OK, {[&](HWND box) { GetWindowRect(box, &one); }, PressKey(VK_RETURN)}, L"One line");
  Show(MB_OK, {[&](HWND box) { GetWindowRect(box, &three); }, PressKey(VK_RETURN)}, L"One line\nTwo\nThree");
  EXPECT_GT(three.bottom - three.top, one.bottom - one.top);
}

}  // namespace
