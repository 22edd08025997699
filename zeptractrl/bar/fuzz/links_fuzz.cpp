// A channel record's links as a server could send them (UTF-16LE, one
// "title\tURL" per line): the checks before a URL reaches the shell, the
// context menu built from the titles, and the status text with a name (and
// the player's error reason from any text).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/shell/shellexecute.h"
#include "platform/ui/ui.h"
#include "platform/win32/text.h"
#include "zeptractrl/bar/barmenu.h"
#include "zeptractrl/bar/linkopener.h"
#include "zeptractrl/bar/statustext.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool HasWebPrefix(const std::wstring& url) {
  return platform::EqualsFoldAZ(url.substr(0, 7), L"http://") || platform::EqualsFoldAZ(url.substr(0, 8), L"https://");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const std::wstring text = platform::Utf16LEToWide(data, size);
  ContextMenuState state;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = text.substr(start, end - start);
    const size_t tab = line.find(L'\t');
    const std::wstring title = line.substr(0, tab);
    const std::wstring url = tab == std::wstring::npos ? line : line.substr(tab + 1);
    if (IsOpenableLink(url)) {
      Check(HasWebPrefix(url));
      for (wchar_t c : url) Check(c > 0x20 && c != L'"');
    }
    // The shell's own check (of a C string: up to a first null) is at least
    // as strict as the bar's, so what it hands to the web opener is one
    // plain argument.
    const std::wstring address(url.c_str());
    if (shell::IsOpenableWebAddress(address.c_str())) {
      Check(IsOpenableLink(address));
      Check(platform::WideToUtf8(address).find_first_of(" \t\n\r\"'\\<>`") == std::string::npos);
    }
    state.linkTitles.push_back(title);
    start = end + 1;
  }
  HMENU menu = BuildContextMenu(state);
  Check(menu != nullptr);
  Check(GetMenuItemCount(menu) <= 14 + 256);
  DestroyMenu(menu);
  BuildStatusText(static_cast<int32_t>(size % 7), text, text, static_cast<int32_t>(size));
  Check(PlayerErrorReason(text).size() <= 120);
  return 0;
}
