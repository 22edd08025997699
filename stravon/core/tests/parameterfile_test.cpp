/*
 * Checks the two halves of reading a parameter file: the cipher layer, which pads and enciphers
 * text and then reverses it, and the file layer, which opens a path and reads its bytes. The
 * cipher tests run in memory with the build's key, while the file tests write real files to a
 * temporary folder. Deciphering leaves the padding in place, so stripping is a separate step that
 * must follow it. In both layers a refused input must leave the caller's output vector as it was.
 */
#include "stravon/core/parameterfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/win32/text.h"

namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array. The
    // returned pointer refers to that array, and m_path takes a copy before it goes out of scope.
    char pattern[] = "/tmp/zep_paramfile_XXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(nullptr, made);
    m_path = made ? made : "/tmp";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string p = m_path + "/" + name;
    FILE* f = std::fopen(p.c_str(), "wb");
    EXPECT_NE(nullptr, f);
    if (f) {
      if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return p;
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

std::wstring W(const std::string& s) { return platform::Utf8ToWide(s); }

TEST(ParameterFileKey, DefaultIsTheBuiltInKey) {
  // The bytes below hold for one key, so a build with another key skips the test instead of
  // failing it.
  if (!ParameterFileKeyIsDefault()) GTEST_SKIP() << "built with another parameter-file key";
  // "Hv8!Rt", U+65E0, "Bk2mQzLwu9$X", U+4E2D, "p7" in the GBK code page.
  const uint8_t expected[24] = {0x48, 0x76, 0x38, 0x21, 0x52, 0x74, 0xCE, 0xDE, 0x42, 0x6B, 0x32, 0x6D,
                                0x51, 0x7A, 0x4C, 0x77, 0x75, 0x39, 0x24, 0x58, 0xD6, 0xD0, 0x70, 0x37};
  EXPECT_EQ(0, std::memcmp(expected, ParameterFileKey(), 24));
  // Known answer under that key: the key halves are K1, K2, K3 in order.
  const std::vector<uint8_t> cipher = {0xf5, 0x2d, 0xa8, 0x1b, 0x22, 0x58, 0xe9, 0x6f, 0xbd, 0x77, 0xda, 0xf0,
                                       0x25, 0xee, 0x82, 0xb8, 0x27, 0xe3, 0xb6, 0x04, 0xe9, 0xa2, 0x00, 0xac};
  // The text has 21 characters, so three padding characters bring it to the 24 bytes of the
  // expected cipher.
  EXPECT_EQ(cipher, EncipherParameterText("<?xml version=\"1.0\"?>", ParameterFileKey()));
}

TEST(ParameterText, EncipherPadsAndDecipherRestores) {
  // Sizes round up to whole 8-byte blocks: 25 characters give 32 bytes, while a text of exactly 8
  // gains no extra block.
  const struct {
    const char* document;
    size_t cipherSize;
  } cases[] = {{"<r/>", 8}, {"<r>1</r>", 8}, {"<?xml version=\"1.0\"?><r/>", 32}, {"x", 8}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> cipher = EncipherParameterText(c.document, ParameterFileKey());
    ASSERT_EQ(c.cipherSize, cipher.size()) << c.document;
    std::vector<uint8_t> plain;
    ASSERT_TRUE(DecipherParameterText(cipher.data(), cipher.size(), ParameterFileKey(), &plain));
    // The deciphered text is still padded at this point, hence the equal sizes; the true length
    // comes from stripping.
    ASSERT_EQ(cipher.size(), plain.size());
    const size_t len = StripParameterPadding(plain.data(), plain.size());
    EXPECT_EQ(std::string(c.document), std::string(plain.begin(), plain.begin() + len));
  }
}

TEST(ParameterText, DecipherRefusesWrongSizesAndLeavesOutputAlone) {
  // The last size tried is a whole number of blocks, so it is the cap that refuses it and not the
  // block check.
  const std::vector<uint8_t> data(kMaxParameterFileSize + 8, 0x41);
  for (size_t size : {size_t{0}, size_t{7}, size_t{12}, size_t{17}, size_t{kMaxParameterFileSize + 8}}) {
    std::vector<uint8_t> plain = Bytes("keep");
    EXPECT_FALSE(DecipherParameterText(data.data(), size, ParameterFileKey(), &plain)) << size;
    EXPECT_EQ(Bytes("keep"), plain);
  }
  std::vector<uint8_t> plain;
  EXPECT_TRUE(DecipherParameterText(data.data(), kMaxParameterFileSize, ParameterFileKey(), &plain));
  EXPECT_EQ(size_t{kMaxParameterFileSize}, plain.size());
}

TEST(ParameterText, StripRemovesOnlyTrailingZeroCharacters) {
  // Zeros inside the text stay, as in "<r>10</r>0", where 9 of 10 characters remain. A text that
  // itself ended in '0' would lose it, which does not happen to a document closing with '>'.
  const struct {
    const char* text;
    size_t length;
  } cases[] = {{"", 0}, {"0000", 0}, {"<r/>", 4}, {"<r/>000", 4}, {"<r>10</r>0", 9}, {"a0b00", 3}};
  for (const auto& c : cases) {
    const auto b = Bytes(c.text);
    EXPECT_EQ(c.length, StripParameterPadding(b.data(), b.size())) << c.text;
  }
  // A NUL byte is not padding.
  const uint8_t utf16[] = {'>', 0, '0', '0'};
  EXPECT_EQ(2u, StripParameterPadding(utf16, sizeof utf16));
}

TEST(ParameterFile, OpenRefusesMissingPathsAndOddFiles) {
  TempDir dir;
  CParameterFile a, b, c, d;
  EXPECT_EQ(E_FAIL, a.Open(nullptr));
  EXPECT_EQ(E_FAIL, b.Open(L""));
  EXPECT_EQ(E_FAIL, c.Open(W(dir.Path() + "/missing.dat").c_str()));
  EXPECT_EQ(E_FAIL, d.Open(W(dir.Path()).c_str()));  // a folder
  // A FIFO is refused at once rather than waiting for a writer.
  const std::string fifo = dir.Path() + "/fifo";
  // An ordinary blocking open for reading on a FIFO waits until a writer appears, so a regression
  // here would show as a hang.
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  CParameterFile e;
  EXPECT_EQ(E_FAIL, e.Open(W(fifo).c_str()));
}

TEST(ParameterFile, ReadsWholeFilesUpToTheCap) {
  TempDir dir;
  // Opening succeeds for all four sizes; the size rules apply in ReadAll. Twelve bytes are
  // accepted here although they are not whole blocks, because that check belongs to deciphering.
  const struct {
    size_t size;
    HRESULT result;
  } cases[] = {{0, E_FAIL}, {12, S_OK}, {kMaxParameterFileSize, S_OK}, {kMaxParameterFileSize + 1, E_FAIL}};
  for (const auto& c : cases) {
    std::vector<uint8_t> content(c.size);
    // The pattern repeats after 256 bytes, so content shifted by a few bytes does not compare
    // equal.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
    const std::string path = dir.Write("f" + std::to_string(c.size), content);
    CParameterFile file;
    ASSERT_EQ(S_OK, file.Open(W(path).c_str())) << c.size;
    std::vector<uint8_t> got = Bytes("keep");
    EXPECT_EQ(c.result, file.ReadAll(&got)) << c.size;
    EXPECT_EQ(c.result == S_OK ? content : Bytes("keep"), got) << c.size;
  }
}

TEST(ParameterFile, UnicodePath) {
  TempDir dir;
  // The three escaped bytes are the UTF-8 form of U+4E2D, so the path has to survive the trip to
  // wide characters and back.
  const std::string path = dir.Write("param\xE4\xB8\xAD.dat", Bytes("12345678"));
  CParameterFile file;
  ASSERT_EQ(S_OK, file.Open(W(path).c_str()));
  std::vector<uint8_t> got;
  EXPECT_EQ(S_OK, file.ReadAll(&got));
  EXPECT_EQ(Bytes("12345678"), got);
}

}  // namespace
