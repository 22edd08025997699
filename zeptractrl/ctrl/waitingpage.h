// The waiting page a page may give the player control. It reaches the
// browser only in one of two forms:
// - a plain web address: http or https, as the bar's links (no white space,
//   quotes or control characters);
// - a page of the control's own folder: a plain file name ending in ".htm"
//   or ".html" (no folder part), or the folder's full path followed by such
//   a name.
// Anything else, and the empty text, gives the default page, "zeptra.htm"
// in the control's folder.
#pragma once

#include <string>

// `folder` ends with its separator.
std::wstring DefaultWaitingPage(const std::wstring& folder);
// The page to keep and show for `value`.
std::wstring AcceptWaitingPage(const std::wstring& value, const std::wstring& folder);
