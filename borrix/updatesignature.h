// Verification of a downloaded update file before it is started.
//
// An update file is published with a detached signature beside it: the same
// URL with ".sig" appended to its path (before any query). The signature is
// 64 raw bytes, Ed25519 over the 32-byte SHA-256 digest of the file, made
// with the private key whose public key the build carries
// (BORRIX_UPDATE_PUBLIC_KEY).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kUpdateSignatureBytes = 64;

// `url` with ".sig" appended to its path.
std::wstring SignatureUrlOf(const std::wstring& url);

// True when the file at `path` is at most `maxBytes` long and `signature`
// is a valid signature of its digest under `publicKey`.
bool VerifyUpdateFile(const std::wstring& path, const std::string& signature,
                      const std::array<uint8_t, 32>& publicKey, uint64_t maxBytes);
