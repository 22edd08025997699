// Names of the utility objects' files: a base path with an extension, or,
// without a base path, the host program's full file name with the extension
// appended after its own ("/opt/app/player" gives "/opt/app/player.config").
// Only the base path and the fixed extension make the name; nothing read from
// a file ever becomes part of it.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/types.h"

namespace hostfile {

// The longest host program path used as a base. A longer one is refused, never
// shortened, so a cut name can never point at another file.
constexpr size_t kMaxHostPathChars = 260;

// `base` + `extension`, or the host program's path + `extension` when `base`
// is empty. E_FAIL when the host path is needed and cannot be had or is too
// long; `out` is then empty.
HRESULT FormFileName(std::wstring_view base, std::wstring_view extension, std::wstring& out);
// The same with the host path given.
HRESULT FormFileName(std::wstring_view base, std::wstring_view extension, std::wstring_view hostPath,
                     std::wstring& out);

// How a path stands on disk.
enum class PathState {
  kMissing,    // nothing there, or a directory
  kPresent,    // something else is there: it is to be read
};
PathState StateOf(const std::wstring& path);

}  // namespace hostfile
