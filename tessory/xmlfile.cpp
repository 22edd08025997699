/*
 * Reads a whole regular file under a size cap, and replaces a file by filling a temporary sibling
 * that is then renamed over it. The writing side goes Open, Write as often as needed, then Commit,
 * while m_fd and m_temporary record what still has to be cleaned up. A failed Commit and the
 * destructor both end in Abandon, which closes and unlinks whatever is left.
 */
#include "tessory/xmlfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace xmlfile {

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, uint32_t maxBytes, std::string& bytes) {
  bytes.clear();
  // Non-blocking open so a FIFO cannot hold the caller; only regular files are read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
            static_cast<uint64_t>(st.st_size) <= maxBytes;
  if (ok) {
    // The file may change while it is read: read at most one byte past the cap.
    const size_t limit = static_cast<size_t>(maxBytes) + 1;
    bytes.resize(static_cast<size_t>(st.st_size) < limit ? static_cast<size_t>(st.st_size) : limit);
    size_t have = 0;
    for (;;) {
      // A full buffer does not prove the end of the file; a read of 0 does. Under a large cap, a
      // 100-byte file fills its 100 bytes, the buffer grows to 4196, the next read gives 0 and the
      // size is cut back to 100.
      if (have == bytes.size()) {
        if (bytes.size() >= limit) break;
        bytes.resize(bytes.size() + 4096 < limit ? bytes.size() + 4096 : limit);
      }
      const ssize_t n = ::read(fd, &bytes[have], bytes.size() - have);
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      if (n == 0) break;
      have += static_cast<size_t>(n);
    }
    bytes.resize(have);
    if (have > maxBytes) ok = false;
  }
  ::close(fd);
  if (!ok) bytes.clear();
  return ok;
}

CReplacingFile::CReplacingFile(std::string path) : m_path(std::move(path)) {}

CReplacingFile::~CReplacingFile() { Abandon(); }

bool CReplacingFile::Open() {
  if (m_path.empty() || m_fd >= 0) return false;
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 64; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".~%x.%x.tmp", static_cast<unsigned>(::getpid()),
                  counter.fetch_add(1, std::memory_order_relaxed));
    std::string name = m_path + suffix;
    // O_EXCL makes a name already in use fail with EEXIST, and the next attempt takes a new
    // counter value.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    // The replacement keeps the permission bits of the file it replaces.
    struct stat st {};
    // The umask trims the mode given to open, so the bits are set again here.
    if (::stat(m_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
    m_fd = fd;
    m_temporary = std::move(name);
    return true;
  }
  return false;
}

// A failed write is not remembered, so the caller must not Commit after a false result.
bool CReplacingFile::Write(std::string_view bytes) {
  return m_fd >= 0 && WriteAll(m_fd, bytes.data(), bytes.size());
}

bool CReplacingFile::Commit() {
  if (m_fd < 0) return false;
  // Flushed before the rename, so that the final name does not come to stand for data still
  // unwritten.
  const bool flushed = ::fsync(m_fd) == 0;
  const bool closed = ::close(m_fd) == 0;
  // Reset even when close failed, so Abandon cannot close a number that may already belong to
  // another file.
  m_fd = -1;
  if (!flushed || !closed || ::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
    Abandon();
    return false;
  }
  m_temporary.clear();
  return true;
}

void CReplacingFile::Abandon() {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  if (!m_temporary.empty()) {
    ::unlink(m_temporary.c_str());
    m_temporary.clear();
  }
}

}  // namespace xmlfile
