/*
 * Builds a dialog window out of a list of items and runs it, modeless or in a message loop of its
 * own. Create makes the hidden window and its children and notes which ids are buttons and in what
 * order the items came; RunModal then relies on both for the Enter key and the first focus.
 * Messages arrive at WindowProc, which finds the object through the window's user data and hands
 * them to OnMessage, and from there a command goes to OnCommand. EndDialog merely stores a result
 * and a flag that the loop looks at, so a command handler returns normally before the dialog is
 * hidden.
 */
#include "platform/ui/control/dialog.h"

#include <algorithm>
#include <mutex>

#include "platform/ui/control/dialogitems.h"
#include "platform/ui/resource.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

namespace {

constexpr wchar_t kDialogClass[] = L"ZepDialog";

// The mutex and the observer below are allocated once and never deleted, so they still exist while
// static objects are being destroyed at exit.
std::mutex& ObserverLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::function<void(HWND)>& Observer() {
  static auto* o = new std::function<void(HWND)>;
  return *o;
}

}  // namespace

namespace dialogtest {
void SetModalObserver(std::function<void(HWND dialog)> observer) {
  std::lock_guard<std::mutex> g(ObserverLock());
  Observer() = std::move(observer);
}
}  // namespace dialogtest

// Climbs from `owner` to the first window that is not a child and centres on that one. An owner
// spanning 100 to 500 and a dialog 200 wide give x = (100 + 500 - 200) / 2 = 200.
RECT CDialogWindow::CenteredOn(HWND owner, const RECT& rect) {
  const LONG width = rect.right - rect.left, height = rect.bottom - rect.top;
  HWND top = owner;
  while (top && (GetWindowLongPtrW(top, GWL_STYLE) & WS_CHILD)) top = GetParent(top);
  RECT around{};
  if (!top || !GetWindowRect(top, &around)) return rect;
  RECT screen{};
  GetWindowRect(GetDesktopWindow(), &screen);
  LONG x = (around.left + around.right - width) / 2;
  LONG y = (around.top + around.bottom - height) / 2;
  // Kept on the screen where it fits.
  if (screen.right > screen.left) {
    // The lower bound is applied last, so a dialog larger than the screen starts at the screen's
    // left or top edge and runs over the far side.
    x = std::max(screen.left, std::min(x, screen.right - width));
    y = std::max(screen.top, std::min(y, screen.bottom - height));
  }
  return RECT{x, y, x + width, y + height};
}

// The empty message ends the WaitMessage in RunModal; once the queue is drained again, the loop
// calls its stop check.
void WakeDialog(HWND dialog) {
  if (dialog) PostMessageW(dialog, WM_NULL, 0, 0);
}

CDialogWindow::~CDialogWindow() { Destroy(); }

LRESULT CDialogWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  // The object is read before WM_NCDESTROY clears the pointer, so that last message still reaches
  // OnMessage. With no pointer stored, messages get the default handling.
  auto* self = reinterpret_cast<CDialogWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  return self ? self->OnMessage(message, wParam, lParam) : DefWindowProcW(hwnd, message, wParam, lParam);
}

