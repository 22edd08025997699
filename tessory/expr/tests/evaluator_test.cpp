/*
 * Evaluates compiled texts against a dictionary the tests fill, and checks both the returned code
 * and the value. Int, Bool and Str compile and evaluate in one step; tests that evaluate one list
 * several times hold the expression themselves, some changing the dictionary in between. Several
 * tests preset the output to a marker, which must survive a failure. The last test drives the
 * thread's text budget without an expression.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tessory/expr/tests/exprtestutil.h"
#include "tessory/expr/textbudget.h"

namespace {

using namespace expr;
using exprtest::ExprFixture;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

class Evaluator : public ExprFixture {
 protected:
  HRESULT Int(const wchar_t* text, int64_t* out) {
    CQKPtr<IExpression> e;
    const HRESULT hr = Compile(text, kInt64, e);
    return FAILED(hr) ? hr : EvaluateAsInt64(e.Get(), out);
  }
  HRESULT Bool(const wchar_t* text, bool* out) {
    CQKPtr<IExpression> e;
    const HRESULT hr = Compile(text, kBool, e);
    return FAILED(hr) ? hr : EvaluateAsBool(e.Get(), out);
  }
  HRESULT Str(const wchar_t* text, std::wstring* out) {
    CQKPtr<IExpression> e;
    const HRESULT hr = Compile(text, kString, e);
    return FAILED(hr) ? hr : EvaluateAsString(e.Get(), out);
  }
};

// Reading skips leading whitespace, takes a sign and stops at the first character that is no
// digit, but needs at least one digit: " 12abc" reads as 12 and gives 13, "-" fails.
TEST_F(Evaluator, ReadsNumbersFromEntries) {
  struct Case {
    const wchar_t* a;  // null: no entry
    HRESULT hr;
    int64_t value;
  } cases[] = {
      {L"41", S_OK, 42},
      {nullptr, E_UNEXPECTED, 0},  // the empty text
      {L" 12abc", S_OK, 13},
      {L"+5", S_OK, 6},
      {L"\t-0", S_OK, 1},
      {L"-", E_UNEXPECTED, 0},
      {L"abc", E_UNEXPECTED, 0},
      {L"9223372036854775807", S_OK, kMin},  // the largest plus one wraps
      {L"-9223372036854775809", S_OK, kMin + 1},
  };
  for (const Case& c : cases) {
    // Without this the row with no entry would still see "41" from the row before.
    dict->Clear();
    if (c.a) dict->Set(L"a", c.a);
    // No row yields -77, so finding it afterwards shows that a failed read wrote nothing.
    int64_t v = -77;
    EXPECT_EQ(Int(L"$a+1", &v), c.hr) << (c.a ? c.a : L"(none)");
    EXPECT_EQ(v, FAILED(c.hr) ? -77 : c.value) << (c.a ? c.a : L"(none)");
  }
}

TEST_F(Evaluator, NumbersSaturateAtTheLimits) {
  int64_t v = 0;
  dict->Set(L"a", std::wstring(20, L'9').c_str());
  ASSERT_EQ(Int(L"$a", &v), S_OK);
  EXPECT_EQ(v, kMax);
  dict->Set(L"a", (L"-" + std::wstring(20, L'9')).c_str());
  ASSERT_EQ(Int(L"$a", &v), S_OK);
  EXPECT_EQ(v, kMin);
  // The minimum itself is in range although its magnitude, 2^63, is one more than kMax.
  dict->Set(L"a", L"-9223372036854775808");
  ASSERT_EQ(Int(L"$a", &v), S_OK);
  EXPECT_EQ(v, kMin);
  dict->Set(L"a", std::wstring(100000, L'7').c_str());
  ASSERT_EQ(Int(L"$a", &v), S_OK);
  EXPECT_EQ(v, kMax);
}

TEST_F(Evaluator, Arithmetic) {
  dict->Set(L"min", L"-9223372036854775808");
  dict->Set(L"max", L"9223372036854775807");
  dict->Set(L"big", L"4611686018427387904");  // 2^62
  // $min divided by -1 would be 2^63, which does not fit and is undefined in plain C++, so the
  // results are pinned here: the quotient wraps to kMin, the remainder is 0. Likewise $max*2 is
  // 2^64 - 2 and wraps to -2. Negative operands are written as (0-n) because a leading "-" does
  // not compile.
  struct Case {
    const wchar_t* text;
    HRESULT hr;
    int64_t value;
  } cases[] = {
      {L"7/2", S_OK, 3},
      {L"0-7/2", S_OK, -3},
      {L"0-7%2", S_OK, -1},
      {L"7%(0-2)", S_OK, 1},
      {L"2+3*4-5", S_OK, 9},
      {L"(2+3)*(4-5)", S_OK, -5},
      {L"$min/(0-1)", S_OK, kMin},
      {L"$min%(0-1)", S_OK, 0},
      {L"$min-1", S_OK, kMax},
      {L"$max*2", S_OK, -2},
      {L"$big*4", S_OK, 0},
      {L"1/0", E_UNEXPECTED, 0},
      {L"1%0", E_UNEXPECTED, 0},
      {L"$min/0", E_UNEXPECTED, 0},
  };
  for (const Case& c : cases) {
    int64_t v = -77;
    EXPECT_EQ(Int(c.text, &v), c.hr) << c.text;
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST_F(Evaluator, GroupsToTheLeft) {
  dict->Set(L"a", L"10");
  dict->Set(L"b", L"3");
  dict->Set(L"c", L"2");
  int64_t v = 0;
  ASSERT_EQ(Int(L"$a-$b-$c", &v), S_OK);
  // (10-3)-2 is 5; grouping to the right would give 9.
  EXPECT_EQ(v, 5);
  ASSERT_EQ(Int(L"$a/$b*$c", &v), S_OK);
  EXPECT_EQ(v, 6);
}

TEST_F(Evaluator, BoolsAndComparisons) {
  dict->Set(L"t", L"TRUE");
  dict->Set(L"f", L"False");
  dict->Set(L"one", L"1");
  // True and false are matched in any letter case but not trimmed. "!$one=1" compares first, 1=1,
  // and then negates, hence false.
  struct Case {
    const wchar_t* text;
    HRESULT hr;
    bool value;
  } cases[] = {
      {L"$t", S_OK, true},
      {L"$f", S_OK, false},
      {L"!$f", S_OK, true},
      {L"$t&$f", S_OK, false},
      {L"$t|$f", S_OK, true},
      {L"$t[and]$t", S_OK, true},
      {L"$f[or]$f", S_OK, false},
      {L"!$one=1", S_OK, false},
      {L"$one<2", S_OK, true},
      {L"$one>2", S_OK, false},
      {L"$one[equal]1", S_OK, true},
      {L"(0-1)<$one", S_OK, true},
      {L"Abc[strcmp]abc", S_OK, false},
      {L"Abc[strcmpi]abc", S_OK, true},
      {L"Abc[stricmp]abc", S_OK, true},
      {L" true", E_UNEXPECTED, false},  // never trimmed
      {L"yes", E_UNEXPECTED, false},
      {L"$f&$g", E_UNEXPECTED, false},  // both sides are read: g is empty
  };
  for (const Case& c : cases) {
    bool v = false;
    EXPECT_EQ(Bool(c.text, &v), c.hr) << c.text;
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST_F(Evaluator, CaseFoldingIsAZOnly) {
  dict->Set(L"x", L"\u00C4b");
  dict->Set(L"y", L"\u00E4B");
  // Starts true so that an untouched output fails the test. b and B do fold, so only the first
  // characters, one letter outside A-Z in two cases, keep the texts apart.
  bool v = true;
  ASSERT_EQ(Bool(L"$x[strcmpi]$y", &v), S_OK);
  EXPECT_FALSE(v);
}

TEST_F(Evaluator, BothOperandsAreReadEveryTime) {
  dict->Set(L"f", L"false");
  dict->Set(L"g", L"maybe");
  bool v = true;
  // false already decides "&", yet "maybe" is read and is no bool.
  EXPECT_EQ(Bool(L"$f&$g", &v), E_UNEXPECTED);
  dict->Set(L"c", L"true");
  std::wstring s;
  // $c picks x, but the list holds the inner conditional ahead of the outer "?:", so $g is read
  // anyway.
  EXPECT_EQ(Str(L"$c?x:($g?y:z)", &s), E_UNEXPECTED);
}

TEST_F(Evaluator, Conditional) {
  struct Case {
    const wchar_t* c;
    HRESULT hr;
    const wchar_t* value;
  } cases[] = {{L"true", S_OK, L"x"}, {L"false", S_OK, L"y"}, {L"yes", E_UNEXPECTED, L"unset"}};
  for (const Case& c : cases) {
    dict->Set(L"c", c.c);
    std::wstring s = L"unset";
    EXPECT_EQ(Str(L"$c?x:y", &s), c.hr) << c.c;
    EXPECT_EQ(s, c.value) << c.c;
  }
  dict->Set(L"c", L"false");
  dict->Set(L"d", L"true");
  std::wstring s;
  ASSERT_EQ(Str(L"$c?x:($d?y:z)", &s), S_OK);
  EXPECT_EQ(s, L"y");
}

TEST_F(Evaluator, SeesEntriesAsTheyAreNow) {
  CQKPtr<IExpression> e;
  ASSERT_EQ(Compile(L"$a[cat]$b", kString, e), S_OK);
  dict->Set(L"a", L"one");
  dict->Set(L"b", L"-two");
  std::wstring s;
  ASSERT_EQ(EvaluateAsString(e.Get(), &s), S_OK);
  EXPECT_EQ(s, L"one-two");
  dict->Set(L"a", L"three");
  // The list holds names, not values, and each evaluation looks them up, so a changed entry shows
  // without compiling again.
  ASSERT_EQ(EvaluateAsString(e.Get(), &s), S_OK);
  EXPECT_EQ(s, L"three-two");
  // A variable name keeps its blanks; the lookup trims it.
  ASSERT_EQ(Compile(L"$a [cat]$b", kString, e), S_OK);
  ASSERT_EQ(EvaluateAsString(e.Get(), &s), S_OK);
  EXPECT_EQ(s, L"three-two");
}

TEST_F(Evaluator, OtherResultTypeIsRefused) {
  CQKPtr<IExpression> e;
  ASSERT_EQ(Compile(L"1+1", kInt64, e), S_OK);
  std::wstring s = L"kept";
  EXPECT_EQ(EvaluateAsString(e.Get(), &s), E_UNEXPECTED);
  EXPECT_EQ(s, L"kept");
  bool b = true;
  EXPECT_EQ(EvaluateAsBool(e.Get(), &b), E_UNEXPECTED);
  int64_t v = 0;
  EXPECT_EQ(EvaluateAsInt64(e.Get(), &v), S_OK);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(EvaluateAsInt64(nullptr, &v), E_INVALIDARG);
  EXPECT_EQ(EvaluateAsInt64(e.Get(), nullptr), E_INVALIDARG);
}

TEST_F(Evaluator, EmptyTextFailsOnlyWhenRead) {
  CQKPtr<IExpression> e;
  ASSERT_EQ(Compile(L"", kInt64, e), S_OK);
  int64_t v = 5;
  // The list is one empty text under an int conversion, and that conversion runs only now.
  EXPECT_EQ(EvaluateAsInt64(e.Get(), &v), E_UNEXPECTED);
  EXPECT_EQ(v, 5);
  ASSERT_EQ(Compile(L"", kString, e), S_OK);
  std::wstring s = L"x";
  EXPECT_EQ(EvaluateAsString(e.Get(), &s), S_OK);
  EXPECT_EQ(s, L"");
}

TEST_F(Evaluator, ProviderWithoutDictionaryFailsTheRead) {
  CQKPtr<IExpression> e;
  ASSERT_EQ(Compile(L"$a[cat]b", kString, e), S_OK);
  // Removed after compiling: the dictionary is fetched from the provider during evaluation.
  provider->SetDictionary(nullptr);
  std::wstring s;
  EXPECT_EQ(EvaluateAsString(e.Get(), &s), E_UNEXPECTED);
  // Literals alone do not need it.
  ASSERT_EQ(Compile(L"a[cat]b", kString, e), S_OK);
  EXPECT_EQ(EvaluateAsString(e.Get(), &s), S_OK);
  EXPECT_EQ(s, L"ab");
}

TEST_F(Evaluator, FailedEvaluationLeavesTheExpressionUsable) {
  CQKPtr<IExpression> e;
  ASSERT_EQ(Compile(L"10/$d", kInt64, e), S_OK);
  int64_t v = 0;
  dict->Set(L"d", L"0");
  EXPECT_EQ(EvaluateAsInt64(e.Get(), &v), E_UNEXPECTED);
  dict->Set(L"d", L"5");
  EXPECT_EQ(EvaluateAsInt64(e.Get(), &v), S_OK);
  EXPECT_EQ(v, 2);
}

TEST_F(Evaluator, TextGrowthIsBounded) {
  // Each "[cat]" copies both sides; one evaluation may copy at most the budget.
  const std::wstring chunk(size_t{1} << 21, L'x');
  dict->Set(L"a", chunk.c_str());
  std::wstring s;
  // Two reads of 2^21 characters and a joined text of 2^22 come to 2^23, half the budget.
  ASSERT_EQ(Str(L"$a[cat]$a", &s), S_OK);
  EXPECT_EQ(s.size(), chunk.size() * 2);
  std::wstring text = L"$a";
  // Nine operands of 2^21 characters already total 18874368, past the 16777216 of the budget,
  // before a join is counted.
  for (int i = 0; i < 8; ++i) text += L"[cat]$a";
  s = L"kept";
  EXPECT_EQ(Str(text.c_str(), &s), E_UNEXPECTED);
  EXPECT_EQ(s, L"kept");
  // The budget is per evaluation: the small one works again.
  ASSERT_EQ(Str(L"$a[cat]$a", &s), S_OK);
}

TEST(TextBudget, ScopesJoinTheOutermost) {
  // With no scope open nothing is added up; each charge is only compared with the limit.
  EXPECT_TRUE(ChargeText(kTextBudgetChars));
  EXPECT_FALSE(ChargeText(kTextBudgetChars + 1));
  {
    CTextBudgetScope outer;
    EXPECT_TRUE(ChargeText(kTextBudgetChars - 10));
    {
      CTextBudgetScope inner;
      EXPECT_TRUE(ChargeText(10));
      EXPECT_FALSE(ChargeText(1));
    }
    // The inner scope's end must not reset the count it joined, or this charge would succeed.
    EXPECT_FALSE(ChargeText(1));
  }
  CTextBudgetScope fresh;
  EXPECT_TRUE(ChargeText(1));
}

}  // namespace
