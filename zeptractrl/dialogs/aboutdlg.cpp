/*
 * Builds the box from its resource template, giving the four text lines consecutive ids, and
 * returns the modal result, or IDCANCEL when the box cannot be created.
 */
#include "zeptractrl/dialogs/aboutdlg.h"

#include "zeptractrl/dialogs/dialogresources.h"

int CAboutDlg::DoModal(HWND parent) {
  const dialogres::AboutDialogTemplate& t = dialogres::kAboutDialog;
  std::vector<Item> items;
  for (int i = 0; i < 4; ++i) items.push_back({Item::kStatic, dialogres::kAboutFirstLine + i, t.lines[i], t.lineRects[i]});
  items.push_back({Item::kButton, IDOK, dialogres::kOkText, t.ok});
  if (!Create(parent, t.caption, t.dialog, items)) return IDCANCEL;
  const int result = RunModal();
  Destroy();
  return result;
}
