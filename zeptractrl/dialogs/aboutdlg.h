// The about box (225): four lines of text and an OK button, shown modally.
#pragma once

#include "platform/ui/control/dialog.h"

class CAboutDlg : public CDialogWindow {
 public:
  // Creates the box owned by `parent`, runs it modally and destroys it.
  int DoModal(HWND parent = nullptr);
};
