// The enciphered parameter file: reading it (size-capped), deciphering it with
// triple DES under the parameter-file key, and removing the "0" characters
// that pad the document to whole 8-byte blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/win32/types.h"

// Files above this size are refused unread.
constexpr uint32_t kMaxParameterFileSize = 1u << 20;

// The 24-byte parameter-file key of this build (a build setting). It is never
// to be logged or written anywhere.
const uint8_t* ParameterFileKey();
// True when the build uses the built-in default key.
bool ParameterFileKeyIsDefault();

// An open parameter file; closed when destroyed.
class CParameterFile {
 public:
  CParameterFile() = default;
  ~CParameterFile();
  CParameterFile(const CParameterFile&) = delete;
  CParameterFile& operator=(const CParameterFile&) = delete;

  // E_FAIL for a null or empty path, or when no regular file can be opened
  // for reading there.
  HRESULT Open(const wchar_t* path);
  // Reads the whole file. E_FAIL when nothing could be read or the file is
  // larger than kMaxParameterFileSize.
  HRESULT ReadAll(std::vector<uint8_t>* bytes);

 private:
  int m_fd = -1;
};

// Deciphers `size` bytes with `key` (24 bytes) into *plain. False, leaving
// *plain untouched, for an empty input, a size that is not a multiple of 8 or
// one above kMaxParameterFileSize.
bool DecipherParameterText(const uint8_t* data, size_t size, const uint8_t* key, std::vector<uint8_t>* plain);

// The length of `text` without its trailing "0" characters.
size_t StripParameterPadding(const uint8_t* text, size_t size);

// The file form of a document: padded with "0" characters to whole blocks
// (none when it already fills them) and enciphered with `key`. For tools and
// tests that make parameter files.
std::vector<uint8_t> EncipherParameterText(std::string_view document, const uint8_t* key);
