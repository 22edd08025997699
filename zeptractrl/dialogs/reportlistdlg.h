// The base of the information and program dialogs: a modal dialog with an
// OK button and a report-style list view (item 214) of two columns, the
// first of a fixed width and the second the rest of the list's client
// width, with grid lines and full-row selection, one row per pair.
#pragma once

#include "platform/ui/control/dialog.h"
#include "zeptractrl/dialogs/dialogresources.h"
#include "zeptractrl/dialogs/dialogrows.h"

class CReportListDlg : public CDialogWindow {
 public:
  // Creates the dialog owned by `parent`, runs it modally and destroys it;
  // IDOK, or IDCANCEL when it could not be made or was closed otherwise.
  int DoModal(HWND parent = nullptr);

  // The list view while the dialog exists.
  HWND ListWindow() const;

 protected:
  explicit CReportListDlg(const dialogres::ListDialogTemplate& layout) : m_layout(layout) {}
  // The rows to show, taken when the dialog initialises.
  virtual NameValueList Rows() const = 0;
  void OnInitDialog() override;

 private:
  const dialogres::ListDialogTemplate& m_layout;
};
