// The generated table of characters refused in links, checked against the
// Unicode character database it was made from, where that is installed
// (Debian's unicode-data: /usr/share/unicode, or $ZEP_UNICODE_DATA).
#include "platform/shell/linkcharacters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kUcdLastCodePoint = 0x10FFFF;

std::string UcdFolder() {
  const char* folder = std::getenv("ZEP_UNICODE_DATA");
  return folder && *folder ? folder : "/usr/share/unicode";
}

// "15.0.0" from a first line "# PropList-15.0.0.txt"; empty without one.
std::string UcdVersion(const std::string& path) {
  // A file that cannot be opened leaves the line empty, so the result is the empty string as well.
  std::ifstream in(path);
  std::string first;
  std::getline(in, first);
  // For "# PropList-15.0.0.txt" the dash is at 10 and ".txt" at 17, so the six characters from 11
  // on are the version.
  const size_t dash = first.find('-'), end = first.rfind(".txt");
  return dash == std::string::npos || end == std::string::npos || end <= dash ? std::string()
                                                                              : first.substr(dash + 1, end - dash - 1);
}

// Marks the code points of "XXXX..YYYY ; Property" lines naming one of
// `names`.
void MarkUcdProperties(const std::string& path, const std::set<std::string>& names, std::vector<bool>* marked) {
  std::ifstream in(path);
  // In a helper a failed assertion leaves only the helper. The calling test goes on with nothing
  // marked from this file.
  ASSERT_TRUE(in.good()) << path;
  for (std::string line; std::getline(in, line);) {
    // Without a '#' the search gives npos and the whole line stays. A line that is only a comment
    // becomes empty and fails the semicolon test below.
    line = line.substr(0, line.find('#'));
    const size_t semi = line.find(';');
    if (semi == std::string::npos) continue;
    // Reading the name through a stream drops the blanks around it, so it compares equal to an
    // entry of the set.
    std::istringstream prop(line.substr(semi + 1));
    std::string name;
    prop >> name;
    if (!names.count(name)) continue;
    const std::string codes = line.substr(0, semi);
    const size_t dots = codes.find("..");
    // The conversion stops at the first character that is not a hex digit. "FDD0..FDEF " gives
    // FDD0 from the front and FDEF from two places past the dots; a line without dots is a range
    // of one.
    const unsigned long first = std::stoul(codes, nullptr, 16);
    const unsigned long last = dots == std::string::npos ? first : std::stoul(codes.substr(dots + 2), nullptr, 16);
    // The second bound keeps the index inside the vector, which the caller must size to
    // kUcdLastCodePoint + 1.
    for (unsigned long c = first; c <= last && c <= kUcdLastCodePoint; ++c) (*marked)[c] = true;
  }
}

// Marks the code points of the general categories `categories` in
// UnicodeData.txt, whose large blocks are given as First/Last pairs.
void MarkUcdCategories(const std::string& path, const std::set<std::string>& categories, std::vector<bool>* marked) {
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << path;
  unsigned long blockFirst = 0;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, ';') && fields.size() < 3;) fields.push_back(field);
    if (fields.size() < 3) continue;
    const unsigned long code = std::stoul(fields[0], nullptr, 16);
    const std::string& name = fields[1];
    // A First line only records where its block starts. The Last line that follows supplies the
    // category and marks the whole block, so the two must stay adjacent in the input.
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ", First>") == 0) {
      blockFirst = code;
      continue;
    }
    const bool blockEnd = name.size() > 7 && name.compare(name.size() - 7, 7, ", Last>") == 0;
    if (!categories.count(fields[2])) continue;
    for (unsigned long c = blockEnd ? blockFirst : code; c <= code && c <= kUcdLastCodePoint; ++c) (*marked)[c] = true;
  }
}

TEST(LinkCharacters, TheTableIsTheUnicodeDatas) {
  const std::string ucd = UcdFolder();
  const std::string derived = ucd + "/DerivedCoreProperties.txt";
  const std::string proplist = ucd + "/PropList.txt";
  const std::string data = ucd + "/UnicodeData.txt";
  if (!std::ifstream(derived) || !std::ifstream(proplist) || !std::ifstream(data))
    GTEST_SKIP() << "no Unicode character database in " << ucd;
  const std::string version = UcdVersion(proplist);
  // The property files must agree on a version before it is compared with the table's.
  // UnicodeData.txt is read without such a check.
  ASSERT_EQ(version, UcdVersion(derived));
  if (version != shell::LinkCharactersUnicodeVersion())
    GTEST_SKIP() << ucd << " holds Unicode " << version << ", the table was made from "
                 << shell::LinkCharactersUnicodeVersion() << ": run makelinkcharacters.py to remake it";

  // The three calls below add to the same flags, so a code point counts as refused when at least
  // one of them names it.
  std::vector<bool> refused(kUcdLastCodePoint + 1, false);
  MarkUcdProperties(derived, {"Default_Ignorable_Code_Point"}, &refused);
  MarkUcdProperties(proplist, {"White_Space", "Noncharacter_Code_Point"}, &refused);
  MarkUcdCategories(data, {"Cf", "Cs"}, &refused);
  size_t differ = 0, count = 0;
  for (uint32_t c = 0; c <= kUcdLastCodePoint; ++c) {
    count += refused[c];
    // Differences are counted to the end but only the first ten are printed: twelve give ten
    // messages and a count of 12 below.
    if (refused[c] != shell::IsDisguisingCharacter(static_cast<wchar_t>(c)) && ++differ <= 10)
      ADD_FAILURE() << std::hex << "U+" << c << ": the data says " << (refused[c] ? "refused" : "allowed");
  }
  EXPECT_EQ(0u, differ);
  EXPECT_GT(count, 4096u);  // the data was read: the tag and selector planes alone
}

TEST(LinkCharacters, NothingPastTheLastCodePointIsACharacter) {
  // Where wchar_t is a signed 32-bit type the last two values turn negative, so a check with only
  // an upper bound would let them pass.
  for (const uint32_t value : {0x110000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
    EXPECT_TRUE(shell::IsDisguisingCharacter(static_cast<wchar_t>(value))) << std::hex << value;
}

}  // namespace
