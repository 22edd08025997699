// A temporary folder for one test, removed with everything below it.
#pragma once

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

// Path() is empty when mkdtemp failed, and the destructor then removes nothing.
class CTempFolder {
 public:
  CTempFolder() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zepplayer-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) m_path = buffer.data();
  }
  ~CTempFolder() {
    // FTW_DEPTH visits a folder after its contents, as remove() needs it empty; FTW_PHYS keeps
    // symbolic links from being followed out of the tree.
    if (!m_path.empty()) nftw(m_path.c_str(), &Remove, 16, FTW_DEPTH | FTW_PHYS);
  }
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;
  const std::string& Path() const { return m_path; }

 private:
  static int Remove(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
  }
  std::string m_path;
};
