/*
 * Keeps a list window's columns, rows of texts and extended style bits in a heap object attached
 * to the window, and draws them with GDI. The window procedure makes that object at WM_NCCREATE,
 * passes it to the helpers that insert, set, read or paint, and frees it at WM_NCDESTROY. Changes
 * to the content mark the window for repainting, and WM_PAINT draws from the stored state alone.
 * The class must be registered before a window is made, which CreateListView sees to itself.
 */
#include "platform/ui/control/listview.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/resource.h"
#include "platform/ui/ui.h"

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be private to this unit.
const wchar_t kListViewClass[] = L"SysListView32";

namespace {

// Bounds on what a caller can make a list hold.
constexpr size_t kMaxColumns = 64;
constexpr size_t kMaxRows = 100000;
constexpr size_t kMaxText = 4096;
constexpr int kMaxColumnWidth = 16384;
inline LPWSTR TextCallback() { return reinterpret_cast<LPWSTR>(static_cast<intptr_t>(-1)); }

struct Column {
  std::wstring title;
  int width = 0;
};

// Owned by its window through GWLP_USERDATA. A row may be shorter than `columns`, and its missing
// texts count as empty.
struct ListState {
  DWORD exStyle = 0;
  std::vector<Column> columns;
  std::vector<std::vector<std::wstring>> rows;  // a row holds one text per column it was given
};

ListState* StateOf(HWND hwnd) { return reinterpret_cast<ListState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

// A null pointer reads as an empty text. The callback marker is the address -1, which must not be
// read through, so it is refused and the callers leave the list unchanged.
bool ReadText(LPCWSTR text, std::wstring* out) {
  out->clear();
  if (text == nullptr) return true;
  if (text == TextCallback()) return false;
  for (size_t i = 0; i < kMaxText && text[i]; ++i) out->push_back(text[i]);
  return true;
}

int ClampWidth(int cx) { return std::max(0, std::min(cx, kMaxColumnWidth)); }

LRESULT InsertColumn(ListState& s, WPARAM index, const LVCOLUMNW* c) {
  if (!c || s.columns.size() >= kMaxColumns) return -1;
  Column col;
  if ((c->mask & LVCF_TEXT) && !ReadText(c->pszText, &col.title)) return -1;
  if (c->mask & LVCF_WIDTH) col.width = ClampWidth(c->cx);
  const size_t at = std::min<size_t>(index, s.columns.size());
  s.columns.insert(s.columns.begin() + static_cast<ptrdiff_t>(at), std::move(col));
  // Keeps the texts under their own columns: a column put in at 1 turns the row {a, b} into {a,
  // "", b}. A row that ends before the new column needs no gap.
  for (auto& row : s.rows)
    if (at < row.size()) row.insert(row.begin() + static_cast<ptrdiff_t>(at), std::wstring());
  return static_cast<LRESULT>(at);
}

// A new row starts with the text of its first column only; SetItemText adds the others. An index
// past the end appends, a negative one gives -1.
LRESULT InsertItem(ListState& s, const LVITEMW* item) {
  if (!item || item->iItem < 0 || item->iSubItem != 0 || s.rows.size() >= kMaxRows) return -1;
  std::wstring text;
  if ((item->mask & LVIF_TEXT) && !ReadText(item->pszText, &text)) return -1;
  const size_t at = std::min<size_t>(static_cast<size_t>(item->iItem), s.rows.size());
  s.rows.insert(s.rows.begin() + static_cast<ptrdiff_t>(at), std::vector<std::wstring>{std::move(text)});
  return static_cast<LRESULT>(at);
}

LRESULT SetItemText(ListState& s, WPARAM index, const LVITEMW* item) {
  if (!item || index >= s.rows.size() || item->iSubItem < 0) return FALSE;
  const size_t sub = static_cast<size_t>(item->iSubItem);
  // Column 0 is let through even in a list without columns, as InsertItem gives each row that
  // text.
  if (sub != 0 && sub >= s.columns.size()) return FALSE;
  std::wstring text;
  if (!ReadText(item->pszText, &text)) return FALSE;
  auto& row = s.rows[index];
  // Fills the gap with empty texts: setting text 2 of a row that holds one makes the row three
  // long.
  if (row.size() <= sub) row.resize(sub + 1);
  row[sub] = std::move(text);
  return TRUE;
}

LRESULT GetItemText(const ListState& s, WPARAM index, LVITEMW* item) {
  if (!item || !item->pszText || item->pszText == TextCallback() || item->cchTextMax <= 0) return 0;
  // Terminated first, so the returns below leave the caller an empty string.
  item->pszText[0] = L'\0';
  if (index >= s.rows.size() || item->iSubItem < 0) return 0;
  const auto& row = s.rows[index];
  const size_t sub = static_cast<size_t>(item->iSubItem);
  if (sub >= row.size()) return 0;
  // cchTextMax counts the terminator: a buffer of 4 gets "hel" from "hello", and the result is 3.
  const size_t n = std::min(row[sub].size(), static_cast<size_t>(item->cchTextMax) - 1);
  std::copy(row[sub].begin(), row[sub].begin() + static_cast<ptrdiff_t>(n), item->pszText);
  item->pszText[n] = L'\0';
  return static_cast<LRESULT>(n);
}

void Paint(HWND hwnd, const ListState& s) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc) {
    RECT client{};
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // A font height of 16 gives lines of 20 pixels. The lower bound keeps the step positive even
    // if the metrics stay zero.
    const int line = std::max<LONG>(tm.tmHeight, 1) + 4;
    SetBkMode(dc, TRANSPARENT);
    const UINT format = DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS | DT_VCENTER;
    HBRUSH grid = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
    RECT header{client.left, client.top, client.right, client.top + line};
    FillRect(dc, &header, grid);
    int x = client.left;
    for (const Column& c : s.columns) {
      RECT cell{x + 2, header.top, x + c.width - 2, header.bottom};
      DrawTextW(dc, c.title.c_str(), static_cast<int>(c.title.size()), &cell, format);
      x += c.width;
    }
    int y = header.bottom;
    for (const auto& row : s.rows) {
      if (y >= client.bottom) break;
      x = client.left;
      for (size_t i = 0; i < s.columns.size(); ++i) {
        const int w = s.columns[i].width;
        if (i < row.size()) {
          RECT cell{x + 2, y, x + w - 2, y + line};
          DrawTextW(dc, row[i].c_str(), static_cast<int>(row[i].size()), &cell, format);
        }
        // Outside the check for a text, so that a row shorter than the columns gets its grid lines
        // too.
        if (s.exStyle & LVS_EX_GRIDLINES) {
          RECT v{x + w - 1, y, x + w, y + line};
          FillRect(dc, &v, grid);
        }
        x += w;
      }
      y += line;
      if (s.exStyle & LVS_EX_GRIDLINES) {
        RECT h{client.left, y - 1, client.right, y};
        FillRect(dc, &h, grid);
      }
    }
  }
  EndPaint(hwnd, &ps);
}

