// The player control's property page on the screen: the dialog over the
// form CZEPTRACTRLPropPage (check boxes FullScreen, "Enable Context Menu",
// Mute, "Auto Start" and "Control Bar", the number box Volume and the text
// box "Channel Url:", with OK, Cancel and Apply), and the object a host
// makes to show it (IQKPropertyPage). It shows what the control holds when
// it opens and again after Apply; a volume that is not a whole number from
// 0 to 100 is refused with a message and nothing is written. The page's
// owner may end it as Cancel (IQKPropertyPageCancel).
#pragma once

#include <vector>

#include "platform/ui/control/dialog.h"
#include "shared/iqkpropertypage.h"
#include "shared/qkptr.h"
#include "zeptractrl/ctrl/proppage.h"

class CZEPTRACTRLPropPageDlg : public CDialogWindow {
 public:
  static constexpr int IDC_APPLY = 0x3021;
  // The most characters of the text boxes.
  static constexpr int kVolumeDigits = 10;
  static constexpr int kChannelUrlLimit = 2048;

  // Makes the dialog (hidden) over `owner` with the form's fields.
  bool Create(HWND owner, CZEPTRACTRLPropPage* form, std::vector<IQKControl*> controls);
  // The fields as the dialog shows them now, into the form; false (the form
  // unchanged) when the volume is not a whole number from 0 to 100.
  bool ReadFields();

 protected:
  void OnInitDialog() override;
  void OnCommand(int id) override;

 private:
  CZEPTRACTRLPropPage* m_form = nullptr;
  std::vector<IQKControl*> m_controls;
};

class CZEPTRACTRLPropPageObject : public IQKPropertyPage, public IQKPropertyPageCancel {
 public:
  QK_COUNTED_ACROSS_INTERFACES

  static const QKCLSID& Clsid() {
    static const QKCLSID id{"CZEPTRACTRLPropPage!QKCLSID"};
    return id;
  }

  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT SetObjects(ULONG count, IQKControl** controls) override;
  HRESULT ShowModal(HWND owner) override;
  // IQKPropertyPageCancel: ends the dialog ShowModal runs, as Cancel.
  HRESULT Cancel() override;

 protected:
  virtual ~CZEPTRACTRLPropPageObject() = default;

 private:
  std::vector<CQKPtr<IQKControl>> m_controls;
  CZEPTRACTRLPropPageDlg* m_shown = nullptr;  // while ShowModal runs
};
