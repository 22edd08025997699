/*
 * Checks a detached signature over a short text that binds a file's SHA-256 digest to one product,
 * version and file name. A path is opened and passed on as a descriptor; the descriptor check
 * tests the signature's size and the identity fields, hashes the file, rebuilds the signed text
 * and lets OpenSSL verify it. Any failure on the way, from an unreadable file to a mismatch, comes
 * out as false. No state is kept between calls.
 */
#include "borrix/updatesignature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/win32/text.h"

namespace {

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// SHA-256 of the whole open file, read from its start; false when it cannot
// be read or is too long.
bool DigestDescriptor(int fd, uint64_t maxBytes, unsigned char digest[32]) {
  std::unique_ptr<EVP_MD_CTX, DigestFree> md(EVP_MD_CTX_new());
  if (fd < 0 || !md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return false;
  uint64_t total = 0;
  unsigned char chunk[16384];
  for (;;) {
    // pread takes its own offset, so the descriptor's position stays put and `total` serves as
    // both byte count and next offset.
    const ssize_t got = pread(fd, chunk, sizeof chunk, static_cast<off_t>(total));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    // Compared with the allowance left, since `total + got` could wrap. `total` never passes
    // maxBytes, so the subtraction cannot underflow. With maxBytes 20000, a first read of 16384
    // leaves 3616, and a second read of 4000 is refused.
    if (static_cast<uint64_t>(got) > maxBytes - total) return false;
    total += static_cast<uint64_t>(got);
    if (EVP_DigestUpdate(md.get(), chunk, static_cast<size_t>(got)) != 1) return false;
  }
  unsigned int length = 0;
  return EVP_DigestFinal_ex(md.get(), digest, &length) == 1 && length == 32;
}

}  // namespace

std::string UpdateStatement(const UpdateIdentity& identity, const unsigned char sha256[32]) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 32; ++i) {
    // High nibble first, so byte 0x0A becomes "0a".
    hex += kHex[sha256[i] >> 4];
    hex += kHex[sha256[i] & 15];
  }
  // Signer and verifier must build this text byte for byte alike; changing a label, the order or a
  // line end invalidates every existing signature.
  return "ZEPTRA update statement 1\nProductID=" + platform::WideToUtf8(identity.productId) +
         "\nVersion=" + platform::WideToUtf8(identity.version) + "\nFileName=" +
         platform::WideToUtf8(identity.fileName) + "\nSHA256=" + hex + "\n";
}

std::wstring SignatureUrlOf(const std::wstring& url) {
  // "a.exe?v=2" becomes "a.exe.sig?v=2"; without a query or fragment the suffix goes at the end.
  const size_t end = url.find_first_of(L"?#");
  if (end == std::wstring::npos) return url + L".sig";
  return url.substr(0, end) + L".sig" + url.substr(end);
}

bool VerifyUpdateFile(const std::wstring& path, const UpdateIdentity& identity, const std::string& signature,
                      const std::array<uint8_t, 32>& publicKey, uint64_t maxBytes) {
  const int fd = open(platform::WideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = VerifyUpdateDescriptor(fd, identity, signature, publicKey, maxBytes);
  close(fd);
  return ok;
}

bool VerifyUpdateDescriptor(int fd, const UpdateIdentity& identity, const std::string& signature,
                            const std::array<uint8_t, 32>& publicKey, uint64_t maxBytes) {
  if (signature.size() != kUpdateSignatureBytes) return false;
  // A field with a line break could pose as another line of the statement.
  for (const std::wstring* field : {&identity.productId, &identity.version, &identity.fileName}) {
    for (wchar_t c : *field)
      if (c < 0x20 || c == 0x7F) return false;
  }
  unsigned char digest[32];
  if (!DigestDescriptor(fd, maxBytes, digest)) return false;
  const std::string statement = UpdateStatement(identity, digest);
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  // Ed25519 does its own hashing, so OpenSSL requires a null digest type here and the one-shot
  // verify below.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means a match; 0 is a mismatch and a negative value an error, which would count as true
  // in a plain test.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(statement.data()), statement.size()) == 1;
}
