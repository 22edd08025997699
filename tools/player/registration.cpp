#include "tools/player/registration.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "platform/win32/text.h"

namespace {

constexpr char kDefaultSection[] = "[Default Applications]";
constexpr char kAddedSection[] = "[Added Associations]";
constexpr size_t kMaxMimeAppsBytes = 1u << 20;

std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

std::vector<std::string> SplitList(const std::string& value) {
  std::vector<std::string> items;
  std::string item;
  for (char c : value) {
    if (c == ';') {
      if (!Trimmed(item).empty()) items.push_back(Trimmed(item));
      item.clear();
    } else {
      item += c;
    }
  }
  if (!Trimmed(item).empty()) items.push_back(Trimmed(item));
  return items;
}

std::string JoinList(const std::vector<std::string>& items) {
  std::string value;
  for (const std::string& item : items) value += item + ";";
  return value;
}

// The key of a "key=value" line (trimmed), or empty.
std::string KeyOf(const std::string& line, std::string* value) {
  const size_t at = line.find('=');
  if (at == std::string::npos) return std::string();
  *value = line.substr(at + 1);
  return Trimmed(line.substr(0, at));
}

bool MakeFolders(const std::string& path, std::string* error) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = "cannot make the folder " + part + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// A descriptor closed with its holder.
class RegistrationFd {
 public:
  explicit RegistrationFd(int fd = -1) : m_fd(fd) {}
  ~RegistrationFd() {
    if (m_fd >= 0) close(m_fd);
  }
  RegistrationFd(RegistrationFd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  RegistrationFd& operator=(RegistrationFd&& other) noexcept {
    std::swap(m_fd, other.m_fd);
    return *this;
  }
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Where a write of `path` goes: `path` itself, or for a symbolic link the
// file it leads to (followed to the end), so a link into a folder of
// dotfiles stays a link. A link that leads nowhere is refused.
bool WriteTarget(const std::string& path, std::string* target, bool* isLink, std::string* error) {
  *isLink = false;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      *target = path;
      return true;
    }
    *error = "cannot look at " + path + ": " + std::strerror(errno) + "; left as it was";
    return false;
  }
  if (!S_ISLNK(st.st_mode)) {
    *target = path;
    return true;
  }
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) {
    *error = path + " is a symbolic link that leads to no file (" + std::strerror(errno) + "); left as it was";
    return false;
  }
  *target = resolved;
  *isLink = true;
  return true;
}

// The folder of `path` (held open, so that what is checked in it and what
// is written to it is the same folder whatever is renamed meanwhile) and
// the name in it.
bool OpenFolderOf(const std::string& path, RegistrationFd* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {  // every path here is absolute
    errno = EINVAL;
    return false;
  }
  const std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
  *name = path.substr(slash + 1);
  *folder = RegistrationFd(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return folder->get() >= 0;
}

// The text of the list open at `fd` (named `file` in messages): a regular
// file of at most kMaxMimeAppsBytes; anything else (a FIFO, a device, a
// folder) is refused without a read that could block.
bool ReadOpenList(int fd, const std::string& file, struct stat* st, std::string* text, std::string* error) {
  if (fstat(fd, st) != 0) {
    *error = "cannot read " + file + ": " + std::strerror(errno) + "; left as it was";
    return false;
  }
  if (!S_ISREG(st->st_mode)) {
    *error = file + " is not a regular file; left as it was";
    return false;
  }
  const std::string tooLarge = file + " is larger than 1 MiB; left as it was";
  if (st->st_size > static_cast<off_t>(kMaxMimeAppsBytes)) {
    *error = tooLarge;
    return false;
  }
  text->clear();
  char chunk[16384];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "cannot read " + file + ": " + std::strerror(errno) + "; left as it was";
      return false;
    }
    if (got == 0) return true;
    text->append(chunk, static_cast<size_t>(got));
    if (text->size() > kMaxMimeAppsBytes) {  // it grew while read
      *error = tooLarge;
      return false;
    }
  }
}

// A list file as it stands: its text and status (*exists false when there
// is none yet: only ENOENT means that), and the folder it is written back
// to. Any other failure to read it, or a file this user could not write
// back, refuses: the file is left as it was.
struct ListFile {
  std::string path;  // the file itself (a link's target)
  RegistrationFd folder;
  std::string name;  // in the folder
  bool exists = false;
  struct stat st {};
  std::string text;
};

