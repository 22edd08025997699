// A page's parameters read into the player control: lines "name=value"
// (UTF-8) become texts of a property bag that the control loads. Whatever
// they say, the volume stays within 0 to 100, the waiting page is a web
// address or a page of the control's folder, and saving gives back what the
// control holds.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/win32/text.h"
#include "shared/pooled.h"
#include "zeptractrl/ctrl/waitingpage.h"
#include "zeptractrl/ctrl/zeptractrlctrl.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::wstring text = platform::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
  CPropertyBag bag;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = text.substr(start, end - start);
    const size_t eq = line.find(L'=');
    if (eq != std::wstring::npos) bag.SetText(line.substr(0, eq), line.substr(eq + 1));
    start = end + 1;
  }

  CQKPtr<CZEPTRACTRLCtrl> ctrl = CreatePooled<CZEPTRACTRLCtrl>(nullptr);
  Check(ctrl->Load(&bag) == S_OK);
  Check(ctrl->GetVolume() >= 0.0 && ctrl->GetVolume() <= 100.0);
  const std::wstring folder = CZEPTRACTRLCtrl::ModuleFolder();
  Check(AcceptWaitingPage(ctrl->GetWaitingPage(), folder) == ctrl->GetWaitingPage());

  CPropertyBag saved;
  Check(ctrl->Save(&saved, TRUE) == S_OK);
  CQKPtr<CZEPTRACTRLCtrl> again = CreatePooled<CZEPTRACTRLCtrl>(nullptr);
  Check(again->Load(&saved) == S_OK);
  Check(again->GetChannelUrl() == ctrl->GetChannelUrl());
  Check(again->GetWaitingPage() == ctrl->GetWaitingPage());
  Check(again->GetVolume() == ctrl->GetVolume());
  Check(again->GetMute() == ctrl->GetMute());
  Check(again->GetAutoStart() == ctrl->GetAutoStart());
  Check(again->GetControlWnd() == ctrl->GetControlWnd());
  again->Close();
  ctrl->Close();
  return 0;
}
