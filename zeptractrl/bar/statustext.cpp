#include "zeptractrl/bar/statustext.h"

#include <cwchar>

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

std::wstring BuildPlayerErrorText(const std::wstring& name, const std::wstring& title, const std::wstring& reason) {
  return name + L" " + title + L" - " + reason;
}

std::wstring PlayerErrorReason(const std::wstring& description) {
  constexpr size_t kMaxReason = 120;
  std::wstring reason;
  for (wchar_t c : description) {
    if (reason.size() == kMaxReason) break;
    const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
    reason.push_back(control ? L' ' : c);
  }
  const size_t first = reason.find_first_not_of(L' ');
  if (first == std::wstring::npos) return L"Cannot play the stream";
  const size_t last = reason.find_last_not_of(L' ');
  return reason.substr(first, last - first + 1);
}

std::wstring KernelErrorReason(uint32_t code) {
  wchar_t text[64];
  std::swprintf(text, sizeof text / sizeof text[0], L"Cannot play the channel (error 0x%08X)", code);
  return text;
}
