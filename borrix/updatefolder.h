// CUpdateFolder: the private folder update files are downloaded into
// ("Updates" beside the program). It is opened without following a link and
// used only through its descriptor (openat, renameat, unlinkat), so a link
// put in its place, or swapped in later, never sends a download elsewhere.
#pragma once

#include <string>

class CUpdateFolder {
 public:
  CUpdateFolder() = default;
  ~CUpdateFolder();
  CUpdateFolder(const CUpdateFolder&) = delete;
  CUpdateFolder& operator=(const CUpdateFolder&) = delete;

  // Opens the folder `name` inside the folder `parent` (a path, links in it
  // followed), creating it with mode 0700 when it is missing. Refused when
  // `parent` belongs to a user other than this process's or the system's
  // (root), or can be written by its group or others (whoever may write it
  // could swap the folder for another); and when `name` is a symbolic link
  // or not a folder, is not owned by this process's user, or can be written
  // by its group or others. Refusal says why.
  bool Open(const std::string& parent, const std::string& name);
  bool IsOpen() const { return m_fd >= 0; }
  // Why the last Open was refused (empty after a success).
  const std::string& Refusal() const { return m_refusal; }

  // The regular file `name` of the folder opened read-only (not through a
  // link), when it is this user's own and closed to others' writing: its
  // descriptor (the caller closes it), else -1.
  int OpenToRun(const std::string& name) const;

  // A new empty file of an unguessable name starting with `prefix`, mode
  // 0600, opened for reading and writing: its descriptor (the caller closes
  // it) and its name in `name`; -1 when none could be made.
  int CreatePrivateFile(const std::string& prefix, std::string* name);
  // Renames one entry of the folder to another, replacing it.
  bool Rename(const std::string& from, const std::string& to);
  void Remove(const std::string& name);

 private:
  int m_fd = -1;
  std::string m_refusal;
};
