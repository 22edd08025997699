// zeptra-player as this user's handler of zeptra: links: a desktop entry
// zeptra-player.desktop (Exec=<program> %u, MimeType=x-scheme-handler/zeptra;)
// in <data home>/applications, where the data home is $XDG_DATA_HOME when it
// is an absolute path, else $HOME/.local/share; and the default application
// for x-scheme-handler/zeptra in <config home>/mimeapps.list, the user's own
// list that the desktop reads first and its own tools write, where the
// config home is $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config.
//
// A list is only ever edited: a list that cannot be read for any reason but
// its absence, that is not a regular file of at most 1 MiB (it is opened
// without waiting, so a FIFO is refused at once), or that this user could
// not write, is refused and left as it was; a list that is a symbolic link
// is written through to its target when that file belongs to the owner of
// the home the list is in (one that leads nowhere, or to another user's
// file, is refused); the list keeps its mode.
#pragma once

#include <string>
#include <vector>

constexpr char kDesktopFileName[] = "zeptra-player.desktop";
constexpr char kSchemeMimeType[] = "x-scheme-handler/zeptra";

// The data and config homes from the environment; empty when neither
// variable helps.
std::string DataHome();
std::string ConfigHome();

// Where the desktop looks for desktop entries and mimeapps.list files.
struct HandlerPlaces {
  std::string dataHome;
  std::string configHome;
  std::vector<std::string> configDirs;  // $XDG_CONFIG_DIRS, else /etc/xdg
  std::vector<std::string> dataDirs;    // $XDG_DATA_DIRS, else /usr/local/share:/usr/share
  std::vector<std::string> desktops;    // $XDG_CURRENT_DESKTOP, lower case
};
HandlerPlaces PlacesFromEnvironment();

// The list written: <config home>/mimeapps.list.
std::string MimeAppsListPath(const HandlerPlaces& places);

// The mimeapps.list files in the order the desktop reads them: in the config
// home, then each config dir, then the data home's and each data dir's
// applications folder, each place's <desktop>-mimeapps.list files (one per
// current desktop) before its mimeapps.list.
std::vector<std::string> MimeAppsSearchOrder(const HandlerPlaces& places);

// The handler of zeptra: links the desktop picks: the first entry of a
// [Default Applications] line for x-scheme-handler/zeptra that is installed
// (a desktop entry of that name in an applications folder), in the first
// file of the search order that has one; and that file. Both empty when no
// file names an installed handler. A file that cannot be read, or is not a
// regular file of at most 1 MiB, is passed over without waiting for it.
struct SchemeDefault {
  std::string file;
  std::string desktopId;
};
SchemeDefault FindSchemeDefault(const HandlerPlaces& places);

// True for a program path a desktop entry can carry: absolute, UTF-8, and
// free of control characters (C0, DEL, C1), so no byte of it can end the
// Exec line or be read as another key. False with *why set otherwise.
bool CheckProgramPath(const std::string& program, std::string* why);

// The desktop entry's text for the program at `program`, its Exec argument
// quoted and escaped as the Desktop Entry format requires; empty for a path
// CheckProgramPath refuses.
std::string DesktopEntry(const std::string& program);

// The entries of the x-scheme-handler/zeptra line of [Default
// Applications] in a mimeapps.list text, in order (empty without one).
std::vector<std::string> SchemeDefaultsIn(const std::string& text);

// mimeapps.list text with zeptra-player.desktop as the default of the
// zeptra scheme (`add`) or with it taken out of every list of that type
// (`!add`); the rest of the text is kept as it was.
std::string EditMimeApps(const std::string& text, bool add);

// Writes the desktop entry and our default into the list (or removes the
// entry and takes ours out of the list, and out of the data home's
// applications/mimeapps.list, where earlier versions wrote it); false with
// *error set when a file cannot be read, written or removed, or the
// program's path is refused. Every list is read before anything is
// written: when one is refused, nothing is written. *listWritten (when
// given) is the file the default went to: the list, or for a link the
// file it leads to.
bool RegisterHandler(const HandlerPlaces& places, const std::string& program, std::string* error,
                     std::string* listWritten = nullptr);
bool UnregisterHandler(const HandlerPlaces& places, std::string* error);
