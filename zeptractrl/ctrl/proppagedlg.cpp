#include "zeptractrl/ctrl/proppagedlg.h"

#include <cstdint>
#include <string>

#include "platform/ui/control/dialogitems.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

namespace {

constexpr wchar_t kCaption[] = L"ZEPTRACTRL Property Page";
constexpr int kWidth = 400;
constexpr int kHeight = 230;
constexpr int kOwnerOffset = 20;

using Item = CDialogWindow::Item;
using Page = CZEPTRACTRLPropPage;
using Dlg = CZEPTRACTRLPropPageDlg;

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

// The number box's digits as a whole number; the largest unsigned 32-bit
// value when it is larger, 0 when empty.
uint32_t NumberOf(const std::wstring& digits) {
  uint64_t n = 0;
  for (wchar_t c : digits) {
    if (c < L'0' || c > L'9') continue;
    n = n * 10 + static_cast<uint64_t>(c - L'0');
    if (n > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(n);
}

}  // namespace

bool CZEPTRACTRLPropPageDlg::Create(HWND owner, CZEPTRACTRLPropPage* form, std::vector<IQKControl*> controls) {
  if (!form) return false;
  m_form = form;
  m_controls = std::move(controls);
  RECT at{0, 0, kWidth, kHeight};
  RECT ownerRect{};
  if (owner && GetWindowRect(owner, &ownerRect))
    OffsetRect(&at, ownerRect.left + kOwnerOffset, ownerRect.top + kOwnerOffset);
  return CDialogWindow::Create(owner, kCaption, at, PageItems());
}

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

void CZEPTRACTRLPropPageDlg::ReadFields() {
  Page::Fields& f = m_form->Values();
  f.fullScreen = IsItemChecked(Page::IDC_FULLSCREEN);
  f.enableContextMenu = IsItemChecked(Page::IDC_ENABLECONTEXTMENU);
  f.mute = IsItemChecked(Page::IDC_MUTE);
  f.autoStart = IsItemChecked(Page::IDC_AUTOSTART);
  f.controlWnd = IsItemChecked(Page::IDC_CONTROLWND);
  f.volume = NumberOf(ItemText(Page::IDC_VOLUME));
  f.channelUrl = ItemText(Page::IDC_CHANNELURL);
}

void CZEPTRACTRLPropPageDlg::OnCommand(int id) {
  if (id == IDOK || id == IDC_APPLY) {
    ReadFields();
    m_form->Apply(m_controls);  // a property a control refuses keeps its value there
  }
  if (id == IDOK || id == IDCANCEL) EndDialog(id);
}

HRESULT CZEPTRACTRLPropPageObject::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IQKPropertyPage>(this, iid, out);
}

HRESULT CZEPTRACTRLPropPageObject::SetObjects(ULONG count, IQKControl** controls) {
  if (count > 0 && !controls) return E_POINTER;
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
  std::vector<IQKControl*> controls;
  for (const auto& c : held) controls.push_back(c.Get());
  CZEPTRACTRLPropPage form;
  if (!form.Open(controls.front())) return E_FAIL;
  CZEPTRACTRLPropPageDlg dlg;
  if (!dlg.Create(owner, &form, controls)) return E_FAIL;
  const int result = dlg.RunModal();
  dlg.Destroy();
  return result == IDOK ? S_OK : S_FALSE;
}
