// Names from outside (a product id, the update list's file name) that become
// files in the download folder.
#pragma once

#include <string_view>

// True for a plain file name: not empty, not "." or "..", no folder
// separator ('/' or '\'), no drive or stream colon, no control character,
// and at most 255 bytes in UTF-8.
bool IsPlainFileName(std::wstring_view name);