LRESULT ListViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new ListState));
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  ListState* s = StateOf(hwnd);
  if (message == WM_NCDESTROY) {
    // The slot is cleared before the delete, so a message that still arrives finds null and goes
    // to DefWindowProcW.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    delete s;
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  if (!s) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_PAINT:
      Paint(hwnd, *s);
      return 0;
    case LVM_GETITEMCOUNT:
      return static_cast<LRESULT>(s->rows.size());
    case LVM_ZEP_GETCOLUMNCOUNT:
      return static_cast<LRESULT>(s->columns.size());
    case LVM_DELETEALLITEMS:
      s->rows.clear();
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case LVM_GETCOLUMNWIDTH:
      return wParam < s->columns.size() ? s->columns[wParam].width : 0;
    case LVM_SETCOLUMNWIDTH:
      if (wParam >= s->columns.size()) return FALSE;
      // The width is the signed low word of lParam: 0xFFF6 reads as -10 and is stored as 0.
      s->columns[wParam].width = ClampWidth(static_cast<int>(static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam)))));
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      const DWORD old = s->exStyle;
      // A zero mask means all bits. With an old style of 0x01, mask 0x20 and value 0x20 give 0x21,
      // while mask 0 and value 0x20 give 0x20.
      const DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
      s->exStyle = (old & ~mask) | (static_cast<DWORD>(lParam) & mask);
      InvalidateRect(hwnd, nullptr, TRUE);
      return static_cast<LRESULT>(old);
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
      return static_cast<LRESULT>(s->exStyle);
    case LVM_INSERTCOLUMNW: {
      const LRESULT r = InsertColumn(*s, wParam, reinterpret_cast<const LVCOLUMNW*>(lParam));
      InvalidateRect(hwnd, nullptr, TRUE);
      return r;
    }
    case LVM_INSERTITEMW: {
      const LRESULT r = InsertItem(*s, reinterpret_cast<const LVITEMW*>(lParam));
      InvalidateRect(hwnd, nullptr, TRUE);
      return r;
    }
    case LVM_SETITEMTEXTW: {
      const LRESULT r = SetItemText(*s, wParam, reinterpret_cast<const LVITEMW*>(lParam));
      InvalidateRect(hwnd, nullptr, TRUE);
      return r;
    }
    case LVM_GETITEMTEXTW:
      return GetItemText(*s, wParam, reinterpret_cast<LVITEMW*>(lParam));
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

void RegisterListViewClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSW wc{};
    if (GetClassInfoW(platform::ui::ThisModuleInstance(), kListViewClass, &wc)) return;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &ListViewProc;
    wc.lpszClassName = kListViewClass;
    wc.hInstance = platform::ui::ThisModuleInstance();
    RegisterClassW(&wc);
  });
}

// The rectangle holds edges, so width and height are worked out here; for a child window the menu
// argument carries its id.
HWND CreateListView(HWND parent, int id, const RECT& rect, DWORD style) {
  RegisterListViewClass();
  return CreateWindowExW(0, kListViewClass, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | style, rect.left, rect.top,
                         rect.right - rect.left, rect.bottom - rect.top, parent,
                         reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), platform::ui::ThisModuleInstance(),
                         nullptr);
}