// Returns false if a window already exists or if the window or one of its items cannot be made;
// after a failed item nothing of the dialog is left. OnInitDialog runs when all items exist, so an
// override can fill them by id.
bool CDialogWindow::Create(HWND parent, const wchar_t* caption, const RECT& rect, const std::vector<Item>& items) {
  if (m_hwnd) return false;
  m_buttonIds.clear();
  m_items.clear();
  RegisterDialogItemClasses();
  WNDCLASSW wc{};
  if (!GetClassInfoW(platform::ui::ThisModuleInstance(), kDialogClass, &wc)) {
    wc.lpfnWndProc = &CDialogWindow::WindowProc;
    // The face its items draw their dark text on (a window without one shows
    // black on a screen).
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
    wc.lpszClassName = kDialogClass;
    wc.hInstance = platform::ui::ThisModuleInstance();
    RegisterClassW(&wc);
  }
  // A dialog has a caption: on a screen the window manager frames it with
  // its title and lets it be moved, as a dialog of its owner.
  const RECT at = parent ? CenteredOn(parent, rect) : rect;
  m_hwnd = CreateWindowExW(0, kDialogClass, caption ? caption : L"", WS_POPUP | WS_CAPTION, at.left, at.top,
                           at.right - at.left, at.bottom - at.top, parent, nullptr,
                           platform::ui::ThisModuleInstance(), this);
  if (!m_hwnd) return false;
  for (const Item& item : items) {
    const wchar_t* cls = kStaticClass;
    // WS_TABSTOP marks what FocusFirstItem may choose; static texts and text boxes drop it below.
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    switch (item.kind) {
      case Item::kButton:
        cls = kButtonClass;
        m_buttonIds.push_back(item.id);
        break;
      case Item::kCheckBox:
        cls = kCheckBoxClass;
        break;
      case Item::kEditBox:
        cls = kEditClass;
        break;
      case Item::kNumberBox:
        cls = kEditClass;
        style |= ES_NUMBER;
        break;
      case Item::kTextBox:
        cls = kTextBoxClass;
        style &= ~WS_TABSTOP;
        break;
      case Item::kStatic:
        style &= ~WS_TABSTOP;
        break;
    }
    HWND child = CreateWindowExW(0, cls, item.text.c_str(), style, item.rect.left, item.rect.top,
                                 item.rect.right - item.rect.left, item.rect.bottom - item.rect.top, m_hwnd,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(item.id)),
                                 platform::ui::ThisModuleInstance(), nullptr);
    if (!child) {
      Destroy();
      return false;
    }
    m_items.push_back(child);
    // A limit of 0 must not be sent: the edit box takes EM_LIMITTEXT with 0 as its largest limit
    // (32767), while an untouched box keeps its default of 1024.
    if (item.limit > 0) SendMessageW(child, EM_LIMITTEXT, static_cast<WPARAM>(item.limit), 0);
  }
  OnInitDialog();
  return true;
}

// The member and the window's pointer to this object are cleared before DestroyWindow, so messages
// sent during destruction no longer reach the virtual OnMessage. The destructor depends on this,
// because the derived part of the object is gone by then. A second call does nothing.
void CDialogWindow::Destroy() {
  if (!m_hwnd) return;
  HWND h = m_hwnd;
  m_hwnd = nullptr;
  SetWindowLongPtrW(h, GWLP_USERDATA, 0);
  DestroyWindow(h);
}

bool CDialogWindow::SetItemText(int id, const std::wstring& text) {
  HWND item = m_hwnd ? GetDlgItem(m_hwnd, id) : nullptr;
  return item && SetWindowTextW(item, text.c_str());
}

