// CDialogWindow: a headless dialog built from a list of items (static texts,
// read-only text boxes, push buttons, check boxes, edit boxes and number
// boxes: platform/ui/control/dialogitems.h), shown modeless or run modally
// on the calling thread. A modal loop also ends (as IDCANCEL) when its stop check
// says so; WakeDialog makes a loop waiting on another thread look at it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/uitypes.h"

// Notification code of a clicked button (high word of WM_COMMAND's wParam).
constexpr WORD BN_CLICKED = 0;

class CDialogWindow {
 public:
  struct Item {
    enum Kind { kStatic, kTextBox, kButton, kCheckBox, kEditBox, kNumberBox };
    Kind kind;
    int id;  // -1: no id
    std::wstring text;  // a check box's label, an edit box's first text
    RECT rect;
    int limit = 0;  // edit and number boxes: the most characters (0: the default)
  };

  CDialogWindow() = default;
  virtual ~CDialogWindow();
  CDialogWindow(const CDialogWindow&) = delete;
  CDialogWindow& operator=(const CDialogWindow&) = delete;

  // Creates the dialog hidden, on the calling thread, with its items; then
  // OnInitDialog. A dialog without caption has an empty window text. A
  // dialog is a captioned window (on a screen the window manager frames it
  // and it can be moved); with a parent it is owned by the parent's
  // top-level window and centred on it (only the size of `rect` counts),
  // kept on the screen.
  bool Create(HWND parent, const wchar_t* caption, const RECT& rect, const std::vector<Item>& items);
  // `rect`'s size centred on the top-level window of `owner`, kept on the
  // screen; `rect` itself when `owner` is no window.
  static RECT CenteredOn(HWND owner, const RECT& rect);
  void Destroy();
  HWND Hwnd() const { return m_hwnd; }

  bool SetItemText(int id, const std::wstring& text);
  std::wstring ItemText(int id) const;
  // Check boxes.
  bool SetItemChecked(int id, bool checked);
  bool IsItemChecked(int id) const;
  void Show(bool show);
  bool IsShown() const;

  // Shows the dialog and runs the calling thread's messages until EndDialog,
  // WM_QUIT (posted again for the outer loop) or `stop` returning true;
  // hides it again. The result given to EndDialog, else IDCANCEL. The first
  // item that takes the focus gets it. Keys in the dialog: Escape is the
  // command IDCANCEL; Enter is IDOK, or the command of the push button that
  // has the focus.
  int RunModal(const std::function<bool()>& stop = {});
  void EndDialog(int result);

 protected:
  virtual void OnInitDialog() {}
  // WM_COMMAND from an item; the default ends a modal run on IDOK/IDCANCEL.
  virtual void OnCommand(int id);
  virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  // A key of the dialog's own (Escape, Enter) taken from the modal loop.
  bool TakeDialogKey(const MSG& msg);
  bool Holds(HWND hwnd) const;
  void FocusFirstItem();

  HWND m_hwnd = nullptr;
  std::vector<int> m_buttonIds;  // the push buttons' ids
  std::vector<HWND> m_items;     // the items, in their order
  bool m_ended = false;
  int m_result = IDCANCEL;
};

// Any thread: makes a modal loop of `dialog` look at its stop check.
void WakeDialog(HWND dialog);

namespace dialogtest {
// Called on the dialog's thread whenever a modal run has shown its dialog;
// a test answers it from there (posting WM_COMMAND, clicking). Null: none.
void SetModalObserver(std::function<void(HWND dialog)> observer);
}  // namespace dialogtest
