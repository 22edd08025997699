// Reading and writing the sections of a configuration document: the root
// "configuration" and, under it, sections of "add", "remove" and "clear"
// children. Every walk is by index and every key operation hashed, so a
// document of any size allowed costs linear time.
#pragma once

#include <string_view>

#include "platform/win32/types.h"
#include "tessory/settingslist.h"

struct IStringDictionary;
struct IXmlElementX;

namespace configdoc {

// The name of the main section.
inline constexpr const wchar_t kAppSettings[] = L"appSettings";

// A new, empty document: the root element "configuration".
HRESULT NewDocument(IXmlElementX** out);
// S_OK when `root` is named "configuration" (A-Z folded), else E_UNEXPECTED.
HRESULT CheckRoot(IXmlElementX* root);
// Applies every child of `root` named `section`, in document order, to `to`.
void ApplySections(IXmlElementX* root, std::wstring_view section, CSettingsList& to);
// Rewrites the main sections of `root`: every "add", "remove" and "clear"
// child is taken out, and the last main section (a new one appended when
// there is none) receives an "add" for every setting whose value differs
// from its default (letter case counts) and a "remove" for every default key
// the settings lack. Everything else in the document stays as it is.
HRESULT WriteChanges(IXmlElementX* root, IStringDictionary* defaults, IStringDictionary* settings);

}  // namespace configdoc
