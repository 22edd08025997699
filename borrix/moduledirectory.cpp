/*
 * Cuts the path after its last slash or backslash: "/a/b.so" gives "/a/", "b.so" an empty string.
 */
#include "borrix/moduledirectory.h"

#include "platform/win32/paths.h"

std::wstring GetModuleDirectory(const void* module) {
  const std::wstring path = module ? platform::ModulePathOf(module) : platform::HostExecutablePath();
  const size_t cut = path.find_last_of(L"/\\");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}
