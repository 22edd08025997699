// zeptra-player as this user's handler of zeptra: links: a desktop entry
// zeptra-player.desktop (Exec=<program> %u, MimeType=x-scheme-handler/zeptra;)
// and the default application for x-scheme-handler/zeptra in mimeapps.list,
// both in <data home>/applications, where the data home is $XDG_DATA_HOME
// when it is an absolute path, else $HOME/.local/share.
#pragma once

#include <string>

constexpr char kDesktopFileName[] = "zeptra-player.desktop";
constexpr char kSchemeMimeType[] = "x-scheme-handler/zeptra";

// The data home from the environment; empty when neither variable helps.
std::string DataHome();

// True for a program path a desktop entry can carry: absolute, UTF-8, and
// free of control characters (C0, DEL, C1), so no byte of it can end the
// Exec line or be read as another key. False with *why set otherwise.
bool CheckProgramPath(const std::string& program, std::string* why);

// The desktop entry's text for the program at `program`, its Exec argument
// quoted and escaped as the Desktop Entry format requires; empty for a path
// CheckProgramPath refuses.
std::string DesktopEntry(const std::string& program);

// mimeapps.list text with zeptra-player.desktop as the default of the
// zeptra scheme (`add`) or with it taken out of every list of that type
// (`!add`); the rest of the text is kept as it was.
std::string EditMimeApps(const std::string& text, bool add);

// Writes (or removes) both files; false with *error set when a file cannot
// be written or removed, or the program's path is refused (nothing written).
bool RegisterHandler(const std::string& dataHome, const std::string& program, std::string* error);
bool UnregisterHandler(const std::string& dataHome, std::string* error);
