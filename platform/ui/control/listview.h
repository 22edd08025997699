// The report-style list view of the common controls (window class
// "SysListView32"): columns with a title and a width, rows of texts (one
// per column), the grid-lines and full-row-select extended styles, drawn
// with a header line and one text line per row. Registered once per
// process. Only the messages the controls use are answered.
#pragma once

#include "platform/ui/uitypes.h"

extern const wchar_t kListViewClass[];
void RegisterListViewClass();
// Registers the class and makes a visible report-style list view as child
// `id` of `parent` (style: WS_CHILD | WS_VISIBLE | LVS_REPORT | `style`).
HWND CreateListView(HWND parent, int id, const RECT& rect, DWORD style = 0);

// Window styles.
constexpr DWORD LVS_REPORT = 0x0001;
constexpr DWORD LVS_SINGLESEL = 0x0004;
constexpr DWORD LVS_NOSORTHEADER = 0x8000;

// Extended list-view styles.
constexpr DWORD LVS_EX_GRIDLINES = 0x00000001;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x00000020;

// Messages.
constexpr UINT LVM_FIRST = 0x1000;
constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
constexpr UINT LVM_DELETEALLITEMS = LVM_FIRST + 9;
constexpr UINT LVM_GETCOLUMNWIDTH = LVM_FIRST + 29;
constexpr UINT LVM_SETCOLUMNWIDTH = LVM_FIRST + 30;
constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54;
constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 55;
constexpr UINT LVM_INSERTITEMW = LVM_FIRST + 77;
constexpr UINT LVM_INSERTCOLUMNW = LVM_FIRST + 97;
constexpr UINT LVM_GETITEMTEXTW = LVM_FIRST + 115;
constexpr UINT LVM_SETITEMTEXTW = LVM_FIRST + 116;
// Not a message of the system's list view: the column count (the system
// asks the header control for it).
constexpr UINT LVM_ZEP_GETCOLUMNCOUNT = LVM_FIRST + 0x0F00;

// Column and item masks.
constexpr UINT LVCF_FMT = 0x0001;
constexpr UINT LVCF_WIDTH = 0x0002;
constexpr UINT LVCF_TEXT = 0x0004;
constexpr UINT LVCF_SUBITEM = 0x0008;
constexpr UINT LVIF_TEXT = 0x0001;
constexpr int LVCFMT_LEFT = 0x0000;

struct LVCOLUMNW {
  UINT mask;
  int fmt;
  int cx;
  LPWSTR pszText;
  int cchTextMax;
  int iSubItem;
};

struct LVITEMW {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
};
