// Where the host program and a module sit on disk.
#pragma once

#include <string>

namespace platform {

// Full path of the running executable (UTF-8 decoded), empty when unknown.
std::wstring HostExecutablePath();

// Folder of the loaded object (executable or shared library) that contains
// `address`, with a trailing '/'; empty when unknown.
std::wstring ModuleFolderOf(const void* address);

// Full path of the loaded object that contains `address`; empty when unknown.
std::wstring ModulePathOf(const void* address);

}  // namespace platform