// Reads the list at `path` in the folder `home` (the config or the data
// home). A link is followed only to a file that belongs to the home's
// owner: one that leads to another user's file (root's, when root runs
// with another user's home) is refused.
bool ReadList(const std::string& path, const std::string& home, ListFile* list, std::string* error) {
  bool isLink = false;
  if (!WriteTarget(path, &list->path, &isLink, error)) return false;
  const std::string& file = list->path;
  if (!OpenFolderOf(file, &list->folder, &list->name)) {
    if (errno == ENOENT && !isLink) {
      list->exists = false;
      return true;
    }
    *error = "cannot read " + file + ": " + std::strerror(errno) + "; left as it was";
    return false;
  }
  // Never blocks (a FIFO opens at once) and never follows a link put in
  // the target's place since it was resolved.
  constexpr int kListOpenFlags = O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  const RegistrationFd fd(openat(list->folder.get(), list->name.c_str(), O_RDONLY | kListOpenFlags));
  if (fd.get() < 0) {
    if (errno == ENOENT && !isLink) {
      list->exists = false;
      return true;
    }
    *error = "cannot read " + file + ": " + std::strerror(errno) + "; left as it was";
    return false;
  }
  list->exists = true;
  if (!ReadOpenList(fd.get(), file, &list->st, &list->text, error)) return false;
  if (isLink) {
    struct stat homeSt {};
    if (stat(home.c_str(), &homeSt) != 0 || homeSt.st_uid != list->st.st_uid) {
      *error = path + " is a symbolic link to " + file + ", which belongs to another user than " + home +
               " does; left as it was";
      return false;
    }
  }
  // Written back by renaming a new file over it: refused unless this user
  // may write the file itself.
  const RegistrationFd writable(openat(list->folder.get(), list->name.c_str(), O_WRONLY | kListOpenFlags));
  if (writable.get() < 0) {
    *error = "cannot write " + file + ": " + std::strerror(errno) + "; left as it was";
    return false;
  }
  return true;
}

// Writes `text` as `name` in `folder` (named `path` in messages): written
// beside it (its mode, and owner where this user may give it, kept; 0644
// for a new one), then renamed over it.
bool WriteTextAt(int folder, const std::string& name, const std::string& path, const std::string& text,
                 const struct stat* old, std::string* error) {
  static std::atomic<unsigned> tempCounter{0};
  std::string temp;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    temp = name + ".zeptra-player-" + std::to_string(getpid()) + "-" + std::to_string(++tempCounter) + "-" +
           std::to_string(std::random_device{}());
    fd = openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = fchmod(fd, old != nullptr ? (old->st_mode & 07777) : 0644) == 0;
  if (ok && old != nullptr && (old->st_uid != geteuid() || old->st_gid != getegid()))
    (void)!fchown(fd, old->st_uid, old->st_gid);  // only root may; the mode stays either way
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t put = write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) ok = false;
    else done += static_cast<size_t>(put);
  }
  if (ok && fsync(fd) != 0) ok = false;
  const int writeErrno = errno;
  if (close(fd) != 0) ok = false;
  if (!ok) {
    unlinkat(folder, temp.c_str(), 0);
    *error = "cannot write " + path + ": " + std::strerror(writeErrno);
    return false;
  }
  if (renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
    const int renameErrno = errno;
    unlinkat(folder, temp.c_str(), 0);
    *error = "cannot write " + path + ": " + std::strerror(renameErrno);
    return false;
  }
  return true;
}

bool WriteText(const std::string& path, const std::string& text, std::string* error) {
  RegistrationFd folder;
  std::string name;
  if (!OpenFolderOf(path, &folder, &name)) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return WriteTextAt(folder.get(), name, path, text, nullptr, error);
}

bool WriteList(const ListFile& list, const std::string& text, std::string* error) {
  return WriteTextAt(list.folder.get(), list.name, list.path, text, list.exists ? &list.st : nullptr, error);
}

}  // namespace

std::vector<std::string> SchemeDefaultsIn(const std::string& text) {
  std::istringstream in(text);
  std::string section;
  for (std::string line; std::getline(in, line);) {
    const std::string trimmed = Trimmed(line);
    if (!trimmed.empty() && trimmed[0] == '[') {
      section = trimmed;
      continue;
    }
    std::string value;
    if (section == kDefaultSection && KeyOf(line, &value) == kSchemeMimeType) return SplitList(value);
  }
  return {};
}

