/*
 * Turns a waiting page setting into the address to show: an openable link, a page directly in the
 * folder, or the default page. AcceptWaitingPage tries them in that order and reports no error,
 * since a value that fits none gives the default. Names are simply appended, so the folder must
 * end with its separator.
 */
#include "zeptractrl/ctrl/waitingpage.h"

#include "platform/win32/text.h"
#include "zeptractrl/bar/linkopener.h"
#include "zeptractrl/ctrl/ctrlids.h"

namespace {

constexpr size_t kMaxFileName = 255;

bool EndsWithFolded(const std::wstring& text, const wchar_t* suffix) {
  const std::wstring s(suffix);
  // More than the suffix is required, so ".htm", 4 characters against 4, is refused.
  return text.size() > s.size() && platform::EqualsFoldAZ(text.substr(text.size() - s.size()), s);
}

bool IsPlainFileName(const std::wstring& name) {
  if (name.empty() || name.size() > kMaxFileName || name == L"." || name == L"..") return false;
  for (wchar_t c : name) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return false;
    if (c == L'/' || c == L'\\' || c == L':' || c == L'"' || c == L'<' || c == L'>' || c == L'|' || c == L'?' ||
        c == L'*')
      return false;
  }
  // Names the system trims (trailing dots and spaces) could name another
  // file than the one checked.
  const wchar_t last = name.back();
  if (last == L'.' || last == L' ') return false;
  // Pages only: the browser would offer to run or open anything else.
  return EndsWithFolded(name, L".htm") || EndsWithFolded(name, L".html");
}

}  // namespace

std::wstring DefaultWaitingPage(const std::wstring& folder) { return folder + ctrl::kDefaultWaitingPageName; }

std::wstring AcceptWaitingPage(const std::wstring& value, const std::wstring& folder) {
  if (value.empty()) return DefaultWaitingPage(folder);
  if (IsOpenableLink(value)) return value;
  if (IsPlainFileName(value)) return folder + value;
  // What follows the folder must again be a plain name, which keeps out subfolders and "..".
  if (!folder.empty() && value.size() > folder.size() && value.compare(0, folder.size(), folder) == 0 &&
      IsPlainFileName(value.substr(folder.size())))
    return value;
  return DefaultWaitingPage(folder);
}