std::wstring CDialogWindow::ItemText(int id) const {
  HWND item = m_hwnd ? GetDlgItem(m_hwnd, id) : nullptr;
  if (!item) return std::wstring();
  const int n = GetWindowTextLengthW(item);
  // One character more than the length, for the terminating null that GetWindowTextW writes; the
  // resize below cuts it off again. An empty or failed read gives an empty string.
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(item, &text[0], n + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

bool CDialogWindow::SetItemChecked(int id, bool checked) {
  HWND item = m_hwnd ? GetDlgItem(m_hwnd, id) : nullptr;
  if (!item) return false;
  SendMessageW(item, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  return true;
}

bool CDialogWindow::IsItemChecked(int id) const {
  HWND item = m_hwnd ? GetDlgItem(m_hwnd, id) : nullptr;
  return item && SendMessageW(item, BM_GETCHECK, 0, 0) == static_cast<LRESULT>(BST_CHECKED);
}

void CDialogWindow::Show(bool show) {
  if (m_hwnd) ShowWindow(m_hwnd, show ? SW_SHOW : SW_HIDE);
}

bool CDialogWindow::IsShown() const { return m_hwnd && IsWindowVisible(m_hwnd); }

// Walks up the parents from `hwnd`, the dialog itself included. It stops at a window without
// WS_CHILD, because GetParent would return that window's owner: a popup owned by the dialog is not
// inside it.
bool CDialogWindow::Holds(HWND hwnd) const {
  for (HWND w = hwnd; w != nullptr; w = GetParent(w)) {
    if (w == m_hwnd) return true;
    if (!(GetWindowLongPtrW(w, GWL_STYLE) & WS_CHILD)) return false;
  }
  return false;
}

// Leaves the focus alone if it is already in the dialog. Otherwise the first visible, enabled tab
// stop in item order gets it, or the dialog window itself, so that keys still arrive at a window
// Holds accepts.
void CDialogWindow::FocusFirstItem() {
  HWND focus = GetFocus();
  if (focus && Holds(focus)) return;
  for (HWND item : m_items) {
    if (!IsWindow(item) || GetParent(item) != m_hwnd) continue;
    const LONG_PTR style = GetWindowLongPtrW(item, GWL_STYLE);
    if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) {
      SetFocus(item);
      return;
    }
  }
  SetFocus(m_hwnd);
}

bool CDialogWindow::TakeDialogKey(const MSG& msg) {
  if ((msg.message != WM_KEYDOWN && msg.message != WM_CHAR) || !Holds(msg.hwnd)) return false;
  if (msg.message == WM_CHAR)  // the characters of the keys below
    return msg.wParam == L'\r' || msg.wParam == L'\n' || msg.wParam == 0x1B;
  // The command runs on the key-down and the message is then dropped before TranslateMessage; the
  // matching characters above are taken without a command, so one key press acts once.
  if (msg.wParam == VK_ESCAPE) {
    OnCommand(IDCANCEL);
    return true;
  }
  if (msg.wParam != VK_RETURN) return false;
  HWND focus = GetFocus();
  // Just direct children of the dialog count as items; with the focus elsewhere the id is -1 and
  // Enter normally means IDOK.
  const int focused = (focus && GetParent(focus) == m_hwnd) ? GetDlgCtrlID(focus) : -1;
  const bool onButton = std::find(m_buttonIds.begin(), m_buttonIds.end(), focused) != m_buttonIds.end();
  OnCommand(onButton ? focused : IDOK);
  return true;
}

void CDialogWindow::EndDialog(int result) {
  m_result = result;
  m_ended = true;
}

void CDialogWindow::OnCommand(int id) {
  if (id == IDOK || id == IDCANCEL) EndDialog(id);
}

LRESULT CDialogWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) {
    // The notification code in the high word is dropped, so an edit box's EN_CHANGE reaches
    // OnCommand with the box's id just as a button's click does.
    OnCommand(LOWORD(wParam));
    return 0;
  }
  if (message == WM_CLOSE) {
    // Not passed on, since the default handling of WM_CLOSE would destroy the window; it stays and
    // can be shown again.
    EndDialog(IDCANCEL);
    return 0;
  }
  return DefWindowProcW(m_hwnd, message, wParam, lParam);
}

int CDialogWindow::RunModal(const std::function<bool()>& stop) {
  if (!m_hwnd) return IDCANCEL;
  // Both are reset for each run, so an EndDialog from before this call has no effect and IDCANCEL
  // stands until another result is given.
  m_ended = false;
  m_result = IDCANCEL;
  Show(true);
  FocusFirstItem();
  std::function<void(HWND)> observer;
  {
    std::lock_guard<std::mutex> g(ObserverLock());
    // Copied under the lock and called outside it, so an observer may itself call SetModalObserver
    // without a deadlock.
    observer = Observer();
  }
  if (observer) observer(m_hwnd);
  while (!m_ended) {
    MSG msg{};
    // The null window filter takes messages for all windows of this thread, so they keep working
    // during the run.
    while (!m_ended && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Posted again because PeekMessageW has removed it; the loop around this one needs it to
        // end as well.
        PostQuitMessage(static_cast<int>(msg.wParam));
        EndDialog(IDCANCEL);
        break;
      }
      if (TakeDialogKey(msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Checked before `stop`, which could otherwise replace the result just given by IDCANCEL, and
    // before WaitMessage, which could block with the run already over.
    if (m_ended) break;
    if (stop && stop()) {
      EndDialog(IDCANCEL);
      break;
    }
    WaitMessage();
  }
  Show(false);
  return m_result;
}
