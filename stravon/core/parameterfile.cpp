/*
 * Reads a small regular file whole into memory and converts its bytes between enciphered and plain
 * form with triple DES in ECB mode. The way in is Open, ReadAll, DecipherParameterText, then
 * StripParameterPadding on the plain bytes; EncipherParameterText goes the other way. Results are
 * built in a local vector and swapped out at the end, so a failed read or decipher leaves the
 * caller's vector as it was.
 */
#include "stravon/core/parameterfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/win32/text.h"
#include "stravon/core/parameterfilekey.h"
#include "stravon/core/tripledes.h"

const uint8_t* ParameterFileKey() { return parameterfilekey::kBytes; }
bool ParameterFileKeyIsDefault() { return parameterfilekey::kIsDefault; }

namespace {

// The key must have 24 readable bytes, taken as three 8-byte keys at offsets 0, 8 and 16; no
// length is checked here.
TripleDesContext ContextFor(const uint8_t* key) {
  TripleDesContext ctx;
  TripleDesSetKeys(&ctx, key, key + 8, key + 16);
  return ctx;
}

}  // namespace

CParameterFile::~CParameterFile() {
  if (m_fd >= 0) close(m_fd);
}

HRESULT CParameterFile::Open(const wchar_t* path) {
  if (m_fd >= 0 || path == nullptr || path[0] == L'\0') return E_FAIL;
  // Non-blocking, so that a FIFO or device at that path cannot hold the
  // caller; only regular files are read.
  const int fd = open(platform::WideToUtf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return E_FAIL;
  struct stat st {};
  // Asks about the open descriptor, not the path, so the check holds for the very file that is
  // read later.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return E_FAIL;
  }
  m_fd = fd;
  return S_OK;
}

// Reads from the descriptor's current position, so a second call on an unchanged file finds its
// end at once and returns E_FAIL.
HRESULT CParameterFile::ReadAll(std::vector<uint8_t>* bytes) {
  if (m_fd < 0 || bytes == nullptr) return E_FAIL;
  struct stat st {};
  if (fstat(m_fd, &st) != 0 || st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > kMaxParameterFileSize)
    return E_FAIL;
  // The file may change meanwhile: never read more than one byte beyond the
  // cap.
  std::vector<uint8_t> data(static_cast<size_t>(st.st_size) + 1);
  // The spare byte lets an unchanged file end without growing the buffer: for 100 bytes it holds
  // 101, the first full read brings 100 and the next returns 0.
  size_t got = 0;
  for (;;) {
    if (got == data.size()) {
      if (got > kMaxParameterFileSize) return E_FAIL;
      data.resize(std::min<size_t>(size_t{kMaxParameterFileSize} + 1, data.size() * 2));
    }
    const ssize_t n = read(m_fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return E_FAIL;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kMaxParameterFileSize) return E_FAIL;
  if (got == 0) return E_FAIL;
  data.resize(got);
  bytes->swap(data);
  return S_OK;
}

bool DecipherParameterText(const uint8_t* data, size_t size, const uint8_t* key, std::vector<uint8_t>* plain) {
  if (data == nullptr || key == nullptr || plain == nullptr) return false;
  if (size == 0 || size % 8 != 0 || size > kMaxParameterFileSize) return false;
  const TripleDesContext ctx = ContextFor(key);
  std::vector<uint8_t> out(size);
  uint32_t room = static_cast<uint32_t>(size);
  if (!TripleDesDecryptEcb(&ctx, data, static_cast<uint32_t>(size), out.data(), &room)) return false;
  plain->swap(out);
  return true;
}

size_t StripParameterPadding(const uint8_t* text, size_t size) {
  while (size > 0 && text[size - 1] == '0') --size;
  return size;
}

std::vector<uint8_t> EncipherParameterText(std::string_view document, const uint8_t* key) {
  std::vector<uint8_t> data(document.begin(), document.end());
  // Rounds up to whole blocks: 13 bytes give 20 / 8 * 8 = 16, so three "0" are added, while 16
  // bytes stay 16.
  data.resize((data.size() + 7) / 8 * 8, '0');
  const TripleDesContext ctx = ContextFor(key);
  uint32_t room = static_cast<uint32_t>(data.size());
  TripleDesEncryptEcb(&ctx, data.data(), room, data.data(), &room);
  return data;
}
