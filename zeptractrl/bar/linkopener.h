// Opening a channel's link in the web browser: the shell's "open" verb on
// the URL, shown normally (platform/shell hands it to the desktop's web
// opener).
//
// Links come from the channel's record, which a server sends: only http and
// https URLs without white space, quotes or control characters are handed
// to the shell, so a link can neither start another program nor add
// arguments to the browser's command line; nor with characters that show
// nothing or only blank space (invisible direction and format marks, line
// separators), nor values that are not characters
// (shell::IsDisguisingCharacter), which would make the menu show another
// address than the one opened.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/uitypes.h"

// The shell's open call: (window, verb, file, parameters, show) -> a shell
// result, above 32 on success. Null (the default) restores the shell of
// platform/shell.
using ShellOpenFunction = std::function<int(HWND owner, const std::wstring& verb, const std::wstring& file,
                                            const std::wstring& parameters, int show)>;
void SetShellOpenFunction(ShellOpenFunction open);

// Whether a link's URL may be handed to the browser.
bool IsOpenableLink(const std::wstring& url);

// Opens `url` as described above; false when it is refused or the shell
// fails.
bool OpenLinkInBrowser(HWND owner, const std::wstring& url);
