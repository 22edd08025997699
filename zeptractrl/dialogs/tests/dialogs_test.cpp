/*
 * Runs the dialogs modally and reads their contents back through window messages. DoModal does not
 * return while the dialog is open, so the reading happens in a modal observer, which gets the
 * dialog's window. The observer also has to end the dialog, by clicking OK or posting WM_CLOSE, or
 * the test would hang. It is cleared after each run, because most observers here refer to local
 * variables of the function that set them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/control/listview.h"
#include "platform/ui/uitest.h"
#include "platform/ui/winuser.h"
#include "zeptractrl/dialogs/aboutdlg.h"
#include "zeptractrl/dialogs/attributedlg.h"
#include "zeptractrl/dialogs/programlistdlg.h"

namespace {

// What a shown list dialog holds.
struct Shown {
  std::wstring caption;
  std::vector<std::vector<std::wstring>> rows;
  // Column widths in column order, as the control reports them.
  std::vector<int> widths;
  int listWidth = 0;
  LRESULT exStyle = 0;
  bool visible = false;
};

// The buffer holds 255 characters and the terminator, so a longer text would be cut before it is
// compared.
std::wstring WindowText(HWND hwnd) {
  wchar_t buffer[256] = {0};
  GetWindowTextW(hwnd, buffer, 256);
  return buffer;
}

// The row number travels in wParam, while the column and the receiving buffer are given in the
// structure.
std::wstring CellText(HWND list, int item, int sub) {
  wchar_t buffer[256] = {0};
  LVITEMW lv{};
  lv.iSubItem = sub;
  lv.pszText = buffer;
  lv.cchTextMax = 256;
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
  return buffer;
}

Shown Read(HWND dialog) {
  Shown s;
  s.caption = WindowText(dialog);
  s.visible = IsWindowVisible(dialog);
  // The id is written as a number, so changing IDC_LIST makes the lookup fail. The result then has
  // no rows or widths, and the checks on the columns report it.
  HWND list = GetDlgItem(dialog, 214);
  if (!list) return s;
  RECT rc{};
  GetClientRect(list, &rc);
  s.listWidth = rc.right - rc.left;
  s.exStyle = SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
  // The number of columns is asked from the control rather than taken as two, so an extra column
  // shows up in the width checks.
  const LRESULT columns = SendMessageW(list, LVM_ZEP_GETCOLUMNCOUNT, 0, 0);
  for (LRESULT c = 0; c < columns; ++c)
    s.widths.push_back(static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c), 0)));
  const LRESULT count = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i)
    s.rows.push_back({CellText(list, static_cast<int>(i), 0), CellText(list, static_cast<int>(i), 1)});
  return s;
}

// Reads the dialog when it is shown, then presses OK.
Shown RunAndRead(CReportListDlg& dlg) {
  // Filled by the observer while DoModal is still running.
  Shown shown;
  dialogtest::SetModalObserver([&](HWND dialog) {
    // Reading has to come before the click: DoModal destroys the window before it returns, so
    // nothing could be read afterwards.
    shown = Read(dialog);
    // The point (5, 5) is relative to the button and well inside its 80 by 24 rectangle.
    platform::ui::test::ClickIn(GetDlgItem(dialog, IDOK), 5, 5);
  });
  EXPECT_EQ(IDOK, dlg.DoModal());
  dialogtest::SetModalObserver(nullptr);
  // Confirms that DoModal left no window behind, not only that it returned IDOK.
  EXPECT_EQ(nullptr, dlg.Hwnd());
  return shown;
}

// The pairs are given directly, without BuildAttributeRows, so three rows are enough. The pair
// with an empty value must still keep its row.
TEST(DialogsTest, AttributeDialogShowsItsPairs) {
  CAttributeDlg dlg;
  dlg.SetAttributes({{L"Channel ID", L"CH7"}, {L"Channel Name", L"News"}, {L"ISP", L""}});
  const Shown s = RunAndRead(dlg);
  EXPECT_TRUE(s.visible);
  EXPECT_EQ(L"Infomations", s.caption);
  // Grid lines (0x1) and full-row selection (0x20) together.
  EXPECT_EQ(0x21, s.exStyle);
  ASSERT_EQ(2u, s.widths.size());
  EXPECT_EQ(100, s.widths[0]);
  // The second column takes what is left of the client width, so the two widths add up to exactly
  // the list's width.
  EXPECT_EQ(s.listWidth - 100, s.widths[1]);
  const std::vector<std::vector<std::wstring>> expected = {
      {L"Channel ID", L"CH7"}, {L"Channel Name", L"News"}, {L"ISP", L""}};
  EXPECT_EQ(expected, s.rows);
}

TEST(DialogsTest, ProgramDialogMarksTheCurrentEntry) {
  setenv("TZ", "UTC0", 1);
  tzset();
  const int64_t ten = 1700042400;  // 2023-11-15 10:00 UTC
  // The starts are one hour apart: 10:00, 11:00 and 12:00.
  const std::vector<CProgramListDlg::Entry> entries = {
      {L"Morning", ten}, {L"Noon", ten + 3600}, {L"Afternoon", ten + 7200}};
  // An index of 7 lies beyond the three entries and must behave like -1: every row keeps the blank
  // mark.
  struct Case {
    int current;
    std::vector<std::vector<std::wstring>> rows;
  } cases[] = {
      {1,
       {{L" 2023-11-15 10:00", L"Morning"}, {L">2023-11-15 11:00", L"Noon"}, {L" 2023-11-15 12:00", L"Afternoon"}}},
      {-1,
       {{L" 2023-11-15 10:00", L"Morning"}, {L" 2023-11-15 11:00", L"Noon"}, {L" 2023-11-15 12:00", L"Afternoon"}}},
      {2,
       {{L" 2023-11-15 10:00", L"Morning"}, {L" 2023-11-15 11:00", L"Noon"}, {L">2023-11-15 12:00", L"Afternoon"}}},
      {7,
       {{L" 2023-11-15 10:00", L"Morning"}, {L" 2023-11-15 11:00", L"Noon"}, {L" 2023-11-15 12:00", L"Afternoon"}}},
  };
  for (const auto& c : cases) {
    CProgramListDlg dlg;
    dlg.SetPrograms(entries, c.current);
    const Shown s = RunAndRead(dlg);
    EXPECT_EQ(L"Program Parade", s.caption);
    EXPECT_EQ(0x21, s.exStyle);
    ASSERT_EQ(2u, s.widths.size());
    EXPECT_EQ(110, s.widths[0]);
    EXPECT_EQ(s.listWidth - 110, s.widths[1]);
    EXPECT_EQ(c.rows, s.rows) << "current " << c.current;
  }
}

// The columns are inserted before the rows are fetched, so both exist even when there is nothing
// to list.
TEST(DialogsTest, EmptyProgramListShowsAnEmptyDialog) {
  CProgramListDlg dlg;
  dlg.SetPrograms({}, -1);
  const Shown s = RunAndRead(dlg);
  EXPECT_TRUE(s.visible);
  EXPECT_TRUE(s.rows.empty());
  EXPECT_EQ(2u, s.widths.size());
}

TEST(DialogsTest, ClosingTheDialogAnswersCancel) {
  CAttributeDlg dlg;
  // The message is posted, not sent, so the dialog's own message loop handles the close after the
  // observer has returned.
  dialogtest::SetModalObserver([](HWND dialog) { PostMessageW(dialog, WM_CLOSE, 0, 0); });
  EXPECT_EQ(IDCANCEL, dlg.DoModal());
  dialogtest::SetModalObserver(nullptr);
}

TEST(DialogsTest, AboutBoxHasFourLinesAndOk) {
  CAboutDlg dlg;
  std::vector<std::wstring> texts;
  std::wstring caption;
  dialogtest::SetModalObserver([&](HWND dialog) {
    caption = WindowText(dialog);
    // Collects items 1001 to 1004 in order; the OK button's text follows as the fifth entry.
    for (int i = 0; i < 4; ++i) texts.push_back(WindowText(GetDlgItem(dialog, dialogres::kAboutFirstLine + i)));
    texts.push_back(WindowText(GetDlgItem(dialog, IDOK)));
    platform::ui::test::ClickIn(GetDlgItem(dialog, IDOK), 5, 5);
  });
  EXPECT_EQ(IDOK, dlg.DoModal());
  dialogtest::SetModalObserver(nullptr);
  EXPECT_EQ(L"About ZEPTRA", caption);
  const std::vector<std::wstring> expected = {dialogres::kAboutDialog.lines[0], dialogres::kAboutDialog.lines[1],
                                              dialogres::kAboutDialog.lines[2], dialogres::kAboutDialog.lines[3], L"OK"};
  EXPECT_EQ(expected, texts);
  // The comparison above takes its expected texts from the template itself, so this line ties one
  // of them to a fixed text.
  EXPECT_EQ(L"Version 1.0", texts[1]);
}

}  // namespace
