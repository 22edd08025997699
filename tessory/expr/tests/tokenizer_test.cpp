#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessory/expr/tokenizer.h"

namespace {

using expr::NormalizeToken;
using expr::TokenizeExpression;
using expr::UnescapeLiteral;

// Tokens joined by "|", or "fail".
std::wstring Tokens(const std::wstring& text) {
  std::vector<std::wstring> tokens;
  if (FAILED(TokenizeExpression(text, tokens))) return L"fail";
  std::wstring out;
  for (size_t i = 0; i < tokens.size(); ++i) out += (i ? L"|" : L"") + tokens[i];
  return out;
}

TEST(Tokenizer, CutsAndNormalizes) {
  struct Case {
    const wchar_t* text;
    const wchar_t* tokens;
  } cases[] = {
      {L"$a+1", L"$a|+|1"},
      {L"$a + 1", L"$a |+| 1"},
      {L"1 + $a", L"1 |+| $a"},
      {L"", L""},
      {L"\\-5", L"\\-5"},
      {L"-5", L"-|5"},
      {L"a[cat]b", L"a|[cat]|b"},
      {L" [cat] ", L" |[cat]| "},
      {L"[a\\]b]", L"[a\\]b]"},     // an escaped "]" does not close the word
      {L"[a\\\\]b", L"[a\\\\]|b"},  // an even run does not escape
      {L"a b", L"a b"},
      {L"$a $b", L"$a $b"},
      {L"(1)  + 2", L"(|1|)|+| 2"},  // ")" takes the whitespace after it
      {L"1+ (2)", L"1|+|(|2|)"},     // a bracket after only whitespace joins it
      {L"a (b)", L"a |(|b|)"},
      {L"\"  x  \"+y", L"  x  |+|y"},
      {L"\"a+b\"", L"\"a|+|b\""},  // quotes do not protect operator characters
      {L"a\\\\+b", L"a\\\\|+|b"},
      {L"x\\(y", L"x\\(y"},
      {L"?:", L"?|:"},
      {L"!$f", L"!|$f"},
      {L"[cat", L"fail"},
      {L"a[b\\]", L"fail"},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(Tokenizer, BackslashRunsCountOnlyWithinTheToken) {
  // The token "+" ends the run before it; "\\" begins the next token, so the
  // "-" after it is escaped by a run of one.
  EXPECT_EQ(Tokens(L"a+\\-b"), L"a|+|\\-b");
  EXPECT_EQ(Tokens(L"\\\\-b"), L"\\\\|-|b");
}

TEST(Tokenizer, NormalizeToken) {
  struct Case {
    const wchar_t* token;
    const wchar_t* normalized;
  } cases[] = {
      {L"  \"q\"  ", L"q"}, {L"\"\"", L""},   {L"\"", L"\""},     {L" [w] ", L"[w]"},
      {L")   ", L")"},      {L"  (", L"("},   {L" x ", L" x "},   {L"[", L"["},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeToken(c.token), c.normalized) << c.token;
}

TEST(Tokenizer, UnescapeLiteral) {
  struct Case {
    const wchar_t* text;
    const wchar_t* plain;
  } cases[] = {
      {L"a\\=b", L"a=b"}, {L"\\\\", L"\\"}, {L"abc\\", L"abc"}, {L"\\\\\\-", L"\\-"}, {L"", L""}, {L"\\", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(UnescapeLiteral(c.text), c.plain) << c.text;
}

}  // namespace
