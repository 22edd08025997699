// Where the update list and update files are stored.
#pragma once

#include <string>

// The folder of the loaded module that holds `module` (any address inside
// it), or of the host process's executable for null, with its trailing
// separator; empty when unknown.
std::wstring GetModuleDirectory(const void* module);
