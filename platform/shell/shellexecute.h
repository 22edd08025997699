// The stand-in for the shell's open verb on a web address: ShellExecuteW
// hands an http or https address to the desktop's opener, xdg-open (found
// on the search path), as its one argument. No shell and no command line
// are involved, the opener reads nothing (its standard input is /dev/null)
// and inherits no descriptor beyond the standard three; the call does not
// wait for it (a thread of its own reaps it).
//
// Results are shaped as the system's: above 32 when the opener started;
// otherwise an error number the system also gives (SE_ERR_NOASSOC for
// anything but an openable web address, for another verb, or when there is
// no opener; SE_ERR_ACCESSDENIED, SE_ERR_OOM, 0 for out of resources).
#pragma once

#include <cstdint>

#include "platform/shell/linkcharacters.h"

namespace shell {

constexpr intptr_t SE_ERR_FNF = 2;
constexpr intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr intptr_t SE_ERR_OOM = 8;
constexpr intptr_t SE_ERR_NOASSOC = 31;
// The result of a started opener.
constexpr intptr_t kShellOpened = 42;

// The program asked to open web addresses.
constexpr char kWebOpener[] = "xdg-open";

// `verb` null or "open" (any case), `file` the address, `parameters` null or
// empty; `owner`, `directory` and `show` are not used.
intptr_t ShellExecuteW(void* owner, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                       const wchar_t* directory, int show);

// Whether `url` is an address the open verb hands on: http:// or https://
// (any case) with something after it, at most 2048 characters, without
// white space, quotes, angle brackets, back quotes, control characters or
// characters that disguise an address or are not characters at all
// (IsDisguisingCharacter).
bool IsOpenableWebAddress(const wchar_t* url);

}  // namespace shell
