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
    for (int j = 0; j < 4; ++j, v >>= 4) out += kHex[v & 15];
  }
  return out;
}

}  // namespace

CUpdateFolder::~CUpdateFolder() {
  if (m_fd >= 0) close(m_fd);
}

bool CUpdateFolder::Open(const std::string& parent, const std::string& name) {
  if (m_fd >= 0 || name.empty() || name.find('/') != std::string::npos) return false;
  const int parentFd = open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) return false;
  int fd = -1;
  if (mkdirat(parentFd, name.c_str(), 0700) == 0 || errno == EEXIST)
    fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  close(parentFd);
  if (fd < 0) return false;  // a symbolic link gives ELOOP, a file ENOTDIR
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    return false;
  }
  m_fd = fd;
  return true;
}

int CUpdateFolder::CreatePrivateFile(const std::string& prefix, std::string* name) {
  if (m_fd < 0) return -1;
  for (int i = 0; i < kNameTries; ++i) {
    const std::string candidate = prefix + RandomName();
    const int fd = openat(m_fd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *name = candidate;
      return fd;
    }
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
