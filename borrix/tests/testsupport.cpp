#include "borrix/tests/testsupport.h"

#include <dirent.h>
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
  char pattern[] = "/tmp/borrix_test_XXXXXX";
  const char* p = mkdtemp(pattern);
  if (!p) throw std::runtime_error("mkdtemp");
  m_path = p;
}

TempDir::~TempDir() {
  if (DIR* d = opendir(m_path.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") unlink((m_path + "/" + name).c_str());
    }
    closedir(d);
  }
  rmdir(m_path.c_str());
}

std::wstring TempDir::Folder() const { return Wide(m_path + "/"); }

std::wstring Wide(const std::string& utf8) { return platform::Utf8ToWide(utf8); }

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

std::string Sign(const std::string& data, const char* keyFile) {
  const std::string path = std::string(BORRIX_TEST_KEY_DIR) + keyFile;
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) throw std::runtime_error("no test key " + path);
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!key) throw std::runtime_error("bad test key");
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  size_t length = sig.size();
  const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(&sig[0]), &length, digest, sizeof digest) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!ok || length != 64) throw std::runtime_error("signing failed");
  return sig;
}

UpdatePolicy TestPolicy() {
  UpdatePolicy p = DefaultUpdatePolicy();
  p.allowHttp = true;
  return p;
}

}  // namespace borrixtest
