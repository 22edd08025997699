/*
 * Drives the list view control purely through window messages, the way a client program does. The
 * helpers wrap the column, row and text messages, and the fixture gives each test a new, empty
 * list inside a visible popup parent. Most checks compare message results and texts read back,
 * while the grid line check paints the window and reads pixels.
 */
#include "platform/ui/control/listview.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ui/resource.h"
#include "platform/ui/uitest.h"
#include "platform/ui/ui.h"

namespace {

// The buffer starts as "?", so an empty result proves that the control wrote a terminator and did
// not just leave the buffer alone.
std::wstring Text(HWND list, int item, int sub) {
  wchar_t buffer[64] = {L'?'};
  LVITEMW lv{};
  lv.iSubItem = sub;
  lv.pszText = buffer;
  lv.cchTextMax = 64;
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
  return buffer;
}

LRESULT AddColumn(HWND list, int at, const wchar_t* title, int width) {
  LVCOLUMNW c{};
  c.mask = LVCF_TEXT | LVCF_WIDTH;
  c.pszText = const_cast<LPWSTR>(title);
  c.cx = width;
  return SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&c));
}

// The wanted position travels in iItem, not in WPARAM; the result is the index the row really got,
// or -1.
LRESULT AddRow(HWND list, int at, const wchar_t* text) {
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = at;
  item.pszText = const_cast<LPWSTR>(text);
  return SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

// The row goes in WPARAM and the column in iSubItem, the same split that Text uses for reading.
BOOL SetText(HWND list, int item, int sub, const wchar_t* text) {
  LVITEMW lv{};
  lv.iSubItem = sub;
  lv.pszText = const_cast<LPWSTR>(text);
  return static_cast<BOOL>(SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv)));
}

class ListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = L"ListViewTestParent";
    wc.hInstance = platform::ui::ThisModuleInstance();
    // Nothing unregisters the class, so in later tests of the same process the name is already
    // taken. The result is not checked, and the window is created from the existing registration.
    RegisterClassW(&wc);
    parent_ = CreateWindowExW(0, L"ListViewTestParent", L"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                              platform::ui::ThisModuleInstance(), nullptr);
    list_ = CreateListView(parent_, 214, RECT{0, 0, 300, 200});
  }
  // Destroying the parent also destroys the list, its child window.
  void TearDown() override { DestroyWindow(parent_); }
  HWND parent_ = nullptr;
  HWND list_ = nullptr;
};

TEST_F(ListViewTest, ColumnsRowsAndTexts) {
  ASSERT_NE(nullptr, list_);
  EXPECT_EQ(214, GetDlgCtrlID(list_));
  EXPECT_EQ(0, AddColumn(list_, 0, L"Name", 100));
  // Position 9 lies past the only column, so the new one is appended and gets index 1.
  EXPECT_EQ(1, AddColumn(list_, 9, L"Value", 200));
  EXPECT_EQ(2, SendMessageW(list_, LVM_ZEP_GETCOLUMNCOUNT, 0, 0));
  EXPECT_EQ(100, SendMessageW(list_, LVM_GETCOLUMNWIDTH, 0, 0));
  EXPECT_EQ(200, SendMessageW(list_, LVM_GETCOLUMNWIDTH, 1, 0));
  EXPECT_EQ(0, SendMessageW(list_, LVM_GETCOLUMNWIDTH, 2, 0));

  EXPECT_EQ(0, AddRow(list_, 0, L"b"));
  EXPECT_EQ(0, AddRow(list_, 0, L"a"));   // before b
  EXPECT_EQ(2, AddRow(list_, 50, L"c"));  // past the end: appended
  EXPECT_EQ(3, SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0));
  // After the three inserts the rows are a, b, c, so row 1 is "b" although it was inserted first.
  EXPECT_TRUE(SetText(list_, 1, 1, L"bee"));
  EXPECT_FALSE(SetText(list_, 1, 2, L"no such column"));
  EXPECT_FALSE(SetText(list_, 3, 0, L"no such row"));
  EXPECT_EQ(L"a", Text(list_, 0, 0));
  EXPECT_EQ(L"b", Text(list_, 1, 0));
  EXPECT_EQ(L"bee", Text(list_, 1, 1));
  // A cell that was never set and a row that does not exist both read as an empty string.
  EXPECT_EQ(L"", Text(list_, 0, 1));
  EXPECT_EQ(L"", Text(list_, 7, 0));
  EXPECT_EQ(L"c", Text(list_, 2, 0));

  EXPECT_TRUE(SendMessageW(list_, LVM_DELETEALLITEMS, 0, 0));
  EXPECT_EQ(0, SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0));
}

TEST_F(ListViewTest, TextIsCutToTheCallersBuffer) {
  AddColumn(list_, 0, L"Name", 100);
  AddRow(list_, 0, L"abcdef");
  wchar_t buffer[4];
  LVITEMW lv{};
  lv.pszText = buffer;
  lv.cchTextMax = 4;
  // Four characters of room hold "abc" and the terminator; the returned length leaves the
  // terminator out.
  EXPECT_EQ(3, SendMessageW(list_, LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&lv)));
  EXPECT_EQ(std::wstring(L"abc"), buffer);
}

TEST_F(ListViewTest, RefusesCallbackTextsAndBadItems) {
  AddColumn(list_, 0, L"Name", 100);
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  // A text pointer of -1 is LPSTR_TEXTCALLBACK, which asks the control to fetch the text from its
  // parent on demand. It must be recognised before anything dereferences it.
  item.pszText = reinterpret_cast<LPWSTR>(static_cast<intptr_t>(-1));
  EXPECT_EQ(-1, SendMessageW(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  item.pszText = nullptr;
  item.iItem = -1;
  EXPECT_EQ(-1, SendMessageW(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  item.iItem = 0;
  // A row is created through its first column, so an insert that names subitem 1 is refused even
  // with a valid index.
  item.iSubItem = 1;
  EXPECT_EQ(-1, SendMessageW(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(-1, SendMessageW(list_, LVM_INSERTITEMW, 0, 0));
  EXPECT_EQ(-1, SendMessageW(list_, LVM_INSERTCOLUMNW, 0, 0));
  EXPECT_EQ(0, SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0));
}

TEST_F(ListViewTest, ExtendedStyleMaskAndGridLines) {
  // A mask of 0 in WPARAM means that the whole style is replaced. The result is the previous
  // style, here 0.
  EXPECT_EQ(0, SendMessageW(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT));
  EXPECT_EQ(0x21, SendMessageW(list_, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
  // With a mask only the masked bits change: 0x20 is cleared, 0x01 stays, and the old 0x21 is
  // returned.
  EXPECT_EQ(0x21, SendMessageW(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, 0));
  EXPECT_EQ(LVS_EX_GRIDLINES, SendMessageW(list_, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));

  AddColumn(list_, 0, L"Name", 100);
  AddRow(list_, 0, L"row");
  // The pixels can be read only after painting, so the update is forced and pending messages are
  // handled first.
  UpdateWindow(parent_);
  platform::ui::test::Pump();
  // A vertical grid line ends the first column of the row under the header.
  const COLORREF grid = platform::ui::test::PixelOf(list_, 99, 20);
  EXPECT_EQ(grid, platform::ui::test::PixelOf(list_, 0, 2));  // the header's colour
  // Column 0 covers x 0 to 99, which puts its line at 99. At 150 there is no column edge, so a
  // different colour there shows that the match at 99 is not just a uniformly filled row.
  EXPECT_NE(grid, platform::ui::test::PixelOf(list_, 150, 20));
}

}  // namespace
