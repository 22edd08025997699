// A folder of its own for a test, removed with everything in it at the end.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/win32/text.h"

namespace testfiles {

// Owns the folder: the constructor creates it and the destructor deletes it. Copying is off
// because two objects would delete the same folder.
class CTempFolder {
 public:
  CTempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessory_files.XXXXXX";
    // mkdtemp fills in the X characters in place. On failure m_path stays empty, which is what Ok
    // reports and what keeps the destructor from removing anything.
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~CTempFolder() {
    if (!m_path.empty()) RemoveTree(m_path);
  }
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;

  bool Ok() const { return !m_path.empty(); }
  std::string Path(const std::string& name) const { return m_path + "/" + name; }
  std::wstring WPath(const std::string& name) const { return platform::Utf8ToWide(Path(name)); }

  void Put(const std::string& name, const std::string& bytes) const {
    // The temporary stream closes at the end of the statement, so the bytes can be read back
    // straight away.
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  // A missing file reads as an empty string; Exists tells the two apart.
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& name) const {
    struct stat st {};
    return ::stat(Path(name).c_str(), &st) == 0;
  }

 private:
  static void RemoveTree(const std::string& path) {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string child = path + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a link to a directory is unlinked itself and the
        // target's contents stay untouched.
        if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
          RemoveTree(child);
        } else {
          unlink(child.c_str());
        }
      }
      closedir(d);
    }
    rmdir(path.c_str());
  }

  std::string m_path;
};

}  // namespace testfiles
