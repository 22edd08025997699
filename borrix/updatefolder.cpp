/*
 * Keeps a descriptor to one checked folder and does all later file work relative to it. Open
 * judges the parent first, then makes or opens the folder and judges that too; the other methods
 * fail or do nothing until it has succeeded. Owner and mode are read from open descriptors and not
 * from paths, so what was checked is what gets used.
 */
#include "borrix/updatefolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>

namespace {

constexpr int kNameTries = 16;

// 16 hex digits from the system's random source.
std::string RandomName() {
  static const char kHex[] = "0123456789abcdef";
  std::random_device source;
  std::string out;
  for (int i = 0; i < 4; ++i) {
    uint32_t v = source();
    // Takes the low 16 bits of each draw, lowest digit first: 0x1a2b adds "b2a1". Four draws give
    // the 16 digits.
    for (int j = 0; j < 4; ++j, v >>= 4) out += kHex[v & 15];
  }
  return out;
}

}  // namespace

CUpdateFolder::~CUpdateFolder() {
  if (m_fd >= 0) close(m_fd);
}

bool CUpdateFolder::Open(const std::string& parent, const std::string& name) {
  m_refusal.clear();
  // A slash would let the name reach outside the parent. These early exits leave the refusal text
  // empty.
  if (m_fd >= 0 || name.empty() || name.find('/') != std::string::npos) return false;
  const std::string parentPath = parent.empty() ? "." : parent;
  const int parentFd = open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) {
    m_refusal = "the folder " + parentPath + " cannot be opened";
    return false;
  }
  // Whoever may write the parent may swap the update folder for one of
  // theirs at any moment: only this user or the system may.
  struct stat up {};
  if (fstat(parentFd, &up) != 0 || (up.st_uid != geteuid() && up.st_uid != 0)) {
    close(parentFd);
    m_refusal = "the folder " + parentPath + " belongs to another user";
    return false;
  }
  if ((up.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(parentFd);
    m_refusal = "the folder " + parentPath + " can be written by its group or others";
    return false;
  }
  int fd = -1;
  // A folder that already exists is no failure here; it is opened and checked below like a new
  // one.
  if (mkdirat(parentFd, name.c_str(), 0700) == 0 || errno == EEXIST)
    fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  close(parentFd);
  // Used in the messages only; the file calls go by descriptor.
  const std::string path = parentPath + (parentPath.back() == '/' ? "" : "/") + name;
  if (fd < 0) {  // a symbolic link gives ELOOP, a file ENOTDIR
    m_refusal = "the folder " + path + " cannot be made or opened (a link or a file in its place?)";
    return false;
  }
  struct stat st {};
  // The mode given to mkdirat holds only for a new folder, so an existing one has to be checked.
  // Unlike the parent, it may not belong to root.
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    m_refusal = "the folder " + path + " is not this user's own";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    m_refusal = "the folder " + path + " can be written by its group or others";
    return false;
  }
  m_fd = fd;
  return true;
}

int CUpdateFolder::OpenToRun(const std::string& name) const {
  if (m_fd < 0 || name.empty() || name.find('/') != std::string::npos) return -1;
  // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO, which the S_ISREG
  // test then turns away.
  const int fd = openat(m_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int CUpdateFolder::CreatePrivateFile(const std::string& prefix, std::string* name) {
  if (m_fd < 0) return -1;
  for (int i = 0; i < kNameTries; ++i) {
    const std::string candidate = prefix + RandomName();
    // With O_CREAT, O_EXCL fails on any existing entry, even a link, so a descriptor gained here
    // is for a new file.
    const int fd = openat(m_fd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *name = candidate;
      return fd;
    }
    // Only a name already taken is worth another try; other errors would come again.
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool CUpdateFolder::Rename(const std::string& from, const std::string& to) {
  return m_fd >= 0 && renameat(m_fd, from.c_str(), m_fd, to.c_str()) == 0;
}

void CUpdateFolder::Remove(const std::string& name) {
  if (m_fd >= 0) unlinkat(m_fd, name.c_str(), 0);
}
