/*
 * Runs a compiled postfix list on a stack of atoms: operands are pushed, and each operator
 * replaces its operands with the result of Reduce. EvaluateAs wraps this in a text budget and
 * reads the one remaining value into the caller's type.
 */
#include "tessory/expr/evaluator.h"

#include <vector>

#include "shared/qkptr.h"
#include "tessory/expr/exprtypes.h"
#include "tessory/expr/textbudget.h"

namespace {

using namespace expr;

// Runs the postfix list on a stack of value atoms and leaves the one value
// of type `type` in `value`.
HRESULT Evaluate(IExpression* expression, int32_t type, CQKPtr<IAtomy>& value) {
  if (expression == nullptr) return E_INVALIDARG;
  int32_t resultType = -1;
  if (FAILED(expression->GetResultType(&resultType)) || resultType != type) return E_UNEXPECTED;
  int32_t count = 0;
  HRESULT hr = expression->GetCount(&count);
  if (FAILED(hr)) return hr;

  std::vector<CQKPtr<IAtomy>> stack;
  for (int32_t i = 0; i < count; ++i) {
    CQKPtr<IAtomy> atom;
    hr = expression->GetAt(i, atom.Put());
    if (FAILED(hr)) return hr;
    int32_t kind = -1;
    if (!atom || FAILED(atom->GetKind(&kind))) return E_UNEXPECTED;
    if (kind == kOperand) {
      stack.push_back(std::move(atom));
      continue;
    }
    int32_t n = 0;
    // The operand count is checked against kMaxOperands before it is used to fill the fixed array
    // below.
    if (kind != kOperator || FAILED(atom->GetOperandCount(&n)) || n < 0 || n > kMaxOperands) return E_UNEXPECTED;
    if (stack.size() < static_cast<size_t>(n)) return E_UNEXPECTED;
    const size_t first = stack.size() - static_cast<size_t>(n);
    IAtomy* operands[kMaxOperands] = {};
    // These pointers are borrowed from the stack, so the stack may shrink only after Reduce has
    // returned.
    for (int32_t k = 0; k < n; ++k) operands[k] = stack[first + static_cast<size_t>(k)].Get();
    CQKPtr<IAtomy> result;
    hr = atom->Reduce(operands, result.Put());
    if (FAILED(hr)) return hr;
    stack.resize(first);
    stack.push_back(std::move(result));
  }
  if (stack.size() != 1) return E_UNEXPECTED;
  int32_t valueType = -1;
  // GetValue writes through an untyped pointer, so the value's own type must be confirmed before
  // EvaluateAs reads it.
  if (FAILED(stack.back()->GetValueType(&valueType)) || valueType != type) return E_UNEXPECTED;
  value = std::move(stack.back());
  return S_OK;
}

template <class T>
HRESULT EvaluateAs(IExpression* expression, int32_t type, T* out) {
  if (out == nullptr) return E_INVALIDARG;
  // Lives until the function returns, so it spans both the reduction and GetValue; being declared
  // before `value`, it is also destroyed after it.
  CTextBudgetScope budget;
  CQKPtr<IAtomy> value;
  HRESULT hr = Evaluate(expression, type, value);
  if (FAILED(hr)) return hr;
  // Read into a local first, so a failing GetValue cannot disturb the caller's variable.
  T result{};
  hr = value->GetValue(&result);
  if (FAILED(hr)) return hr;
  *out = std::move(result);
  return S_OK;
}

}  // namespace

// The type constant and the pointer type must agree in each of these wrappers, since the compiler
// cannot check them against each other.
HRESULT EvaluateAsString(IExpression* expression, std::wstring* out) { return EvaluateAs(expression, kString, out); }
HRESULT EvaluateAsInt64(IExpression* expression, int64_t* out) { return EvaluateAs(expression, kInt64, out); }
HRESULT EvaluateAsBool(IExpression* expression, bool* out) { return EvaluateAs(expression, kBool, out); }
