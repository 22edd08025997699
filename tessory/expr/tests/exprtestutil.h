// Helpers of the expression tests: a dictionary behind a provider, compiling,
// evaluating and a readable form of a compiled list.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "shared/istringdictionary.h"
#include "tessory/common/stringdictionary.h"
#include "tessory/expr/compiler.h"
#include "tessory/expr/evaluator.h"
#include "tessory/expr/exprtypes.h"
#include "tessory/expr/operandatoms.h"
#include "tessory/expr/operatoratoms.h"
#include "tessory/expr/provider.h"

namespace exprtest {

// One atom: $name for a variable, 'text' for a literal, int(...) and
// bool(...) for conversions, and the operator's first word.
inline std::wstring AtomText(IAtomy* a) {
  if (auto* v = dynamic_cast<CVariableAtom*>(a)) return L"$" + v->Name();
  if (auto* l = dynamic_cast<CStringLiteralAtom*>(a)) return L"'" + l->Text() + L"'";
  if (auto* c = dynamic_cast<CConversionAtom*>(a)) {
    int32_t t = -1;
    c->GetValueType(&t);
    return (t == expr::kInt64 ? L"int(" : L"bool(") + AtomText(c->Wrapped()) + L")";
  }
  if (auto* o = dynamic_cast<COperatorAtom*>(a)) {
    static const wchar_t* kNames[] = {L"+", L"-", L"*", L"/", L"%", L"<", L">", L"=", L"!", L"&", L"|", L"cat",
                                      L"strcmp", L"strcmpi", L"?:"};
    return kNames[static_cast<int>(o->Op())];
  }
  return L"?";
}

inline std::wstring ListText(IExpression* e) {
  std::wstring out;
  int32_t n = 0;
  e->GetCount(&n);
  for (int32_t i = 0; i < n; ++i) {
    CQKPtr<IAtomy> a;
    e->GetAt(i, a.Put());
    if (i) out += L" ";
    out += AtomText(a.Get());
  }
  return out;
}

class ExprFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateStringDictionary(dict.Put());
    provider = NewStringDictionaryProvider();
    provider->SetDictionary(dict.Get());
  }

  HRESULT Compile(const wchar_t* text, int32_t type, CQKPtr<IExpression>& e) {
    return CompileExpression(text, type, provider.Get(), e.Put());
  }
  HRESULT Compile(const wchar_t* text, int32_t type) {
    CQKPtr<IExpression> e;
    return Compile(text, type, e);
  }
  // The compiled list as text, or "fail <code>".
  std::wstring Listing(const wchar_t* text, int32_t type) {
    CQKPtr<IExpression> e;
    const HRESULT hr = Compile(text, type, e);
    if (FAILED(hr)) return L"fail " + std::to_wstring(static_cast<uint32_t>(hr));
    return ListText(e.Get());
  }

  CQKPtr<IStringDictionary> dict;
  CQKPtr<IStringDictionaryProvider> provider;
};

}  // namespace exprtest
