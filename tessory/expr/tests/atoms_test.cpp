/*
 * Checks atoms, the expression list and the provider directly, without compiling any text. Atoms
 * are built with the creation functions and called through their interfaces. Outputs are often
 * preset to values a call would not produce, which shows whether a failed call left them alone.
 * The list and provider tests also count references, using the new count that AddRef returns.
 */
#include <gtest/gtest.h>

#include <string>

#include "tessory/expr/expression.h"
#include "tessory/expr/tests/exprtestutil.h"

namespace {

using namespace expr;

TEST(Atoms, OperationsThatDoNotApplyAreUnexpected) {
  CQKPtr<IAtomy> literal = NewStringLiteralAtom(L"x");
  // The preset -5 is no valid type, code or count, so the checks further down can tell that the
  // refused calls wrote nothing.
  int32_t v = -5;
  int32_t types[kMaxOperands] = {-5, -5, -5};
  IAtomy* result = nullptr;
  EXPECT_EQ(literal->GetOperatorCode(&v), E_UNEXPECTED);
  EXPECT_EQ(literal->GetOperandCount(&v), E_UNEXPECTED);
  EXPECT_EQ(literal->GetOperandTypes(types), E_UNEXPECTED);
  EXPECT_EQ(literal->GetResultType(&v), E_UNEXPECTED);
  EXPECT_EQ(literal->Reduce(nullptr, &result), E_UNEXPECTED);
  EXPECT_EQ(v, -5);
  EXPECT_EQ(types[0], -5);

  CQKPtr<IAtomy> plus = NewOperatorAtom(ExprOp::Add);
  std::wstring s;
  EXPECT_EQ(plus->GetValueType(&v), E_UNEXPECTED);
  EXPECT_EQ(plus->GetValue(&s), E_UNEXPECTED);

  // A mark answers for its kind and code but has no operands.
  CQKPtr<IAtomy> open = NewAtomForOperatorWord(L"(");
  EXPECT_EQ(open->GetKind(&v), S_OK);
  EXPECT_EQ(v, kOpenBracket);
  EXPECT_EQ(open->GetOperatorCode(&v), S_OK);
  EXPECT_EQ(v, kCodeOpen);
  EXPECT_EQ(open->GetOperandCount(&v), E_UNEXPECTED);

  // A placeholder has a type, which is all a type check needs, but reading its value fails and
  // leaves `n` at 3.
  CQKPtr<IAtomy> placeholder = NewTypedPlaceholderAtom(kInt64);
  int64_t n = 3;
  EXPECT_EQ(placeholder->GetValueType(&v), S_OK);
  EXPECT_EQ(v, kInt64);
  EXPECT_EQ(placeholder->GetValue(&n), E_UNEXPECTED);
  EXPECT_EQ(n, 3);
}

// In the table, -1 stands for a place the operator does not use. The array passed to
// GetOperandTypes is preset to -1 as well, so the comparison also proves that nothing is written
// past the operand count.
TEST(Atoms, OperatorShapes) {
  struct Case {
    const wchar_t* word;
    int32_t code, count, t0, t1, t2, result;
  } cases[] = {
      {L"+", kCodeAdditive, 2, kInt64, kInt64, -1, kInt64},
      {L"%", kCodeMultiplicative, 2, kInt64, kInt64, -1, kInt64},
      {L"[GREATER]", kCodeCompare, 2, kInt64, kInt64, -1, kBool},
      {L"[not]", kCodeNot, 1, kBool, -1, -1, kBool},
      {L"|", kCodeOr, 2, kBool, kBool, -1, kBool},
      {L"[cat]", kCodeConcat, 2, kString, kString, -1, kString},
      {L"[stricmp]", kCodeStrCompare, 2, kString, kString, -1, kBool},
  };
  for (const Case& c : cases) {
    CQKPtr<IAtomy> a = NewAtomForOperatorWord(c.word);
    // Stops the test here, because the calls below would go through a null pointer.
    ASSERT_TRUE(a) << c.word;
    int32_t code = 0, count = 0, result = 0, kind = -1;
    int32_t types[kMaxOperands] = {-1, -1, -1};
    EXPECT_EQ(a->GetKind(&kind), S_OK);
    EXPECT_EQ(kind, kOperator);
    a->GetOperatorCode(&code);
    a->GetOperandCount(&count);
    a->GetOperandTypes(types);
    a->GetResultType(&result);
    EXPECT_EQ(code, c.code) << c.word;
    EXPECT_EQ(count, c.count) << c.word;
    EXPECT_EQ(types[0], c.t0) << c.word;
    EXPECT_EQ(types[1], c.t1) << c.word;
    EXPECT_EQ(types[2], c.t2) << c.word;
    EXPECT_EQ(result, c.result) << c.word;
  }
  // Built from the enum, since no operator word yields the conditional.
  CQKPtr<IAtomy> cond = NewOperatorAtom(ExprOp::Conditional);
  int32_t types[kMaxOperands] = {};
  cond->GetOperandTypes(types);
  EXPECT_EQ(types[0], kBool);
  EXPECT_EQ(types[1], kString);
  EXPECT_EQ(types[2], kString);
  // An unknown bracketed word and a doubled operator both give null; no part of a word is matched.
  EXPECT_FALSE(NewAtomForOperatorWord(L"[foo]"));
  EXPECT_FALSE(NewAtomForOperatorWord(L"&&"));
}

TEST(Atoms, ReduceMakesANewValueAtomAndLeavesOperandsAlone) {
  CQKPtr<IAtomy> a = NewInt64ValueAtom(40);
  CQKPtr<IAtomy> b = NewInt64ValueAtom(2);
  IAtomy* operands[] = {a.Get(), b.Get()};
  CQKPtr<IAtomy> plus = NewOperatorAtom(ExprOp::Add);
  CQKPtr<IAtomy> r;
  ASSERT_EQ(plus->Reduce(operands, r.Put()), S_OK);
  int64_t v = 0;
  ASSERT_EQ(r->GetValue(&v), S_OK);
  EXPECT_EQ(v, 42);
  // The left operand still reads 40, so the sum went into an atom of its own.
  EXPECT_EQ(a->GetValue(&v), S_OK);
  EXPECT_EQ(v, 40);
  void* q = nullptr;
  EXPECT_EQ(r->QueryInterface(IAtomy::Iid(), &q), S_OK);
  // A successful QueryInterface hands out a reference, which has to be given back.
  static_cast<IAtomy*>(q)->Release();
  EXPECT_EQ(r->QueryInterface(IExpression::Iid(), &q), E_NOINTERFACE);
}

TEST(Atoms, ComputeRefusesOperandsOfAnotherType) {
  CQKPtr<IAtomy> text = NewStringLiteralAtom(L"1");
  CQKPtr<IAtomy> number = NewInt64ValueAtom(1);
  // The text "1" looks like a number, but Add wants kInt64 in its first place and does not
  // convert, so the string type alone makes it fail.
  IAtomy* operands[] = {text.Get(), number.Get()};
  CQKPtr<IAtomy> plus = NewOperatorAtom(ExprOp::Add);
  CQKPtr<IAtomy> r;
  EXPECT_EQ(plus->Reduce(operands, r.Put()), E_UNEXPECTED);
  EXPECT_FALSE(r);
  // The first operand passes its type check, so the null in the second place is reached and gives
  // E_INVALIDARG, not the E_UNEXPECTED of a wrong type.
  IAtomy* missing[] = {number.Get(), nullptr};
  EXPECT_EQ(plus->Reduce(missing, r.Put()), E_INVALIDARG);
}

TEST(Atoms, ConversionsReadTheirOperandEachTime) {
  CQKPtr<IAtomy> literal = NewStringLiteralAtom(L"  -17 apples");
  CQKPtr<IAtomy> asInt = NewConversionAtom(kInt64, literal.Get());
  int64_t v = 0;
  ASSERT_EQ(asInt->GetValue(&v), S_OK);
  EXPECT_EQ(v, -17);
  CQKPtr<IAtomy> asBool = NewConversionAtom(kBool, literal.Get());
  bool b = true;
  // The text is neither "true" nor "false", so the parser fails without writing and `b` keeps its
  // preset true.
  EXPECT_EQ(asBool->GetValue(&b), E_UNEXPECTED);
  EXPECT_TRUE(b);
}

TEST(Expression, ListOperations) {
  CQKPtr<CExpression> e = NewExpression(kBool);
  int32_t n = -1;
  CQKPtr<IAtomy> a;
  EXPECT_EQ(e->GetCount(&n), S_OK);
  EXPECT_EQ(n, 0);
  // On an empty list, reading the back, popping and reading index 0 all fail with E_FAIL.
  EXPECT_EQ(e->GetBack(a.Put()), E_FAIL);
  EXPECT_EQ(e->PopBack(), E_FAIL);
  EXPECT_EQ(e->GetAt(0, a.Put()), E_FAIL);
  CQKPtr<IAtomy> x = NewStringLiteralAtom(L"x");
  CQKPtr<IAtomy> y = NewStringLiteralAtom(L"y");
  EXPECT_EQ(e->PushBack(x.Get()), S_OK);
  EXPECT_EQ(e->PushBack(y.Get()), S_OK);
  EXPECT_EQ(e->PushBack(nullptr), E_INVALIDARG);
  EXPECT_EQ(e->GetAt(0, a.Put()), S_OK);
  EXPECT_EQ(a.Get(), x.Get());
  // With two atoms the valid indexes are 0 and 1; -1 and 2 lie just outside on either side.
  EXPECT_EQ(e->GetAt(-1, a.Put()), E_FAIL);
  EXPECT_EQ(e->GetAt(2, a.Put()), E_FAIL);
  EXPECT_EQ(e->GetBack(a.Put()), S_OK);
  EXPECT_EQ(a.Get(), y.Get());
  // Gives up the reference from GetBack, which would otherwise raise the count checked next to 4.
  a.Reset();
  EXPECT_EQ(y->AddRef(), 3u);  // ours, the list's, and this one
  y->Release();
  EXPECT_EQ(e->PopBack(), S_OK);
  // One fewer than before: popping released the list's reference.
  EXPECT_EQ(y->AddRef(), 2u);
  y->Release();
  EXPECT_EQ(e->Clear(), S_OK);
  EXPECT_EQ(e->GetCount(&n), S_OK);
  EXPECT_EQ(n, 0);
  int32_t t = -1;
  EXPECT_EQ(e->GetResultType(&t), S_OK);
  // Clear removes the atoms but keeps the result type given at creation.
  EXPECT_EQ(t, kBool);
}

TEST(Provider, HoldsOneDictionary) {
  CQKPtr<IStringDictionaryProvider> p = NewStringDictionaryProvider();
  CQKPtr<IStringDictionary> d;
  // An empty provider is no error: the call succeeds and `d` stays null.
  EXPECT_EQ(p->GetDictionary(d.Put()), S_OK);
  EXPECT_FALSE(d);
  CQKPtr<IStringDictionary> mine;
  CreateStringDictionary(mine.Put());
  EXPECT_EQ(p->SetDictionary(mine.Get()), S_OK);
  EXPECT_EQ(p->GetDictionary(d.Put()), S_OK);
  EXPECT_EQ(d.Get(), mine.Get());
  // Drops the reference from GetDictionary, so the 3 below is made up of `mine`, the provider's
  // and the one just added.
  d.Reset();
  EXPECT_EQ(mine->AddRef(), 3u);
  mine->Release();
  EXPECT_EQ(p->SetDictionary(nullptr), S_OK);
  // Setting null released the provider's reference, leaving `mine` and the one just added.
  EXPECT_EQ(mine->AddRef(), 2u);
  mine->Release();
}

}  // namespace