namespace {

std::vector<std::string> PathList(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  std::string text = value != nullptr && value[0] != '\0' ? value : fallback;
  std::vector<std::string> paths;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, ':'))
    if (!item.empty() && item[0] == '/') paths.push_back(item);
  return paths;
}

// An Exec argument quoted as desktop entries want it.
std::string QuoteExecArgument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += "\"";
  // The value is also a string of the key file, whose own escape is "\\".
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::string DataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share";
  return std::string();
}

std::string ConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config";
  return std::string();
}

HandlerPlaces PlacesFromEnvironment() {
  HandlerPlaces places;
  places.dataHome = DataHome();
  places.configHome = ConfigHome();
  places.configDirs = PathList("XDG_CONFIG_DIRS", "/etc/xdg");
  places.dataDirs = PathList("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
  if (const char* desktops = std::getenv("XDG_CURRENT_DESKTOP")) {
    std::istringstream in(desktops);
    for (std::string name; std::getline(in, name, ':');) {
      for (char& c : name) c = platform::FoldAZ(c);
      if (!name.empty() && name.find('/') == std::string::npos) places.desktops.push_back(name);
    }
  }
  return places;
}

std::vector<std::string> MimeAppsSearchOrder(const HandlerPlaces& places) {
  std::vector<std::string> files;
  auto add = [&](const std::string& folder) {
    if (folder.empty()) return;
    for (const std::string& desktop : places.desktops) files.push_back(folder + "/" + desktop + "-mimeapps.list");
    files.push_back(folder + "/mimeapps.list");
  };
  add(places.configHome);
  for (const std::string& dir : places.configDirs) add(dir);
  add(places.dataHome.empty() ? std::string() : places.dataHome + "/applications");
  for (const std::string& dir : places.dataDirs) add(dir + "/applications");
  return files;
}

SchemeDefault FindSchemeDefault(const HandlerPlaces& places) {
  std::vector<std::string> appFolders;
  if (!places.dataHome.empty()) appFolders.push_back(places.dataHome + "/applications");
  for (const std::string& dir : places.dataDirs) appFolders.push_back(dir + "/applications");
  const auto installed = [&](const std::string& id) {
    if (id.empty() || id.find('/') != std::string::npos) return false;
    for (const std::string& folder : appFolders)
      if (access((folder + "/" + id).c_str(), F_OK) == 0) return true;
    return false;
  };
  for (const std::string& file : MimeAppsSearchOrder(places)) {
    // A list that cannot be read as a file (a FIFO, say) is passed over,
    // without waiting for it.
    const RegistrationFd fd(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    std::string text, why;
    if (fd.get() < 0 || !ReadOpenList(fd.get(), file, &st, &text, &why)) continue;
    for (const std::string& id : SchemeDefaultsIn(text))
      if (installed(id)) return SchemeDefault{file, id};
  }
  return SchemeDefault{};
}

bool CheckProgramPath(const std::string& program, std::string* why) {
  if (program.empty() || program[0] != '/') {
    *why = "the program's path is not absolute";
    return false;
  }
  for (size_t at = 0; at < program.size();) {
    const platform::Utf8Char c = platform::ReadUtf8Char(std::string_view(program).substr(at));
    if (!c.ok) {
      *why = "the program's path is not UTF-8 (byte " + std::to_string(at) + ")";
      return false;
    }
    // C0 controls (a line break would start a key of its own), DEL and the
    // C1 controls.
    if (c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F)) {
      *why = "the program's path holds a control character (byte " + std::to_string(at) + ")";
      return false;
    }
    at += c.size;
  }
  return true;
}

std::string DesktopEntry(const std::string& program) {
  std::string why;
  if (!CheckProgramPath(program, &why)) return std::string();
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=ZEPTRA Player\n"
         "Comment=Watch a ZEPTRA live channel\n"
         "Exec=" + QuoteExecArgument(program) + " %u\n"
         "Terminal=false\n"
         "Categories=AudioVideo;Video;Player;\n"
         "MimeType=" + std::string(kSchemeMimeType) + ";\n";
}

std::string EditMimeApps(const std::string& text, bool add) {
  std::vector<std::string> lines;
  {
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
  }
  std::vector<std::string> out;
  std::string section;
  bool defaultSeen = false;
  bool defaultSet = false;
  auto closeDefault = [&]() {
    if (add && section == kDefaultSection && !defaultSet) {
      out.push_back(std::string(kSchemeMimeType) + "=" + kDesktopFileName + ";");
      defaultSet = true;
    }
  };
  for (const std::string& line : lines) {
    const std::string trimmed = Trimmed(line);
    if (!trimmed.empty() && trimmed[0] == '[') {
      closeDefault();
      section = trimmed;
      if (section == kDefaultSection) defaultSeen = true;
      out.push_back(line);
      continue;
    }
    std::string value;
    if (KeyOf(line, &value) != kSchemeMimeType || (section != kDefaultSection && section != kAddedSection)) {
      out.push_back(line);
      continue;
    }
    std::vector<std::string> items = SplitList(value);
    std::vector<std::string> kept;
    for (const std::string& item : items) {
      if (item != kDesktopFileName) kept.push_back(item);
    }
    if (add && section == kDefaultSection) {
      // Ours first; the others stay as fall-backs.
      kept.insert(kept.begin(), kDesktopFileName);
      defaultSet = true;
    }
    if (!kept.empty()) out.push_back(std::string(kSchemeMimeType) + "=" + JoinList(kept));
  }
  closeDefault();
  if (add && !defaultSeen) {
    if (!out.empty() && !Trimmed(out.back()).empty()) out.push_back("");
    out.push_back(kDefaultSection);
    out.push_back(std::string(kSchemeMimeType) + "=" + kDesktopFileName + ";");
  }
  std::string result;
  for (const std::string& line : out) result += line + "\n";
  return result;
}

namespace {

bool CheckHomes(const HandlerPlaces& places, std::string* error) {
  if (places.dataHome.empty() || places.dataHome[0] != '/') {
    *error = "no data home: set HOME or XDG_DATA_HOME (an absolute path)";
    return false;
  }
  if (places.configHome.empty() || places.configHome[0] != '/') {
    *error = "no configuration home: set HOME or XDG_CONFIG_HOME (an absolute path)";
    return false;
  }
  return true;
}

}  // namespace

bool RegisterHandler(const HandlerPlaces& places, const std::string& program, std::string* error,
                     std::string* listWritten) {
  if (!CheckHomes(places, error)) return false;
  std::string why;
  if (!CheckProgramPath(program, &why)) {
    *error = why + "; no desktop entry written";
    return false;
  }
  // The list is read (and found writable) before anything is written.
  if (!MakeFolders(places.configHome, error)) return false;
  ListFile list;
  if (!ReadList(MimeAppsListPath(places), places.configHome, &list, error)) return false;
  const std::string folder = places.dataHome + "/applications";
  if (!MakeFolders(folder, error)) return false;
  if (!WriteText(folder + "/" + kDesktopFileName, DesktopEntry(program), error)) return false;
  if (!WriteList(list, EditMimeApps(list.text, true), error)) return false;
  if (listWritten != nullptr) *listWritten = list.path;
  return true;
}

bool UnregisterHandler(const HandlerPlaces& places, std::string* error) {
  if (!CheckHomes(places, error)) return false;
  const std::string folder = places.dataHome + "/applications";
  // Both lists are read, and found writable, before either is written: the
  // one written now, and the data home's, where earlier versions wrote the
  // default.
  ListFile lists[2];
  if (!ReadList(MimeAppsListPath(places), places.configHome, &lists[0], error)) return false;
  if (!ReadList(folder + "/mimeapps.list", places.dataHome, &lists[1], error)) return false;
  const bool sameFile = lists[0].exists && lists[1].exists && lists[0].st.st_dev == lists[1].st.st_dev &&
                        lists[0].st.st_ino == lists[1].st.st_ino;
  for (const ListFile& list : lists) {
    if (!list.exists || (sameFile && &list == &lists[1])) continue;
    const std::string edited = EditMimeApps(list.text, false);
    if (edited != list.text && !WriteList(list, edited, error)) return false;
  }
  const std::string entry = folder + "/" + kDesktopFileName;
  if (std::remove(entry.c_str()) != 0 && errno != ENOENT) {
    *error = "cannot remove " + entry + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string MimeAppsListPath(const HandlerPlaces& places) { return places.configHome + "/mimeapps.list"; }
