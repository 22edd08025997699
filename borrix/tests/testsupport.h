// Shared helpers of the live-update tests: temporary folders, files, and
// signatures made with the test keys.
#pragma once

#include <string>

#include "borrix/updatepolicy.h"
#include "borrix/updatesignature.h"

namespace borrixtest {

// A folder made by mkdtemp, removed with its files at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return m_path; }
  // The folder with its trailing separator, as a download folder.
  std::wstring Folder() const;
  std::string File(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

std::wstring Wide(const std::string& utf8);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// Ed25519 signature of `statement` with a key of tests/keys:
// "test_update_key.pem" (the key TestPolicy trusts) or "other_key.pem".
std::string SignStatement(const std::string& statement, const char* keyFile = "test_update_key.pem");
// The signature of an update file's statement.
std::string SignUpdate(const std::string& file, const UpdateIdentity& identity,
                       const char* keyFile = "test_update_key.pem");

// The build's policy with plain http allowed, for the loopback server, and
// the public half of test_update_key.pem as the trusted key (no build trusts
// it by default).
UpdatePolicy TestPolicy();

}  // namespace borrixtest
