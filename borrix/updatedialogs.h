// The live-update control's two dialogs.
//
// CRecommendedDlg (dialog 203, "ZEPTRA Information"): asks before a
// downloaded update is installed: product id (item 202), description (203),
// new version (204), the file's path in a read-only box (206), OK and
// Cancel. Run modally on the update worker's thread.
//
// CUpdateRecommendedDlg (dialog 204, a pop-up without caption): the notice
// of a newer version with the product id (202), description (203), version
// (204) and a link to the download (205). Made hidden when the control is
// made, placed 30 px from the right and bottom of the desktop's client
// area; shown by the control's thread; a left-button release on it hides it.
#pragma once

#include <functional>
#include <string>

#include "borrix/uihyperlink.h"
#include "platform/ui/control/dialog.h"

constexpr int IDD_RECOMMENDED = 203;
constexpr int IDD_UPDATE_RECOMMENDED = 204;
constexpr int IDC_PRODUCT_NAME = 202;
constexpr int IDC_DESCRIPTION = 203;
constexpr int IDC_VERSION = 204;
constexpr int IDC_DOWNLOAD_LINK = 205;
constexpr int IDC_INSTALL_FILE = 206;

struct UpdateNoticeTexts {
  std::wstring productId;
  std::wstring version;
  std::wstring description;
  std::wstring url;
};

class CRecommendedDlg : public CDialogWindow {
 public:
  // Makes the prompt (hidden) with its texts; RunModal then shows it and
  // answers IDOK, or IDCANCEL (also when its stop check says so).
  bool Create(const std::wstring& productId, const std::wstring& description, const std::wstring& version,
              const std::wstring& path);
};

class CUpdateRecommendedDlg : public CDialogWindow {
 public:
  bool Create();
  // Copies the texts into the items, gives the link its target and text,
  // and shows the notice.
  void ShowNotice(const UpdateNoticeTexts& texts);
  CUIHyperLink& Link() { return m_link; }

 protected:
  void OnInitDialog() override;
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  CUIHyperLink m_link;
};
