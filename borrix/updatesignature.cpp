#include "borrix/updatesignature.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

#include "platform/win32/text.h"

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// SHA-256 of the whole file; false when it cannot be read or is too long.
bool DigestFile(const std::wstring& path, uint64_t maxBytes, unsigned char digest[32]) {
  std::unique_ptr<FILE, FileCloser> f(std::fopen(platform::WideToUtf8(path).c_str(), "rb"));
  std::unique_ptr<EVP_MD_CTX, DigestFree> md(EVP_MD_CTX_new());
  if (!f || !md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return false;
  uint64_t total = 0;
  unsigned char chunk[16384];
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, f.get());
    if (got == 0) break;
    if (got > maxBytes - total) return false;
    total += got;
    if (EVP_DigestUpdate(md.get(), chunk, got) != 1) return false;
  }
  unsigned int length = 0;
  return !std::ferror(f.get()) && EVP_DigestFinal_ex(md.get(), digest, &length) == 1 && length == 32;
}

}  // namespace

std::string UpdateStatement(const UpdateIdentity& identity, const unsigned char sha256[32]) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 32; ++i) {
    hex += kHex[sha256[i] >> 4];
    hex += kHex[sha256[i] & 15];
  }
  return "ZEPTRA update statement 1\nProductID=" + platform::WideToUtf8(identity.productId) +
         "\nVersion=" + platform::WideToUtf8(identity.version) + "\nFileName=" +
         platform::WideToUtf8(identity.fileName) + "\nSHA256=" + hex + "\n";
}

std::wstring SignatureUrlOf(const std::wstring& url) {
  const size_t end = url.find_first_of(L"?#");
  if (end == std::wstring::npos) return url + L".sig";
  return url.substr(0, end) + L".sig" + url.substr(end);
}

bool VerifyUpdateFile(const std::wstring& path, const UpdateIdentity& identity, const std::string& signature,
                      const std::array<uint8_t, 32>& publicKey, uint64_t maxBytes) {
  if (signature.size() != kUpdateSignatureBytes) return false;
  // A field with a line break could pose as another line of the statement.
  for (const std::wstring* field : {&identity.productId, &identity.version, &identity.fileName}) {
    for (wchar_t c : *field)
      if (c < 0x20 || c == 0x7F) return false;
  }
  unsigned char digest[32];
  if (!DigestFile(path, maxBytes, digest)) return false;
  const std::string statement = UpdateStatement(identity, digest);
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(statement.data()), statement.size()) == 1;
}
