#include "borrix/updatesignature.h"

#include <gtest/gtest.h>

#include "borrix/tests/testsupport.h"
#include "borrix/updatepolicy.h"

namespace {

using borrixtest::TempDir;
using borrixtest::Wide;

TEST(UpdateSignature, AcceptsOnlyTheFileSignedWithTheBuildKey) {
  TempDir dir;
  const std::string content = "#!/bin/sh\necho installer\n";
  borrixtest::WriteFile(dir.File("setup"), content);
  const std::wstring path = Wide(dir.File("setup"));
  const auto key = DefaultUpdatePolicy().publicKey;
  const std::string good = borrixtest::Sign(content);

  EXPECT_TRUE(VerifyUpdateFile(path, good, key, 1 << 20));

  std::string flipped = good;
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  struct Case {
    const char* what;
    std::string signature;
  } refused[] = {
      {"no signature", ""},
      {"short", good.substr(0, 63)},
      {"long", good + "x"},
      {"flipped bit", flipped},
      {"other key", borrixtest::Sign(content, "other_key.pem")},
      {"other content", borrixtest::Sign(content + " ")},
      {"an error page", "<html>not found</html>" + std::string(42, ' ')},
  };
  for (const auto& c : refused) EXPECT_FALSE(VerifyUpdateFile(path, c.signature, key, 1 << 20)) << c.what;

  EXPECT_FALSE(VerifyUpdateFile(path, good, key, content.size() - 1));  // longer than allowed
  EXPECT_TRUE(VerifyUpdateFile(path, good, key, content.size()));
  EXPECT_FALSE(VerifyUpdateFile(Wide(dir.File("missing")), good, key, 1 << 20));

  borrixtest::WriteFile(dir.File("setup"), content + "tampered");
  EXPECT_FALSE(VerifyUpdateFile(path, good, key, 1 << 20));
}

}  // namespace
