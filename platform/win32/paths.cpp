#include "platform/win32/paths.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/win32/text.h"

namespace platform {

std::wstring HostExecutablePath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::wstring();
  return Utf8ToWide(std::string_view(buf, static_cast<size_t>(n)));
}

std::wstring ModulePathOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0')
    return std::wstring();
  // The main program reports the name it was started with; resolve it.
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) != nullptr) return Utf8ToWide(resolved);
  return Utf8ToWide(info.dli_fname);
}

std::wstring ModuleFolderOf(const void* address) {
  std::wstring path = ModulePathOf(address);
  const size_t slash = path.find_last_of(L'/');
  if (slash == std::wstring::npos) return std::wstring();
  path.resize(slash + 1);
  return path;
}

}  // namespace platform
