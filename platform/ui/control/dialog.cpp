#include "platform/ui/control/dialog.h"

#include <mutex>

#include "platform/ui/control/dialogitems.h"
#include "platform/ui/resource.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

namespace {

constexpr wchar_t kDialogClass[] = L"ZepDialog";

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

void WakeDialog(HWND dialog) {
  if (dialog) PostMessageW(dialog, WM_NULL, 0, 0);
}

CDialogWindow::~CDialogWindow() { Destroy(); }

LRESULT CDialogWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<CDialogWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  return self ? self->OnMessage(message, wParam, lParam) : DefWindowProcW(hwnd, message, wParam, lParam);
}

bool CDialogWindow::Create(HWND parent, const wchar_t* caption, const RECT& rect, const std::vector<Item>& items) {
  if (m_hwnd) return false;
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
  m_hwnd =
      CreateWindowExW(0, kDialogClass, caption ? caption : L"", WS_POPUP, rect.left, rect.top, rect.right - rect.left,
                      rect.bottom - rect.top, parent, nullptr, platform::ui::ThisModuleInstance(), this);
  if (!m_hwnd) return false;
  for (const Item& item : items) {
    const wchar_t* cls = kStaticClass;
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    switch (item.kind) {
      case Item::kButton:
        cls = kButtonClass;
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
    if (item.limit > 0) SendMessageW(child, EM_LIMITTEXT, static_cast<WPARAM>(item.limit), 0);
  }
  OnInitDialog();
  return true;
}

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

void CDialogWindow::EndDialog(int result) {
  m_result = result;
  m_ended = true;
}

void CDialogWindow::OnCommand(int id) {
  if (id == IDOK || id == IDCANCEL) EndDialog(id);
}

LRESULT CDialogWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) {
    OnCommand(LOWORD(wParam));
    return 0;
  }
  if (message == WM_CLOSE) {
    EndDialog(IDCANCEL);
    return 0;
  }
  return DefWindowProcW(m_hwnd, message, wParam, lParam);
}

int CDialogWindow::RunModal(const std::function<bool()>& stop) {
  if (!m_hwnd) return IDCANCEL;
  m_ended = false;
  m_result = IDCANCEL;
  Show(true);
  std::function<void(HWND)> observer;
  {
    std::lock_guard<std::mutex> g(ObserverLock());
    observer = Observer();
  }
  if (observer) observer(m_hwnd);
  while (!m_ended) {
    MSG msg{};
    while (!m_ended && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        EndDialog(IDCANCEL);
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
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
