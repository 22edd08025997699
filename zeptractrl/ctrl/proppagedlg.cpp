/*
 * Shows the property form as a modal dialog and moves values between its items and the form. The
 * page object keeps the controls a host hands over, opens the form on the first of them and runs
 * the dialog. OK and Apply first read the items into the form and then write the form to all the
 * controls, while Cancel writes nothing. SetObjects must therefore come before ShowModal, and
 * Cancel on the object has an effect only while a dialog runs.
 */
#include "zeptractrl/ctrl/proppagedlg.h"

#include <cstdint>
#include <string>

#include "platform/ui/control/dialogitems.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

namespace {

constexpr wchar_t kCaption[] = L"ZEPTRACTRL Property Page";
constexpr wchar_t kBadVolume[] = L"Volume must be a whole number from 0 to 100.";
constexpr int kWidth = 400;
constexpr int kHeight = 230;
constexpr uint32_t kMaxVolume = 100;

using Item = CDialogWindow::Item;
using Page = CZEPTRACTRLPropPage;
using Dlg = CZEPTRACTRLPropPageDlg;

// Rows start at 10 and are 24 apart, so row 6, the address, spans 154 to 174 and stays clear of
// the buttons at 195.
std::vector<Item> PageItems() {
  auto row = [](int i) { return 10 + 24 * i; };
  std::vector<Item> items = {
      {Item::kCheckBox, Page::IDC_FULLSCREEN, L"FullScreen", RECT{10, row(0), 200, row(0) + 20}},
      {Item::kCheckBox, Page::IDC_ENABLECONTEXTMENU, L"Enable Context Menu", RECT{10, row(1), 200, row(1) + 20}},
      {Item::kCheckBox, Page::IDC_MUTE, L"Mute", RECT{10, row(2), 200, row(2) + 20}},
      {Item::kCheckBox, Page::IDC_AUTOSTART, L"Auto Start", RECT{10, row(3), 200, row(3) + 20}},
      {Item::kCheckBox, Page::IDC_CONTROLWND, L"Control Bar", RECT{10, row(4), 200, row(4) + 20}},
      {Item::kStatic, -1, L"Volume:", RECT{10, row(5) + 3, 100, row(5) + 20}},
      {Item::kNumberBox, Page::IDC_VOLUME, L"", RECT{105, row(5), 185, row(5) + 20}, Dlg::kVolumeDigits},
      {Item::kStatic, -1, L"Channel Url:", RECT{10, row(6) + 3, 100, row(6) + 20}},
      {Item::kEditBox, Page::IDC_CHANNELURL, L"", RECT{105, row(6), 390, row(6) + 20}, Dlg::kChannelUrlLimit},
      {Item::kButton, IDOK, L"OK", RECT{160, 195, 230, 220}},
      {Item::kButton, IDCANCEL, L"Cancel", RECT{240, 195, 310, 220}},
      {Item::kButton, Dlg::IDC_APPLY, L"Apply", RECT{320, 195, 390, 220}},
  };
  return items;
}

// The number box's text as a volume: whole numbers from 0 to 100; false
// for an empty text, anything but digits, or a larger number.
bool VolumeOf(const std::wstring& digits, uint32_t* volume) {
  if (digits.empty()) return false;
  uint32_t n = 0;
  for (wchar_t c : digits) {
    if (c < L'0' || c > L'9') return false;
    n = n * 10 + static_cast<uint32_t>(c - L'0');
    // Checked at each digit, which keeps n at 1009 or less before the test, so a long text cannot
    // overflow it. "101" is refused at its last digit, while "007" gives 7.
    if (n > kMaxVolume) return false;
  }
  *volume = n;
  return true;
}

}  // namespace

bool CZEPTRACTRLPropPageDlg::Create(HWND owner, CZEPTRACTRLPropPage* form, std::vector<IQKControl*> controls) {
  if (!form) return false;
  // The form is borrowed and must outlive the dialog. It is set before the base class makes the
  // dialog because OnInitDialog reads it.
  m_form = form;
  m_controls = std::move(controls);
  // Centred on the owner's window by the dialog.
  return CDialogWindow::Create(owner, kCaption, RECT{0, 0, kWidth, kHeight}, PageItems());
}

