/*
 * Compiles expression texts and compares the outcome with tables of expected postfix lists and
 * failure codes. Listing folds both outcomes into one string, so a row needs a single comparison,
 * and Fail spells the string expected for a code. The other tests cover what a listing does not
 * show: argument checks, the stored result type, and the caps on length and nesting.
 */
#include <gtest/gtest.h>

#include <string>

#include "tessory/expr/tests/exprtestutil.h"

namespace {

using namespace expr;
using exprtest::ExprFixture;

class Compiler : public ExprFixture {};

// Must spell a code just as ExprFixture::Listing does, unsigned cast included, or the rows of
// Failures could not match. E_FAIL, 0x80004005, becomes "fail 2147500037".
std::wstring Fail(HRESULT hr) { return L"fail " + std::to_wstring(static_cast<uint32_t>(hr)); }

// Plain texts and variables are wrapped by what their operator needs: int for arithmetic and "=",
// bool for "&", "|", "!" and the condition, nothing for cat and strcmp. Precedence shows in the
// order: "$a+$b*$c" lists "*" before "+", and in "!$a=1" the "=" comes first, so "!" negates the
// comparison. Blanks around an operator stay in the operands, hence ' 1' for "$a + 1".
TEST_F(Compiler, PostfixListings) {
  struct Case {
    const wchar_t* text;
    int32_t type;
    std::wstring listing;
  } cases[] = {
      {L"$a+1", kInt64, L"int($a) int('1') +"},
      {L"$a + 1", kInt64, L"int($a ) int(' 1') +"},
      {L"1 + $a", kInt64, L"int('1 ') int(' $a') +"},
      {L"\\-5", kString, L"'-5'"},
      {L"", kString, L"''"},
      {L"", kInt64, L"int('')"},
      {L"", kBool, L"bool('')"},
      {L"a[CAT]b", kString, L"'a' 'b' cat"},
      {L"[foo]", kString, L"'[foo]'"},
      {L"a b", kString, L"'a b'"},
      {L"$a $b", kString, L"$a $b"},
      {L"\"$a\"", kString, L"$a"},
      {L"\\$a", kString, L"'$a'"},
      {L"1=1", kBool, L"int('1') int('1') ="},
      {L"!$a=1", kBool, L"int($a) int('1') = !"},
      {L"$c?x:y", kString, L"bool($c) 'x' 'y' ?:"},
      {L"$c?x:($d?y:z)", kString, L"bool($c) 'x' bool($d) 'y' 'z' ?: ?:"},
      {L"$a-$b-$c", kInt64, L"int($a) int($b) - int($c) -"},
      {L"$a+$b*$c", kInt64, L"int($a) int($b) int($c) * +"},
      {L"$a*$b+$c", kInt64, L"int($a) int($b) * int($c) +"},
      {L"$a%($b-$c)/2", kInt64, L"int($a) int($b) int($c) - % int('2') /"},
      {L"$a|$b&$c", kBool, L"bool($a) bool($b) bool($c) & |"},
      {L"$a[or]$b[AND][not]$c", kBool, L"bool($a) bool($b) bool($c) ! & |"},
      {L"$a[less]1[and]$b[greater]2[or]$c[equal]3", kBool,
       L"int($a) int('1') < int($b) int('2') > & int($c) int('3') = |"},
      {L"$a<1", kBool, L"int($a) int('1') <"},
      {L"a[strcmpi]b", kBool, L"'a' 'b' strcmpi"},
      {L"a[STRICMP]b", kBool, L"'a' 'b' strcmpi"},
      {L"a[strcmp]b", kBool, L"'a' 'b' strcmp"},
      {L"$a[cat]$b[strcmp]x", kBool, L"$a $b cat 'x' strcmp"},
      {L"((((1))))*(2+3)", kInt64, L"int('1') int('2') int('3') + *"},
  };
  for (const Case& c : cases) EXPECT_EQ(Listing(c.text, c.type), c.listing) << c.text;
}

// "$c?x:$d?y:z" fails here, while the same choice with its second half in brackets compiles in
// PostfixListings: a nested conditional needs brackets.
TEST_F(Compiler, Failures) {
  struct Case {
    const wchar_t* text;
    int32_t type;
    HRESULT hr;
  } cases[] = {
      {L"-5", kInt64, E_UNEXPECTED},           // a subtraction without its left operand
      {L"[cat", kString, E_UNEXPECTED},        // no closing bracket
      {L"[CAT]", kString, E_UNEXPECTED},       // an operator without operands
      {L"1=1", kString, E_UNEXPECTED},         // a bool is no string
      {L"1=1", kInt64, E_UNEXPECTED},
      {L"(1=1)+2", kInt64, E_UNEXPECTED},      // a result of the wrong type is never converted
      {L"$a[cat]$b=1", kBool, E_UNEXPECTED},
      {L"!!$f", kBool, E_UNEXPECTED},
      {L"a (b)", kString, E_UNEXPECTED},
      {L"ab (b)", kString, E_UNEXPECTED},
      {L"$c?x:$d?y:z", kString, E_UNEXPECTED},
      {L"$c?$d?x:y:z", kString, E_FAIL},
      {L"(", kString, E_UNEXPECTED},
      {L")", kString, E_FAIL},
      {L":", kString, E_FAIL},
      {L"a)", kString, E_FAIL},
      {L"(a:b", kString, E_UNEXPECTED},
      {L"a?b", kString, E_UNEXPECTED},         // a "?" left over
      {L"(a?b:c", kString, E_UNEXPECTED},      // a "(" left over
      {L"#x", kString, E_UNEXPECTED},
      {L"@x", kString, E_UNEXPECTED},
      {L"1+#x", kString, E_UNEXPECTED},
      {L"a+", kInt64, E_UNEXPECTED},
  };
  for (const Case& c : cases) EXPECT_EQ(Listing(c.text, c.type), Fail(c.hr)) << c.text;
}

TEST_F(Compiler, FailureHandsOutNothing) {
  IExpression* e = nullptr;
  EXPECT_EQ(CompileExpression(L"(", kString, provider.Get(), &e), E_UNEXPECTED);
  EXPECT_EQ(e, nullptr);
}

TEST_F(Compiler, ArgumentsAreChecked) {
  CQKPtr<IExpression> e;
  // Neither 3 nor -1 is a result type; this is a caller's error, so the code differs from the
  // E_UNEXPECTED of a bad text.
  EXPECT_EQ(Compile(L"1", 3, e), E_INVALIDARG);
  EXPECT_EQ(Compile(L"1", -1, e), E_INVALIDARG);
  EXPECT_EQ(CompileExpression(L"1", kString, provider.Get(), nullptr), E_INVALIDARG);
  // A null text is the empty text.
  ASSERT_EQ(Compile(nullptr, kString, e), S_OK);
  EXPECT_EQ(exprtest::ListText(e.Get()), L"''");
}

TEST_F(Compiler, CompiledListHasTheRequestedType) {
  for (int32_t type : {kString, kInt64, kBool}) {
    CQKPtr<IExpression> e;
    ASSERT_EQ(Compile(L"$x", type, e), S_OK);
    // A type the compiler refuses, so an untouched t cannot pass for a result.
    int32_t t = -1;
    EXPECT_EQ(e->GetResultType(&t), S_OK);
    EXPECT_EQ(t, type);
  }
}

TEST_F(Compiler, LengthIsCapped) {
  // The cap is inclusive: exactly this many characters compile, one more does not.
  std::wstring text(kMaxExpressionChars, L'a');
  EXPECT_EQ(Compile(text.c_str(), kString), S_OK);
  text += L'a';
  EXPECT_EQ(Compile(text.c_str(), kString), E_UNEXPECTED);
}

TEST_F(Compiler, NestingIsCapped) {
  // nested(2) is "((1))"; a depth equal to the cap still compiles.
  auto nested = [](size_t depth) { return std::wstring(depth, L'(') + L"1" + std::wstring(depth, L')'); };
  EXPECT_EQ(Compile(nested(kMaxNesting).c_str(), kInt64), S_OK);
  EXPECT_EQ(Compile(nested(kMaxNesting + 1).c_str(), kInt64), E_UNEXPECTED);
  // Conditionals count as nesting too while their "?" is open.
  std::wstring chain;
  for (size_t i = 0; i <= kMaxNesting; ++i) chain += L"$c?(";
  EXPECT_EQ(Compile(chain.c_str(), kString), E_UNEXPECTED);
}

TEST_F(Compiler, LongFlatTextsCompileInLinearSpace) {
  // Thousands of operators of one level never pile up on the stack.
  std::wstring text = L"1";
  while (text.size() + 2 <= kMaxExpressionChars) text += L"+1";
  CQKPtr<IExpression> e;
  ASSERT_EQ(Compile(text.c_str(), kInt64, e), S_OK);
  int64_t v = 0;
  ASSERT_EQ(EvaluateAsInt64(e.Get(), &v), S_OK);
  // A "1" followed by k times "+1" has 2k + 1 characters and the value k + 1; "1+1+1" has 5 and
  // gives 3.
  EXPECT_EQ(static_cast<size_t>(v), (text.size() + 1) / 2);
}

}  // namespace
