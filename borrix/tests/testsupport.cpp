/*
 * Supplies the update tests with temporary folders, file access and real Ed25519 signatures.
 * SignUpdate hashes the content, builds the statement and passes it to SignStatement, which loads
 * its key through TestKey. TestPolicy stores the public half of the default key, so signatures
 * made with default arguments verify under it. A folder, key or signing step that fails throws.
 */
#include "borrix/tests/testsupport.h"

#include <dirent.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/win32/text.h"

namespace borrixtest {

TempDir::TempDir() {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/borrix_test_XXXXXX";
  const char* p = mkdtemp(pattern);
  if (!p) throw std::runtime_error("mkdtemp");
  m_path = p;
}

TempDir::~TempDir() {
  // FTW_DEPTH visits a folder's content before the folder, which remove can delete only when
  // empty; FTW_PHYS keeps the walk from following symbolic links out of the folder.
  nftw(m_path.c_str(), [](const char* path, const struct stat*, int, FTW*) { return std::remove(path); }, 16,
       FTW_DEPTH | FTW_PHYS);
}

std::wstring TempDir::Folder() const { return Wide(m_path + "/"); }

std::wstring Wide(const std::string& utf8) { return platform::Utf8ToWide(utf8); }

// A file that can't be opened reads as empty text; FileExists tells the two apart.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

namespace {

// The caller owns the key and frees it with EVP_PKEY_free; failure throws, so null is never
// returned.
EVP_PKEY* TestKey(const char* keyFile) {
  const std::string path = std::string(BORRIX_TEST_KEY_DIR) + keyFile;
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) throw std::runtime_error("no test key " + path);
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!key) throw std::runtime_error("bad test key");
  return key;
}

}  // namespace

std::string SignStatement(const std::string& statement, const char* keyFile) {
  EVP_PKEY* key = TestKey(keyFile);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  size_t length = sig.size();
  // Ed25519 does its own hashing, hence no digest type and the one-shot call. length goes in as
  // the buffer's size and comes back as the bytes written.
  const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(&sig[0]), &length,
                                 reinterpret_cast<const unsigned char*>(statement.data()), statement.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!ok || length != 64) throw std::runtime_error("signing failed");
  return sig;
}

std::string SignUpdate(const std::string& file, const UpdateIdentity& identity, const char* keyFile) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(file.data()), file.size(), digest);
  return SignStatement(UpdateStatement(identity, digest), keyFile);
}

UpdatePolicy TestPolicy() {
  UpdatePolicy p = DefaultUpdatePolicy();
  p.allowHttp = true;
  EVP_PKEY* key = TestKey("test_update_key.pem");
  size_t length = p.publicKey.size();
  const bool ok = EVP_PKEY_get_raw_public_key(key, p.publicKey.data(), &length) == 1 && length == 32;
  EVP_PKEY_free(key);
  if (!ok) throw std::runtime_error("bad test key");
  p.hasPublicKey = true;
  return p;
}

}  // namespace borrixtest