// Also run again after Apply, so it must set every item from the form and not count on a fresh
// dialog.
void CZEPTRACTRLPropPageDlg::OnInitDialog() {
  const Page::Fields& f = m_form->Values();
  SetItemChecked(Page::IDC_FULLSCREEN, f.fullScreen);
  SetItemChecked(Page::IDC_ENABLECONTEXTMENU, f.enableContextMenu);
  SetItemChecked(Page::IDC_MUTE, f.mute);
  SetItemChecked(Page::IDC_AUTOSTART, f.autoStart);
  SetItemChecked(Page::IDC_CONTROLWND, f.controlWnd);
  SetItemText(Page::IDC_VOLUME, std::to_wstring(f.volume));
  SetItemText(Page::IDC_CHANNELURL, f.channelUrl);
}

bool CZEPTRACTRLPropPageDlg::ReadFields() {
  uint32_t volume = 0;
  // The volume is the one item that can be refused, so it is checked before any field changes. The
  // waiting page has no item and keeps what Open read.
  if (!VolumeOf(ItemText(Page::IDC_VOLUME), &volume)) return false;
  Page::Fields& f = m_form->Values();
  f.fullScreen = IsItemChecked(Page::IDC_FULLSCREEN);
  f.enableContextMenu = IsItemChecked(Page::IDC_ENABLECONTEXTMENU);
  f.mute = IsItemChecked(Page::IDC_MUTE);
  f.autoStart = IsItemChecked(Page::IDC_AUTOSTART);
  f.controlWnd = IsItemChecked(Page::IDC_CONTROLWND);
  f.volume = volume;
  f.channelUrl = ItemText(Page::IDC_CHANNELURL);
  return true;
}

void CZEPTRACTRLPropPageDlg::OnCommand(int id) {
  if (id == IDOK || id == IDC_APPLY) {
    if (!ReadFields()) {
      // Nothing is written and the page stays open on the volume.
      MessageBoxW(Hwnd(), kBadVolume, kCaption, MB_OK | MB_ICONEXCLAMATION);
      if (HWND volume = GetDlgItem(Hwnd(), Page::IDC_VOLUME)) SetFocus(volume);
      return;
    }
    m_form->Apply(m_controls);  // a property a control refuses keeps its value there
    // Reads back from the first control, since it may have adjusted or refused a value. If that
    // fails, the items stay as the user left them.
    if (id == IDC_APPLY && !m_controls.empty() && m_form->Open(m_controls.front()))
      OnInitDialog();  // what the control holds now
  }
  if (id == IDOK || id == IDCANCEL) EndDialog(id);
}

HRESULT CZEPTRACTRLPropPageObject::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IQKPropertyPage, IQKPropertyPageCancel>(this, iid, out);
}

HRESULT CZEPTRACTRLPropPageObject::SetObjects(ULONG count, IQKControl** controls) {
  if (count > 0 && !controls) return E_POINTER;
  // All pointers are checked before the held list changes, so a refused call leaves the earlier
  // controls in place. A count of 0 empties the list.
  for (ULONG i = 0; i < count; ++i)
    if (!controls[i]) return E_POINTER;
  std::vector<CQKPtr<IQKControl>> held;
  held.reserve(count);
  for (ULONG i = 0; i < count; ++i) held.emplace_back(controls[i]);
  m_controls.swap(held);
  return S_OK;
}

HRESULT CZEPTRACTRLPropPageObject::ShowModal(HWND owner) {
  if (m_controls.empty()) return E_UNEXPECTED;
  // The dialog works on its own references: a control let go of meanwhile
  // stays alive until the dialog is over.
  const std::vector<CQKPtr<IQKControl>> held = m_controls;
  // These plain pointers are valid only as long as the references in `held`.
  std::vector<IQKControl*> controls;
  for (const auto& c : held) controls.push_back(c.Get());
  CZEPTRACTRLPropPage form;
  if (!form.Open(controls.front())) return E_FAIL;
  CZEPTRACTRLPropPageDlg dlg;
  if (!dlg.Create(owner, &form, controls)) return E_FAIL;
  CZEPTRACTRLPropPageDlg* outer = m_shown;  // a page shown from inside the page
  m_shown = &dlg;
  const int result = dlg.RunModal();
  // Restored so that Cancel reaches the outer dialog again once a nested one is over.
  m_shown = outer;
  dlg.Destroy();
  // S_FALSE means the page did not end with OK; values written by an earlier Apply stay in the
  // controls.
  return result == IDOK ? S_OK : S_FALSE;
}

HRESULT CZEPTRACTRLPropPageObject::Cancel() {
  if (m_shown == nullptr) return S_FALSE;
  m_shown->EndDialog(IDCANCEL);
  return S_OK;
}
