/*
 * Turns expression text into a type-checked postfix list of atoms. Tokens become atoms, ToPostfix
 * reorders them by operator code, TypeOperands wraps text operands in the conversions their places
 * need, and Verify checks the finished list before it is copied into the expression. Each stage
 * relies on the one before, and the first failure ends the run with `out` untouched. Nothing is
 * evaluated: types are followed on a stack that stands in for the values.
 */
#include "tessory/expr/compiler.h"

#include <cwchar>
#include <vector>

#include "tessory/expr/expression.h"
#include "tessory/expr/exprtypes.h"
#include "tessory/expr/operandatoms.h"
#include "tessory/expr/operatoratoms.h"
#include "tessory/expr/tokenizer.h"

namespace {

using namespace expr;
using AtomList = std::vector<CQKPtr<IAtomy>>;

int32_t KindOf(IAtomy* atom) {
  int32_t kind = -1;
  return SUCCEEDED(atom->GetKind(&kind)) ? kind : -1;
}

int32_t CodeOf(IAtomy* atom) {
  int32_t code = -1;
  return SUCCEEDED(atom->GetOperatorCode(&code)) ? code : -1;
}

int32_t ValueTypeOf(IAtomy* atom) {
  int32_t type = -1;
  return SUCCEEDED(atom->GetValueType(&type)) ? type : -1;
}

// Operand count and types of an operator atom; false for any other atom.
bool OperatorShape(IAtomy* atom, int32_t& count, int32_t (&types)[kMaxOperands], int32_t& result) {
  // The count is bounded first because callers use it to index `types`, which has kMaxOperands
  // places.
  if (FAILED(atom->GetOperandCount(&count)) || count < 0 || count > kMaxOperands) return false;
  return SUCCEEDED(atom->GetOperandTypes(types)) && SUCCEEDED(atom->GetResultType(&result));
}

HRESULT MakeAtoms(const std::vector<std::wstring>& tokens, IStringDictionaryProvider* provider, AtomList& atoms) {
  for (const std::wstring& token : tokens) {
    CQKPtr<IAtomy> atom;
    const HRESULT hr = CreateAtomForToken(token, provider, atom.Put());
    if (FAILED(hr)) return hr;
    atoms.push_back(std::move(atom));
  }
  return S_OK;
}

// Two operands in a row are refused; nothing else is checked here.
HRESULT CheckInfix(const AtomList& atoms) {
  bool lastWasOperand = false;
  for (const CQKPtr<IAtomy>& atom : atoms) {
    // Any atom that is not an operand resets the flag, so a missing operand passes here and shows
    // up in TypeOperands as a stack that is too short.
    const bool operand = KindOf(atom.Get()) == kOperand;
    if (operand && lastWasOperand) return E_UNEXPECTED;
    lastWasOperand = operand;
  }
  return S_OK;
}

// Infix to postfix: an atom pops every stacked atom of greater or equal
// code, so operators of one code group to the left.
HRESULT ToPostfix(const AtomList& atoms, AtomList& output) {
  AtomList stack;
  // Kept equal to the marks really on the stack, so it measures the current nesting depth and not
  // the total number of marks in the text.
  size_t marks = 0;  // "(" and "?" on the stack
  auto isMark = [](IAtomy* a) {
    const int32_t kind = KindOf(a);
    return kind == kOpenBracket || kind == kQuestion;
  };
  for (const CQKPtr<IAtomy>& atom : atoms) {
    const int32_t kind = KindOf(atom.Get());
    if (kind == kOperand) {
      output.push_back(atom);
      continue;
    }
    if (kind != kOpenBracket) {
      const int32_t code = CodeOf(atom.Get());
      // Closing marks use this loop too, to flush the operators above their partner. That works
      // only while a closing mark's code is above its partner's and no higher than that of the
      // operators between them.
      while (!stack.empty() && CodeOf(stack.back().Get()) >= code) {
        // A mark popped here had no closing partner; it goes to the output, where TypeOperands
        // refuses it.
        if (isMark(stack.back().Get())) --marks;
        output.push_back(std::move(stack.back()));
        stack.pop_back();
      }
    }
    if (kind == kCloseBracket || kind == kColon) {
      if (stack.empty()) return E_FAIL;
      if (KindOf(stack.back().Get()) != (kind == kCloseBracket ? kOpenBracket : kQuestion)) return E_UNEXPECTED;
      stack.pop_back();
      --marks;
      // The "?" is replaced by one operator that waits for the third operand: a ? b : c comes out
      // as a, b, c, Conditional.
      if (kind == kColon) stack.push_back(NewOperatorAtom(ExprOp::Conditional));
      continue;
    }
    // The count is raised before the test, so exactly kMaxNesting open marks are still accepted.
    if (isMark(atom.Get()) && ++marks > kMaxNesting) return E_UNEXPECTED;
    stack.push_back(atom);
  }
  // Marks never closed are flushed as well, and are left for TypeOperands to refuse.
  while (!stack.empty()) {
    output.push_back(std::move(stack.back()));
    stack.pop_back();
  }
  return S_OK;
}

// An operand taken from the text, converted to the type of its place.
HRESULT Convert(IAtomy* atom, int32_t type, CQKPtr<IAtomy>& out) {
  // Only unconverted text operands qualify, so an operand cannot be wrapped twice.
  if (KindOf(atom) != kOperand || ValueTypeOf(atom) != kString) return E_UNEXPECTED;
  switch (type) {
    case kString:
      out = CQKPtr<IAtomy>(atom);
      return S_OK;
    case kInt64:
    case kBool:
      out = NewConversionAtom(type, atom);
      return S_OK;
    default:
      return E_UNEXPECTED;
  }
}

// Wraps every operand of the text that feeds an int64 or bool place in a
// conversion; an operator's result is never converted.
HRESULT TypeOperands(AtomList& list, int32_t requestedType) {
  // Each entry remembers where its operand sits in `list`, so a conversion can replace it in
  // place. The list keeps its length and the other positions stay valid.
  struct Entry {
    CQKPtr<IAtomy> atom;
    size_t position;  // kNoPosition for an operator's result
  };
  constexpr size_t kNoPosition = static_cast<size_t>(-1);
  std::vector<Entry> stack;
  for (size_t i = 0; i < list.size(); ++i) {
    IAtomy* atom = list[i].Get();
    if (KindOf(atom) == kOperand) {
      stack.push_back(Entry{list[i], i});
      continue;
    }
    int32_t count = 0, result = 0;
    int32_t types[kMaxOperands] = {};
    if (!OperatorShape(atom, count, types, result)) return E_UNEXPECTED;  // a "(" or "?" left over
    if (stack.size() < static_cast<size_t>(count)) return E_UNEXPECTED;
    // Operands lie on the stack from left to right, so types[0] belongs to the deepest of them.
    const size_t first = stack.size() - static_cast<size_t>(count);
    for (int32_t k = 0; k < count; ++k) {
      const Entry& entry = stack[first + static_cast<size_t>(k)];
      if (entry.position == kNoPosition) continue;
      // entry.atom holds its own reference, which keeps the operand alive while its slot in `list`
      // is overwritten.
      const HRESULT hr = Convert(entry.atom.Get(), types[k], list[entry.position]);
      if (FAILED(hr)) return hr;
    }
    stack.resize(first);
    // The placeholder carries only the result type, and kNoPosition keeps it from being converted
    // by the operator that consumes it.
    stack.push_back(Entry{NewTypedPlaceholderAtom(result), kNoPosition});
  }
  // An empty list ends here with an empty stack and is refused, as are operands that no operator
  // consumed.
  if (stack.size() != 1) return E_UNEXPECTED;
  IAtomy* last = stack.back().atom.Get();
  // The whole expression is a single operand, with no operator to set its type, so the requested
  // type decides: the text 5 compiled for int64 becomes a conversion around the literal.
  if (stack.back().position != kNoPosition) {
    const HRESULT hr = Convert(last, requestedType, list[stack.back().position]);
    if (FAILED(hr)) return hr;
    last = list[stack.back().position].Get();
  }
  return ValueTypeOf(last) == requestedType ? S_OK : E_UNEXPECTED;
}

// Every operator must find operands of exactly its types, and the whole
// must reduce to one value of the requested type.
HRESULT Verify(const AtomList& list, int32_t requestedType) {
  std::vector<int32_t> stack;
  for (const CQKPtr<IAtomy>& atom : list) {
    const int32_t kind = KindOf(atom.Get());
    if (kind == kOperand) {
      stack.push_back(ValueTypeOf(atom.Get()));
      continue;
    }
    int32_t count = 0, result = 0;
    int32_t types[kMaxOperands] = {};
    if (kind != kOperator || !OperatorShape(atom.Get(), count, types, result)) return E_UNEXPECTED;
    if (stack.size() < static_cast<size_t>(count)) return E_UNEXPECTED;
    const size_t first = stack.size() - static_cast<size_t>(count);
    for (int32_t k = 0; k < count; ++k) {
      // This catches an operator result that feeds a place of another type, which TypeOperands
      // passes over without comparing.
      if (stack[first + static_cast<size_t>(k)] != types[k]) return E_UNEXPECTED;
    }
    stack.resize(first);
    stack.push_back(result);
  }
  return stack.size() == 1 && stack.back() == requestedType ? S_OK : E_UNEXPECTED;
}

}  // namespace

