/*
 * Checks a channel link and passes it to the shell, or to the function set in its place.
 * OpenLinkInBrowser runs the check itself, so a refused link reaches neither of them. The
 * replacement function is shared by the whole process and guarded by a mutex.
 */
#include "zeptractrl/bar/linkopener.h"

#include <mutex>

#include "platform/shell/shellexecute.h"
#include "platform/win32/text.h"

namespace {

constexpr size_t kMaxUrlLength = 2048;
constexpr int kShellSuccessAbove = 32;

std::mutex& OpenerLock() {
  // Allocated once and not freed, so the lock stays usable while static objects are destroyed at
  // exit.
  static std::mutex* m = new std::mutex;
  return *m;
}

ShellOpenFunction& Opener() {
  static auto* f = new ShellOpenFunction;
  return *f;
}

bool StartsWithFolded(const std::wstring& text, const wchar_t* prefix) {
  const std::wstring p(prefix);
  return text.size() >= p.size() && platform::EqualsFoldAZ(text.substr(0, p.size()), p);
}

}  // namespace

void SetShellOpenFunction(ShellOpenFunction open) {
  std::lock_guard<std::mutex> g(OpenerLock());
  Opener() = std::move(open);
}

bool IsOpenableLink(const std::wstring& url) {
  if (url.empty() || url.size() > kMaxUrlLength) return false;
  const bool http = StartsWithFolded(url, L"http://");
  const bool https = StartsWithFolded(url, L"https://");
  if (!http && !https) return false;
  if (url.size() == (http ? 7u : 8u)) return false;  // no host
  for (wchar_t c : url) {
    if (c <= 0x20 || c == 0x7F || c == L'"' || c == L'\'' || c == L'<' || c == L'>' || c == L'`') return false;
    if ((c >= 0x80 && c <= 0x9F) || shell::IsDisguisingCharacter(c)) return false;
  }
  return true;
}

bool OpenLinkInBrowser(HWND owner, const std::wstring& url) {
  if (!IsOpenableLink(url)) return false;
  ShellOpenFunction open;
  {
    std::lock_guard<std::mutex> g(OpenerLock());
    // Copied so that the call runs without the lock; a function that itself calls
    // SetShellOpenFunction would otherwise deadlock.
    open = Opener();
  }
  constexpr int kShowNormal = 1;  // SW_SHOWNORMAL
  if (!open)
    return shell::ShellExecuteW(owner, L"open", url.c_str(), nullptr, nullptr, kShowNormal) > kShellSuccessAbove;
  return open(owner, L"open", url, L"", kShowNormal) > kShellSuccessAbove;
}
