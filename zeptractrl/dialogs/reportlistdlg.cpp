/*
 * Shows pairs of texts in a two-column list inside a modal dialog. DoModal creates the window,
 * runs it and destroys it, while OnInitDialog adds the list and fills it from the derived class's
 * Rows(). The rows are fetched once per initialisation, so the derived class needs its data before
 * DoModal.
 */
#include "zeptractrl/dialogs/reportlistdlg.h"

#include <algorithm>

#include "platform/ui/control/listview.h"
#include "platform/ui/winuser.h"

namespace {

constexpr DWORD kExtendedStyle = LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT;  // 0x21

void InsertColumn(HWND list, int index, const wchar_t* title, int width) {
  LVCOLUMNW c{};
  c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
  // The structure's text pointer is not const because it also serves for reading; inserting a
  // column only reads the text.
  c.pszText = const_cast<LPWSTR>(title);
  c.cx = width;
  c.iSubItem = index;
  SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&c));
}

// A list view item is inserted with its first column only, so the second text needs its own
// message. That message uses the index the control returned, not the one asked for.
void AppendRow(HWND list, int index, const std::wstring& first, const std::wstring& second) {
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = index;
  item.pszText = const_cast<LPWSTR>(first.c_str());
  const LRESULT at = SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  if (at < 0) return;
  LVITEMW sub{};
  sub.iSubItem = 1;
  sub.pszText = const_cast<LPWSTR>(second.c_str());
  SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&sub));
}

}  // namespace

int CReportListDlg::DoModal(HWND parent) {
  const std::vector<Item> items = {
      {Item::kButton, IDOK, dialogres::kOkText, m_layout.ok},
  };
  if (!Create(parent, m_layout.caption, m_layout.dialog, items)) return IDCANCEL;
  const int result = RunModal();
  Destroy();
  return result;
}

HWND CReportListDlg::ListWindow() const { return Hwnd() ? GetDlgItem(Hwnd(), dialogres::IDC_LIST) : nullptr; }

void CReportListDlg::OnInitDialog() {
  HWND list = CreateListView(Hwnd(), dialogres::IDC_LIST, m_layout.list, LVS_SINGLESEL | LVS_NOSORTHEADER);
  if (!list) return;
  RECT client{};
  GetClientRect(list, &client);
  const int first = m_layout.firstColumnWidth;
  InsertColumn(list, 0, L"", first);
  // The clamp keeps the width from going negative when the first column is wider than the client
  // area. For a client width of 344 and a first column of 100 it gives 244.
  InsertColumn(list, 1, L"", std::max(0, static_cast<int>(client.right - client.left) - first));
  // A mask of 0 in wParam makes the control take the whole style value from lParam.
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, kExtendedStyle);
  const NameValueList rows = Rows();
  int index = 0;
  for (const auto& row : rows) AppendRow(list, index++, row.first, row.second);
}