HRESULT CreateAtomForToken(const std::wstring& token, IStringDictionaryProvider* provider, IAtomy** out) {
  if (out == nullptr) return E_INVALIDARG;
  if (!token.empty() && (token[0] == L'#' || token[0] == L'@')) return E_UNEXPECTED;
  CQKPtr<IAtomy> atom;
  if (!token.empty() && token[0] == L'$') {
    // The "$" is cut off before unescaping, so only an unescaped leading "$" makes a variable.
    atom = NewVariableAtom(provider, UnescapeLiteral(std::wstring_view(token).substr(1)));
  } else {
    // The operator lookup sees the token still escaped. Whatever it does not know becomes a string
    // literal, numbers included; their type comes later from the place they fill.
    atom = NewAtomForOperatorWord(token);
    if (!atom) atom = NewStringLiteralAtom(UnescapeLiteral(token));
  }
  *out = atom.Detach();
  return S_OK;
}

HRESULT CompileExpression(const wchar_t* text, int32_t requestedType, IStringDictionaryProvider* provider,
                          IExpression** out) {
  if (out == nullptr || !IsValueType(requestedType)) return E_INVALIDARG;
  const std::wstring_view source = text ? std::wstring_view(text) : std::wstring_view();
  // Checked before tokenizing, so an overlong text costs no further work.
  if (source.size() > kMaxExpressionChars) return E_UNEXPECTED;

  std::vector<std::wstring> tokens;
  HRESULT hr = TokenizeExpression(source, tokens);
  if (FAILED(hr)) return hr;
  AtomList atoms;
  hr = MakeAtoms(tokens, provider, atoms);
  if (FAILED(hr)) return hr;
  hr = CheckInfix(atoms);
  if (FAILED(hr)) return hr;
  AtomList list;
  hr = ToPostfix(atoms, list);
  if (FAILED(hr)) return hr;
  hr = TypeOperands(list, requestedType);
  if (FAILED(hr)) return hr;
  hr = Verify(list, requestedType);
  if (FAILED(hr)) return hr;

  // Created only after all checks, so a failure never hands out a partial expression.
  CQKPtr<CExpression> compiled = NewExpression(requestedType);
  for (const CQKPtr<IAtomy>& atom : list) compiled->PushBack(atom.Get());
  *out = compiled.Detach();
  return S_OK;
}
