// Verification of a downloaded update file before it is kept or started.
//
// An update is published with a detached signature beside its file: the same
// URL with ".sig" appended to its path (before any query). The signature is
// 64 raw bytes, Ed25519 (made with the private key whose public key the build
// carries, BORRIX_UPDATE_PUBLIC_KEY) over the update statement: the UTF-8
// text
//
//   ZEPTRA update statement 1\n
//   ProductID=<product id>\n
//   Version=<version>\n
//   FileName=<file name>\n
//   SHA256=<SHA-256 of the file, 64 lower-case hex digits>\n
//
// so a signature vouches for one file as one version of one product under
// one name, and cannot be replayed for another product, version or name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kUpdateSignatureBytes = 64;

// What a signature vouches for besides the file's bytes.
struct UpdateIdentity {
  std::wstring productId;
  std::wstring version;
  std::wstring fileName;
};

// `url` with ".sig" appended to its path.
std::wstring SignatureUrlOf(const std::wstring& url);

// The statement text for `identity` and a file's SHA-256 digest.
std::string UpdateStatement(const UpdateIdentity& identity, const unsigned char sha256[32]);

// True when the file at `path` is at most `maxBytes` long and `signature`
// is a valid signature of its update statement under `publicKey`.
bool VerifyUpdateFile(const std::wstring& path, const UpdateIdentity& identity, const std::string& signature,
                      const std::array<uint8_t, 32>& publicKey, uint64_t maxBytes);
// The same for the open file `fd`, read from its start (its position is
// left unchanged).
bool VerifyUpdateDescriptor(int fd, const UpdateIdentity& identity, const std::string& signature,
                            const std::array<uint8_t, 32>& publicKey, uint64_t maxBytes);
