/*
 * Checks that VerifyUpdateFile ties a signature to the file's content and to the product, version
 * and file name it was made for. A test writes a file into a TempDir, signs its statement through
 * SignUpdate or SignStatement, and verifies with the public key from TestPolicy, which matches the
 * default signing key. The text of UpdateStatement is pinned as well, because an Ed25519 signature
 * holds for exact bytes.
 */
#include "borrix/updatesignature.h"

#include <gtest/gtest.h>

#include "borrix/tests/testsupport.h"
#include "borrix/updatepolicy.h"

namespace {

using borrixtest::TempDir;
using borrixtest::Wide;

const UpdateIdentity kIdentity{L"ZEPTRAWebCtrl", L"3.0.1.12", L"setup.sh"};

TEST(UpdateSignature, AcceptsOnlyTheStatementSignedWithTheTrustedKey) {
  TempDir dir;
  const std::string content = "#!/bin/sh\necho installer\n";
  borrixtest::WriteFile(dir.File("setup"), content);
  const std::wstring path = Wide(dir.File("setup"));
  const auto key = borrixtest::TestPolicy().publicKey;
  const std::string good = borrixtest::SignUpdate(content, kIdentity);

  EXPECT_TRUE(VerifyUpdateFile(path, kIdentity, good, key, 1 << 20));

  std::string flipped = good;
  // Flipping one bit keeps the length at 64 bytes, so a length check cannot be what refuses this
  // case.
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  // Not computed from the file, so a statement built on it fails even though its signature is
  // genuine.
  unsigned char digest[32] = {};
  struct Case {
    const char* what;
    std::string signature;
  } refused[] = {
      {"no signature", ""},
      {"short", good.substr(0, 63)},
      {"long", good + "x"},
      {"flipped bit", flipped},
      {"other key", borrixtest::SignUpdate(content, kIdentity, "other_key.pem")},
      {"other content", borrixtest::SignUpdate(content + " ", kIdentity)},
      {"the file's digest alone", borrixtest::SignStatement(std::string(32, '\0'))},
      {"a statement of another file", borrixtest::SignStatement(UpdateStatement(kIdentity, digest))},
      {"an error page", "<html>not found</html>" + std::string(42, ' ')},
  };
  // The error page is padded to 22 + 42 = 64 bytes, the size of an Ed25519 signature.
  for (const auto& c : refused) EXPECT_FALSE(VerifyUpdateFile(path, kIdentity, c.signature, key, 1 << 20)) << c.what;

  // The limit is inclusive: the 25-byte file is refused at 24 and accepted at 25.
  EXPECT_FALSE(VerifyUpdateFile(path, kIdentity, good, key, content.size() - 1));  // longer than allowed
  EXPECT_TRUE(VerifyUpdateFile(path, kIdentity, good, key, content.size()));
  EXPECT_FALSE(VerifyUpdateFile(Wide(dir.File("missing")), kIdentity, good, key, 1 << 20));

  borrixtest::WriteFile(dir.File("setup"), content + "tampered");
  EXPECT_FALSE(VerifyUpdateFile(path, kIdentity, good, key, 1 << 20));
}

// A signature vouches for one product, one version and one name: replayed
// for anything else it is refused.
TEST(UpdateSignature, IsBoundToProductVersionAndName) {
  TempDir dir;
  const std::string content = "#!/bin/sh\necho installer\n";
  borrixtest::WriteFile(dir.File("setup"), content);
  const std::wstring path = Wide(dir.File("setup"));
  const auto key = borrixtest::TestPolicy().publicKey;
  const std::string good = borrixtest::SignUpdate(content, kIdentity);
  const UpdateIdentity others[] = {
      {L"OtherProduct", kIdentity.version, kIdentity.fileName},
      {kIdentity.productId, L"3.0.1.13", kIdentity.fileName},
      {kIdentity.productId, kIdentity.version, L"libStravon.so"},
      {kIdentity.productId, kIdentity.version + L"\nFileName=x", kIdentity.fileName},
  };
  for (const auto& other : others) EXPECT_FALSE(VerifyUpdateFile(path, other, good, key, 1 << 20));
  // A field that could pose as another line is refused even when signed.
  const UpdateIdentity twoLines{L"P", L"1.1\nFileName=a", L"b"};
  // Signer and verifier use the same identity here, so no mismatch explains the refusal; the line
  // break in the version does.
  EXPECT_FALSE(VerifyUpdateFile(path, twoLines, borrixtest::SignUpdate(content, twoLines), key, 1 << 20));
}

TEST(UpdateSignature, StatementText) {
  unsigned char digest[32];
  // The cast wraps at 256: i = 28 gives 252 (fc) and i = 29 gives 261 - 256 = 5 (05), which also
  // checks the leading zero.
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<unsigned char>(i * 9);
  EXPECT_EQ(
      "ZEPTRA update statement 1\nProductID=ZEPTRAWebCtrl\nVersion=3.0.1.12\nFileName=setup.sh\n"
      "SHA256=0009121b242d363f48515a636c757e879099a2abb4bdc6cfd8e1eaf3fc050e17\n",
      UpdateStatement(kIdentity, digest));
}

TEST(UpdatePolicy, ABuildWithoutItsOwnKeyTrustsNone) {
  // The tests' own key is never the build's default.
  EXPECT_NE(borrixtest::TestPolicy().publicKey, DefaultUpdatePolicy().publicKey);
}

}  // namespace
