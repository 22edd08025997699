// Whole-file reading and replace-by-rename writing for the XML element.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xmlfile {

// Reads the regular file at `path` (UTF-8 path) whole into `bytes`. false when
// it cannot be opened, is not a regular file, or holds more than `maxBytes`.
bool ReadWholeFile(const std::string& path, uint32_t maxBytes, std::string& bytes);

// A new file written beside `path` that replaces it only on Commit: until
// then `path` keeps its old content, and an abandoned file is removed.
class CReplacingFile {
 public:
  explicit CReplacingFile(std::string path);
  ~CReplacingFile();
  CReplacingFile(const CReplacingFile&) = delete;
  CReplacingFile& operator=(const CReplacingFile&) = delete;

  // Creates the temporary file; false when it cannot be created.
  bool Open();
  bool Write(std::string_view bytes);
  // Flushes the temporary file to disk and renames it over `path`.
  bool Commit();

 private:
  void Abandon();

  std::string m_path;
  std::string m_temporary;
  int m_fd = -1;
};

}  // namespace xmlfile
