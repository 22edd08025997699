#include "tools/player/registration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

bool ReadText(const std::string& path, std::string* text, std::string* error) {
  text->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;  // none yet
  std::ostringstream all;
  all << in.rdbuf();
  if (all.str().size() > kMaxMimeAppsBytes) {
    *error = path + " is larger than 1 MiB; left alone";
    return false;
  }
  *text = all.str();
  return true;
}

// Written beside the file, then renamed over it.
bool WriteText(const std::string& path, const std::string& text, std::string* error) {
  const std::string temp = path + ".zeptra-player.tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      std::remove(temp.c_str());
      *error = "cannot write " + path;
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// The code point of the UTF-8 sequence at bytes[at] (its length into *size),
// or -1 for a sequence that is not well-formed: a stray continuation byte, a
// cut sequence, an overlong form, a surrogate or a value above U+10FFFF.
long DecodeUtf8(const std::string& bytes, size_t at, size_t* size) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned lead = byte(at);
  size_t length = 0;
  long value = 0;
  long least = 0;
  if (lead < 0x80) {
    *size = 1;
    return static_cast<long>(lead);
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return -1;
  }
  if (bytes.size() - at < length) return -1;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return -1;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
  *size = length;
  return value;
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

bool CheckProgramPath(const std::string& program, std::string* why) {
  if (program.empty() || program[0] != '/') {
    *why = "the program's path is not absolute";
    return false;
  }
  for (size_t at = 0; at < program.size();) {
    size_t size = 0;
    const long c = DecodeUtf8(program, at, &size);
    if (c < 0) {
      *why = "the program's path is not UTF-8 (byte " + std::to_string(at) + ")";
      return false;
    }
    // C0 controls (a line break would start a key of its own), DEL and the
    // C1 controls.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      *why = "the program's path holds a control character (byte " + std::to_string(at) + ")";
      return false;
    }
    at += size;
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

bool RegisterHandler(const std::string& dataHome, const std::string& program, std::string* error) {
  if (dataHome.empty() || dataHome[0] != '/') {
    *error = "no data home: set HOME or XDG_DATA_HOME (an absolute path)";
    return false;
  }
  std::string why;
  if (!CheckProgramPath(program, &why)) {
    *error = why + "; no desktop entry written";
    return false;
  }
  const std::string folder = dataHome + "/applications";
  if (!MakeFolders(folder, error)) return false;
  if (!WriteText(folder + "/" + kDesktopFileName, DesktopEntry(program), error)) return false;
  std::string mimeApps;
  const std::string listPath = folder + "/mimeapps.list";
  if (!ReadText(listPath, &mimeApps, error)) return false;
  return WriteText(listPath, EditMimeApps(mimeApps, true), error);
}

bool UnregisterHandler(const std::string& dataHome, std::string* error) {
  if (dataHome.empty() || dataHome[0] != '/') {
    *error = "no data home: set HOME or XDG_DATA_HOME (an absolute path)";
    return false;
  }
  const std::string folder = dataHome + "/applications";
  const std::string entry = folder + "/" + kDesktopFileName;
  if (std::remove(entry.c_str()) != 0 && errno != ENOENT) {
    *error = "cannot remove " + entry + ": " + std::strerror(errno);
    return false;
  }
  const std::string listPath = folder + "/mimeapps.list";
  if (access(listPath.c_str(), F_OK) != 0) return true;
  std::string mimeApps;
  if (!ReadText(listPath, &mimeApps, error)) return false;
  const std::string edited = EditMimeApps(mimeApps, false);
  return edited == mimeApps || WriteText(listPath, edited, error);
}
