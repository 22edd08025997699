/*
 * Builds the two update dialogs from tables of items and leaves the window work to CDialogWindow.
 * The install prompt takes its texts when it is created, while the notice starts with empty items
 * that ShowNotice fills in each time. The notice's link is not in the table: OnInitDialog makes
 * it, and this must have happened before ShowNotice, because a link without a window drops its
 * text.
 */
#include "borrix/updatedialogs.h"

#include "platform/ui/winuser.h"

namespace {

using Item = CDialogWindow::Item;

// For captions that are not looked up later, so several items can share it.
constexpr int kNoId = -1;

}  // namespace

bool CRecommendedDlg::Create(const std::wstring& productId, const std::wstring& description,
                             const std::wstring& version, const std::wstring& path) {
  const std::vector<Item> items = {
      {Item::kStatic, kNoId, L"ZEPTRA Live Update Downloaded new version program. Install now?", RECT{10, 10, 370, 30}},
      {Item::kStatic, kNoId, L"Product Name:", RECT{10, 40, 100, 58}},
      {Item::kStatic, IDC_PRODUCT_NAME, productId, RECT{110, 40, 370, 58}},
      {Item::kStatic, kNoId, L"Description:", RECT{10, 62, 100, 80}},
      {Item::kStatic, IDC_DESCRIPTION, description, RECT{110, 62, 370, 100}},
      {Item::kStatic, kNoId, L"Version:", RECT{10, 104, 100, 122}},
      {Item::kStatic, IDC_VERSION, version, RECT{110, 104, 370, 122}},
      {Item::kStatic, kNoId, L"Install File:", RECT{10, 126, 100, 144}},
      {Item::kTextBox, IDC_INSTALL_FILE, path, RECT{110, 126, 370, 144}},
      {Item::kButton, IDOK, L"OK", RECT{200, 156, 280, 180}},
      {Item::kButton, IDCANCEL, L"Cancel", RECT{290, 156, 370, 180}},
  };
  // Takes down the window of an earlier prompt, so one object can be used again.
  Destroy();
  return CDialogWindow::Create(nullptr, L"ZEPTRA Information", RECT{200, 200, 580, 390}, items);
}

bool CUpdateRecommendedDlg::Create() {
  const std::vector<Item> items = {
      {Item::kStatic, kNoId, L"ZEPTRA Live Update Found new version program. Click the URL to download it.",
       RECT{10, 10, 370, 30}},
      {Item::kStatic, kNoId, L"Product Name:", RECT{10, 40, 100, 58}},
      {Item::kStatic, IDC_PRODUCT_NAME, L"", RECT{110, 40, 370, 58}},
      {Item::kStatic, kNoId, L"Description:", RECT{10, 62, 100, 80}},
      {Item::kStatic, IDC_DESCRIPTION, L"", RECT{110, 62, 370, 100}},
      {Item::kStatic, kNoId, L"Version:", RECT{10, 104, 100, 122}},
      {Item::kStatic, IDC_VERSION, L"", RECT{110, 104, 370, 122}},
  };
  // The position does not matter, as OnInitDialog moves the window. The height leaves room for the
  // link at 130 to 148.
  return CDialogWindow::Create(nullptr, nullptr, RECT{0, 0, 380, 160}, items);
}

void CUpdateRecommendedDlg::OnInitDialog() {
  m_link.Create(Hwnd(), IDC_DOWNLOAD_LINK, RECT{10, 130, 370, 148});
  RECT desk{};
  GetClientRect(GetDesktopWindow(), &desk);
  RECT me{};
  GetWindowRect(Hwnd(), &me);
  const int width = me.right - me.left, height = me.bottom - me.top;
  // On a 1920 by 1080 desktop, a window of 380 by 160 goes to x = 1510 and y = 890.
  SetWindowPos(Hwnd(), nullptr, desk.right - 30 - width, desk.bottom - 30 - height, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CUpdateRecommendedDlg::ShowNotice(const UpdateNoticeTexts& texts) {
  SetItemText(IDC_PRODUCT_NAME, texts.productId);
  SetItemText(IDC_DESCRIPTION, texts.description);
  SetItemText(IDC_VERSION, texts.version);
  m_link.SetURL(texts.url);
  // The address is also the visible text, so the user sees where the link leads.
  m_link.SetText(texts.url);
  Show(true);
}

LRESULT CUpdateRecommendedDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // A release on the link goes to the link's own window, so it opens the URL without hiding the
  // notice.
  if (message == WM_LBUTTONUP) {
    Show(false);
    return 0;
  }
  return CDialogWindow::OnMessage(message, wParam, lParam);
}
