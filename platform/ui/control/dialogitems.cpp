/*
 * Implements the window procedures of the dialog's items and registers their classes. Input
 * changes an item's state first and then sends WM_COMMAND to the parent, which handles it before
 * the call returns and can read the new state. A check box keeps its state directly in the
 * window's user data, while an edit box keeps a pointer to an EditState there that lives from
 * WM_NCCREATE to WM_NCDESTROY. The edit box's text itself stays in the window; EditText compares
 * it with the last known copy before the caret or selection is used. Painting also settles the
 * horizontal scroll, which the next click uses to find its character.
 */
#include "platform/ui/control/dialogitems.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/ui/control/dialog.h"
#include "platform/ui/resource.h"
#include "platform/ui/ui.h"

const wchar_t kStaticClass[] = L"Static";
const wchar_t kButtonClass[] = L"Button";
const wchar_t kTextBoxClass[] = L"ZepReadOnlyEdit";
const wchar_t kCheckBoxClass[] = L"ZepCheckBox";
const wchar_t kEditClass[] = L"ZepEdit";

namespace {

// Draws the window's text over whatever background is there. EndPaint is called even without a
// device context, so the BeginPaint is closed in both cases.
void PaintText(HWND hwnd, UINT format) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc) {
    const int n = GetWindowTextLengthW(hwnd);
    std::vector<wchar_t> text(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(hwnd, text.data(), n + 1);
    RECT rc{};
    GetClientRect(hwnd, &rc);
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, text.data(), n, &rc, format);
  }
  EndPaint(hwnd, &ps);
}

// Sent, not posted: the parent's handler has finished when this returns and may have destroyed the
// window, so the callers do nothing more with it.
void Clicked(HWND hwnd) {
  SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED), reinterpret_cast<LPARAM>(hwnd));
}

LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PaintText(hwnd, DT_LEFT | DT_NOPREFIX);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      PaintText(hwnd, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      // With the capture held, the release is delivered here even if the mouse has left the
      // button, so a press can be dropped by moving away.
      SetCapture(hwnd);
      return 0;
    case WM_LBUTTONUP: {
      // Read before ReleaseCapture, which gives the capture up. A release without a press that
      // began here is no click.
      const bool captured = GetCapture() == hwnd;
      if (captured) ReleaseCapture();
      RECT rc{};
      GetClientRect(hwnd, &rc);
      const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
      // The right and bottom edges are outside: in a button 80 wide, x from 0 to 79 counts.
      if (captured && x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom) Clicked(hwnd);
      return 0;
    }
    case WM_KEYUP:
      if (wParam == VK_SPACE) Clicked(hwnd);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

std::wstring TextOf(HWND hwnd) {
  const int n = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  // The buffer has room for the terminating null; the string is then cut to what was really
  // copied, and is empty if nothing was.
  const int got = GetWindowTextW(hwnd, &text[0], n + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

bool Inside(HWND hwnd, LPARAM lParam) {
  RECT rc{};
  GetClientRect(hwnd, &rc);
  const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
  return x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom;
}

// ---- Check box: the state lives in the window's user data ----

constexpr int kCheckSize = 13;

bool IsChecked(HWND hwnd) { return GetWindowLongPtrW(hwnd, GWLP_USERDATA) != 0; }

// Redraws but tells the parent nothing, so BM_SETCHECK from the program's side sends no
// BN_CLICKED.
void SetChecked(HWND hwnd, bool checked) {
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, checked ? 1 : 0);
  InvalidateRect(hwnd, nullptr, TRUE);
}

// The state turns over before the parent hears of it, so IsItemChecked in the parent's handler
// gives the new state.
void Toggle(HWND hwnd) {
  SetChecked(hwnd, !IsChecked(hwnd));
  Clicked(hwnd);
}

void PaintCheckBox(HWND hwnd) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc) {
    RECT rc{};
    GetClientRect(hwnd, &rc);
    // Centres the square: in a box 20 high, (20 - 13) / 2 = 3, so it covers 3 to 16. In a box
    // lower than the square the offset stays 0 and the square starts at the top.
    const int top = rc.top + std::max(0, static_cast<int>(rc.bottom - rc.top - kCheckSize) / 2);
    RECT box{rc.left, top, rc.left + kCheckSize, top + kCheckSize};
    FrameRect(dc, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    if (IsChecked(hwnd)) {
      RECT mark = box;
      // Three pixels off each side leave a filled mark of 7 by 7 inside the 13 by 13 frame.
      InflateRect(&mark, -3, -3);
      FillRect(dc, &mark, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
    const std::wstring text = TextOf(hwnd);
    RECT label{rc.left + kCheckSize + 4, rc.top, rc.right, rc.bottom};
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &label, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  EndPaint(hwnd, &ps);
}

LRESULT CheckBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      PaintCheckBox(hwnd);
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      SetCapture(hwnd);
      return 0;
    case WM_LBUTTONUP: {
      const bool captured = GetCapture() == hwnd;
      if (captured) ReleaseCapture();
      if (captured && Inside(hwnd, lParam)) Toggle(hwnd);
      return 0;
    }
    case WM_KEYUP:
      if (wParam == VK_SPACE) Toggle(hwnd);
      return 0;
    case BM_GETCHECK:
      return IsChecked(hwnd) ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
      // A value other than BST_CHECKED clears the box; there is no third state.
      SetChecked(hwnd, wParam == BST_CHECKED);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// ---- Edit box: its caret and limit live beside the window ----

constexpr int kEditPadding = 2;
constexpr wchar_t kBackspace = 0x08;

// Asks for the redraw before telling the parent, whose handler may do anything with the box, even
// destroy it.
void Changed(HWND hwnd) {
  InvalidateRect(hwnd, nullptr, TRUE);
  SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), EN_CHANGE), reinterpret_cast<LPARAM>(hwnd));
}

constexpr wchar_t kSelectAll = 0x01;  // Ctrl+A as a character
constexpr COLORREF kSelectionFace = 0x00D77800;  // RGB(0, 120, 215)
constexpr COLORREF kSelectionText = 0x00FFFFFF;

// Caret and anchor are character offsets from 0 to the text's length. The selection lies between
// them, whichever is larger, and is empty when they are equal.
struct EditState {
  size_t caret = 0;
  size_t anchor = 0;  // the selection's other end (the caret's place when none)
  size_t limit = kEditDefaultLimit;
  int scroll = 0;     // pixels of the text left of the view
  // Differs from the window's text once something other than SetEditText has changed it; EditText
  // detects outside changes that way.
  std::wstring known;  // the text as the box last left it
};

EditState* StateOf(HWND hwnd) { return reinterpret_cast<EditState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

size_t SelectionStart(const EditState* s) { return std::min(s->caret, s->anchor); }
size_t SelectionEnd(const EditState* s) { return std::max(s->caret, s->anchor); }
void Collapse(EditState* s) { s->anchor = s->caret; }

// The box's text; text set from outside puts the caret at its end.
std::wstring EditText(HWND hwnd, EditState* s) {
  std::wstring text = TextOf(hwnd);
  // The box's own edits update `known` as well, so they keep their caret. Setting the same text
  // again from outside is not noticed and leaves the caret alone.
  if (text != s->known) {
    s->known = text;
    s->caret = s->anchor = text.size();
  }
  // Keeps both offsets within the text, as erase and insert throw on a position past the end.
  s->caret = std::min(s->caret, text.size());
  s->anchor = std::min(s->anchor, text.size());
  return text;
}

void SetEditText(HWND hwnd, EditState* s, const std::wstring& text) {
  SetWindowTextW(hwnd, text.c_str());
  // Stored before Changed, because the parent's handler can come back into EditText, which would
  // take the new text for an outside change and move the caret to its end. Callers place the caret
  // beforehand and leave `s` alone afterwards, as the handler may destroy the box and its state
  // with it.
  s->known = text;
  Changed(hwnd);
}

// Takes the selected text out (the caret where it was); false when nothing
// is selected.
bool EraseSelection(EditState* s, std::wstring* text) {
  if (s->caret == s->anchor) return false;
  // With the caret at 5 and the anchor at 2, three characters from offset 2 go and both ends
  // become 2; the direction of the selection does not matter.
  const size_t from = SelectionStart(s);
  text->erase(from, SelectionEnd(s) - from);
  s->caret = s->anchor = from;
  return true;
}

bool IsNumberBox(HWND hwnd) { return (GetWindowLongPtrW(hwnd, GWL_STYLE) & ES_NUMBER) != 0; }

// The text's width up to `count` characters in the box's font.
int PrefixWidth(HWND hwnd, const std::wstring& text, size_t count) {
  HDC dc = GetDC(hwnd);
  if (!dc) return 0;
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(count), &size);
  ReleaseDC(hwnd, dc);
  return size.cx;
}

// The view follows the caret: scrolled so that the caret is inside it, and
// no further than the text's end needs.
void FollowCaret(HWND hwnd, EditState* s, const std::wstring& text) {
  RECT rc{};
  GetClientRect(hwnd, &rc);
  // The padding on both sides and one pixel for the caret line come off: a client width of 100
  // leaves 95. At least 1 remains in a very narrow box.
  const int view = std::max(1, static_cast<int>(rc.right - rc.left) - 2 * kEditPadding - 1);
  const int caretX = PrefixWidth(hwnd, text, s->caret);
  const int all = PrefixWidth(hwnd, text, text.size());
  // With a view of 95 and the caret at 150, an unscrolled text moves to 55.
  if (caretX - s->scroll > view) s->scroll = caretX - view;
  if (caretX < s->scroll) s->scroll = caretX;
  // Brings the text back after it gets shorter: at scroll 55 with 120 pixels of text left, it
  // drops to 120 - 95 = 25. Text that fits gives 0. The caret stays in view, since it is never
  // past the text's end.
  s->scroll = std::max(0, std::min(s->scroll, all - view));
}

void PaintEdit(HWND hwnd) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  EditState* s = StateOf(hwnd);
  if (dc && s) {
    RECT rc{};
    GetClientRect(hwnd, &rc);
    FillRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    FrameRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    const std::wstring text = EditText(hwnd, s);
    // Must come after EditText, which may move the caret, and before the drawing, which uses the
    // scroll. CaretAt later gets this same value, so a click is measured against what was painted.
    FollowCaret(hwnd, s, text);
    const RECT inner{rc.left + kEditPadding, rc.top, rc.right - kEditPadding, rc.bottom};
    // Keeps scrolled text off the frame and the side padding.
    IntersectClipRect(dc, inner.left, inner.top + 1, inner.right, inner.bottom - 1);
    // The text from the view's left edge on.
    RECT line{inner.left - s->scroll, inner.top, std::max(inner.right, inner.left - s->scroll + 0x7FFF), inner.bottom};
    const int count = static_cast<int>(text.size());
    const UINT format = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP;
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, text.c_str(), count, &line, format);
    const bool focused = GetFocus() == hwnd;
    if (focused && s->caret != s->anchor) {
      // The selection: light text on the selection's face.
      const int from = line.left + PrefixWidth(hwnd, text, SelectionStart(s));
      const int to = line.left + PrefixWidth(hwnd, text, SelectionEnd(s));
      RECT face{from, rc.top + kEditPadding, to, rc.bottom - kEditPadding};
      HBRUSH brush = CreateSolidBrush(kSelectionFace);
      FillRect(dc, &face, brush);
      DeleteObject(brush);
      // The whole text is drawn again in the light colour, but clipped to the selection, so the
      // selected characters stay exactly where the first pass put them.
      IntersectClipRect(dc, face.left, face.top, face.right, face.bottom);
      const COLORREF old = SetTextColor(dc, kSelectionText);
      DrawTextW(dc, text.c_str(), count, &line, format);
      SetTextColor(dc, old);
    } else if (focused) {
      // Continuing the 100 pixel example, line.left is 2 - 55 = -53 and the caret at 150 lands on
      // x 97, the last pixel inside the clip.
      const int x = line.left + PrefixWidth(hwnd, text, s->caret);
      RECT caret{x, rc.top + kEditPadding, x + 1, rc.bottom - kEditPadding};
      FillRect(dc, &caret, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
  }
  EndPaint(hwnd, &ps);
}

// The character boundary nearest to client x (the view scrolled by `scroll`).
size_t CaretAt(HWND hwnd, const std::wstring& text, int x, int scroll) {
  const int target = x - kEditPadding + scroll;
  int previous = 0;
  for (size_t i = 1; i <= text.size(); ++i) {
    const int w = PrefixWidth(hwnd, text, i);
    // Picks the nearer side of the character. With boundaries at 10 and 20, a target of 14 gives
    // the first and 15, the middle, gives the second. A target left of the text gives 0, one
    // beyond it the text's length.
    if (target < w) return (target - previous < w - target) ? i - 1 : i;
    previous = w;
  }
  return text.size();
}

// Handles one typed character. Refused characters, and a backspace with nothing to remove, return
// early, so the parent gets no EN_CHANGE without a change.
LRESULT OnEditChar(HWND hwnd, EditState* s, wchar_t c) {
  std::wstring text = EditText(hwnd, s);
  if (c == kSelectAll) {
    s->anchor = 0;
    s->caret = text.size();
    InvalidateRect(hwnd, nullptr, TRUE);
    return 0;
  }
  if (c == kBackspace) {
    // A selection is removed whole; otherwise the character before the caret goes.
    if (!EraseSelection(s, &text)) {
      if (s->caret == 0) return 0;
      text.erase(--s->caret, 1);
      Collapse(s);
    }
  } else {
    // Control characters such as Tab, Enter or other Ctrl combinations arrive as WM_CHAR too and
    // would otherwise be inserted.
    const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
    if (control) return 0;
    if (IsNumberBox(hwnd) && (c < L'0' || c > L'9')) return 0;
    // Typing replaces the selection.
    if (text.size() - (SelectionEnd(s) - SelectionStart(s)) >= s->limit) return 0;
    // The limit is tested on what remains without the selection: with a limit of 5, five
    // characters and two of them selected, 3 remain and the new one fits. All refusals come before
    // this line, so a refused character leaves the selection as it was.
    EraseSelection(s, &text);
    text.insert(s->caret++, 1, c);
    // The insertion moved just the caret; without this the new character would be left selected.
    Collapse(s);
  }
  SetEditText(hwnd, s, text);
  return 0;
}

// Moving keys shift the caret from where it stands and then drop the selection. They redraw
// without EN_CHANGE, since the text stays the same.
LRESULT OnEditKey(HWND hwnd, EditState* s, WPARAM key) {
  std::wstring text = EditText(hwnd, s);
  switch (key) {
    case VK_LEFT:
      if (s->caret > 0) --s->caret;
      break;
    case VK_RIGHT:
      if (s->caret < text.size()) ++s->caret;
      break;
    case VK_HOME:
      s->caret = 0;
      break;
    case VK_END:
      s->caret = text.size();
      break;
    case VK_DELETE:
      if (EraseSelection(s, &text)) {
        SetEditText(hwnd, s, text);
      } else if (s->caret < text.size()) {
        text.erase(s->caret, 1);
        SetEditText(hwnd, s, text);
      }
      // Leaves before the Collapse below: the caret is already right, and after SetEditText the
      // parent may have destroyed the state.
      return 0;
    default:
      return 0;
  }
  Collapse(s);
  InvalidateRect(hwnd, nullptr, TRUE);
  return 0;
}

LRESULT EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* s = new (std::nothrow) EditState;
    // Refusing WM_NCCREATE makes CreateWindowExW fail, so past this point a box has its state.
    if (!s) return FALSE;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  EditState* s = StateOf(hwnd);
  if (message == WM_NCDESTROY) {
    // Cleared before the delete, so a later message finds no state and goes to the default
    // handling instead of freed memory.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    delete s;
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  if (!s) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_PAINT:
      PaintEdit(hwnd);
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      // EditText may put the caret at the end when the text was changed from outside; the position
      // from the click is stored after that and wins.
      s->caret = CaretAt(hwnd, EditText(hwnd, s), GET_X_LPARAM(lParam), s->scroll);
      Collapse(s);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_CHAR:
      return OnEditChar(hwnd, s, static_cast<wchar_t>(wParam));
    case WM_KEYDOWN:
      return OnEditKey(hwnd, s, wParam);
    case EM_LIMITTEXT: {
      const size_t limit = static_cast<size_t>(wParam);
      // Sets a bound for typing; text already longer is not cut. 0 or a value above 32767 becomes
      // 32767.
      s->limit = (limit == 0 || limit > static_cast<size_t>(kEditLargestLimit)) ? kEditLargestLimit : limit;
      return 0;
    }
    case EM_GETLIMITTEXT:
      return static_cast<LRESULT>(s->limit);
    case EM_GETSEL: {
      // Called for its effect on the caret, so the answer fits text set since the last message. A
      // selection from 2 to 5 is returned as 0x00050002.
      EditText(hwnd, s);
      return static_cast<LRESULT>(SelectionStart(s) | (SelectionEnd(s) << 16));
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// A name already known for this module is left as it is.
void Register(const wchar_t* name, WNDPROC proc) {
  WNDCLASSW wc{};
  if (GetClassInfoW(platform::ui::ThisModuleInstance(), name, &wc)) return;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  wc.hInstance = platform::ui::ThisModuleInstance();
  RegisterClassW(&wc);
}

}  // namespace

void RegisterDialogItemClasses() {
  // Create calls this for each dialog, from whichever thread it runs on; call_once lets one
  // registration happen and makes the others wait for it.
  static std::once_flag once;
  std::call_once(once, [] {
    Register(kStaticClass, &StaticProc);
    Register(kTextBoxClass, &StaticProc);
    Register(kButtonClass, &ButtonProc);
    Register(kCheckBoxClass, &CheckBoxProc);
    Register(kEditClass, &EditProc);
  });
}
