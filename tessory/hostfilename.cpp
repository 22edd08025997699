#include "tessory/hostfilename.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/win32/paths.h"
#include "platform/win32/text.h"

namespace hostfile {

HRESULT FormFileName(std::wstring_view base, std::wstring_view extension, std::wstring_view hostPath,
                     std::wstring& out) {
  out.clear();
  if (base.empty()) {
    if (hostPath.empty() || hostPath.size() > kMaxHostPathChars) return E_FAIL;
    base = hostPath;
  }
  out.reserve(base.size() + extension.size());
  out.append(base);
  out.append(extension);
  return S_OK;
}

HRESULT FormFileName(std::wstring_view base, std::wstring_view extension, std::wstring& out) {
  if (!base.empty()) return FormFileName(base, extension, std::wstring_view(), out);
  return FormFileName(base, extension, platform::HostExecutablePath(), out);
}

PathState StateOf(const std::wstring& path) {
  struct stat st {};
  if (::stat(platform::WideToUtf8(path).c_str(), &st) != 0) {
    // Only a name that is plainly not there counts as missing; any other
    // trouble is left for the reading to report.
    return (errno == ENOENT || errno == ENOTDIR) ? PathState::kMissing : PathState::kPresent;
  }
  return S_ISDIR(st.st_mode) ? PathState::kMissing : PathState::kPresent;
}

}  // namespace hostfile
