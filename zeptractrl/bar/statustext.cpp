#include "zeptractrl/bar/statustext.h"

std::wstring BuildStatusText(int32_t state, const std::wstring& name, const std::wstring& title, int32_t progress) {
  const std::wstring lead = name + L" " + title;
  switch (state) {
    case 1:
      return lead + L" - Stopped";
    case 2:
      return lead + L" - Connecting ...";
    case 3:
      return lead + L" - Buffering (" + std::to_wstring(progress) + L"%)";
    case 4:
      return lead + L" - Playing (" + std::to_wstring(progress) + L"%)";
    case 5:
      return lead + L" - Stopping ....";
    default:
      return L"Stopped";
  }
}
