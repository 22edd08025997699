/*
 * Describes and carries out the operators, and maps their written words to atoms. One table, read
 * through ShapeOf, gives each operator its precedence code, operand types and result type; the
 * getters, Compute and Reduce rely on it, so they agree. Compute reads the operands into typed
 * values and writes a bare result, which Reduce wraps in a new operand atom. Marks such as "("
 * carry only a kind and a code and are never computed.
 */
#include "tessory/expr/operatoratoms.h"

#include <limits>
#include <string>

#include "platform/win32/text.h"
#include "shared/pooled.h"
#include "tessory/expr/exprtypes.h"
#include "tessory/expr/operandatoms.h"
#include "tessory/expr/textbudget.h"

namespace {

using namespace expr;

// One operator's signature: `types` lists the operand types from left to right, and `count` says
// how many of them are in use.
struct OpShape {
  int32_t code;
  int32_t count;
  // Unused places are zero, which is also kString, so readers must stop at `count` and not look
  // for an end mark.
  int32_t types[kMaxOperands];
  int32_t result;
};

// The enum value is the row index, so the rows must stay in the order of ExprOp. Not, for example,
// has value 8 and finds row 8. A new operator needs its row at the matching place.
const OpShape& ShapeOf(ExprOp op) {
  static const OpShape kShapes[] = {
      {kCodeAdditive, 2, {kInt64, kInt64}, kInt64},                    // Add
      {kCodeAdditive, 2, {kInt64, kInt64}, kInt64},                    // Subtract
      {kCodeMultiplicative, 2, {kInt64, kInt64}, kInt64},              // Multiply
      {kCodeMultiplicative, 2, {kInt64, kInt64}, kInt64},              // Divide
      {kCodeMultiplicative, 2, {kInt64, kInt64}, kInt64},              // Remainder
      {kCodeCompare, 2, {kInt64, kInt64}, kBool},                      // Less
      {kCodeCompare, 2, {kInt64, kInt64}, kBool},                      // Greater
      {kCodeCompare, 2, {kInt64, kInt64}, kBool},                      // Equal
      {kCodeNot, 1, {kBool}, kBool},                                   // Not
      {kCodeAnd, 2, {kBool, kBool}, kBool},                            // And
      {kCodeOr, 2, {kBool, kBool}, kBool},                             // Or
      {kCodeConcat, 2, {kString, kString}, kString},                   // Concat
      {kCodeStrCompare, 2, {kString, kString}, kBool},                 // StrEqual
      {kCodeStrCompare, 2, {kString, kString}, kBool},                 // StrEqualNoCase
      {kCodeConditional, 3, {kBool, kString, kString}, kString},       // Conditional
  };
  return kShapes[static_cast<size_t>(op)];
}

// One operand's value, in the member of its type.
struct Value {
  // ReadOperand fills only the member that fits the operand's type; the others keep their
  // defaults.
  std::wstring text;
  int64_t number = 0;
  bool flag = false;
};

HRESULT ReadOperand(IAtomy* atom, int32_t type, Value& value) {
  if (atom == nullptr) return E_INVALIDARG;
  int32_t actual = -1;
  // The type is compared before GetValue because that call takes an untyped pointer: an int64 atom
  // must not write into a std::wstring.
  if (FAILED(atom->GetValueType(&actual)) || actual != type) return E_UNEXPECTED;
  switch (type) {
    case kString:
      return atom->GetValue(&value.text);
    case kInt64:
      return atom->GetValue(&value.number);
    default:
      return atom->GetValue(&value.flag);
  }
}

// Two's-complement arithmetic through unsigned values: wraps, never overflows.
int64_t Wrap(uint64_t v) { return static_cast<int64_t>(v); }

// Add, Subtract and Multiply work on the unsigned copies, so the largest int64 plus 1 gives the
// least one. Divide and Remainder need the signed values: -7 and 2 give -3 and -1, as C++
// truncates toward zero.
HRESULT Arithmetic(ExprOp op, int64_t a, int64_t b, int64_t* out) {
  const uint64_t ua = static_cast<uint64_t>(a);
  const uint64_t ub = static_cast<uint64_t>(b);
  switch (op) {
    case ExprOp::Add:
      *out = Wrap(ua + ub);
      return S_OK;
    case ExprOp::Subtract:
      *out = Wrap(ua - ub);
      return S_OK;
    case ExprOp::Multiply:
      *out = Wrap(ua * ub);
      return S_OK;
    default:
      break;
  }
  if (b == 0) return E_UNEXPECTED;
  // The least int64 divided by -1 would be 2^63, which does not fit, and C++ leaves both / and %
  // undefined for it. The wrapped results are used instead: the least value itself, and remainder
  // 0.
  const bool leastByMinusOne = a == std::numeric_limits<int64_t>::min() && b == -1;
  if (op == ExprOp::Divide) {
    *out = leastByMinusOne ? a : a / b;
  } else {
    *out = leastByMinusOne ? 0 : a % b;
  }
  return S_OK;
}

}  // namespace

HRESULT COperatorAtom::GetKind(int32_t* out) { return PutOut(out, kOperator); }
HRESULT COperatorAtom::GetOperatorCode(int32_t* out) { return PutOut(out, ShapeOf(m_op).code); }
HRESULT COperatorAtom::GetOperandCount(int32_t* out) { return PutOut(out, ShapeOf(m_op).count); }
HRESULT COperatorAtom::GetResultType(int32_t* out) { return PutOut(out, ShapeOf(m_op).result); }

HRESULT COperatorAtom::GetOperandTypes(int32_t* types) {
  if (types == nullptr) return E_INVALIDARG;
  const OpShape& shape = ShapeOf(m_op);
  // Writes `count` entries only; the rest of the caller's array keeps its contents.
  for (int32_t i = 0; i < shape.count; ++i) types[i] = shape.types[i];
  return S_OK;
}

HRESULT COperatorAtom::Compute(IAtomy** operands, void* out) {
  if (operands == nullptr || out == nullptr) return E_INVALIDARG;
  const OpShape& shape = ShapeOf(m_op);
  // Operands land in local values first, so a failed read returns before anything is written to
  // `out`.
  Value v[kMaxOperands];
  // Every operand is read before the operator is looked at, so And with a false left side still
  // fails when its right side cannot be read.
  for (int32_t i = 0; i < shape.count; ++i) {
    const HRESULT hr = ReadOperand(operands[i], shape.types[i], v[i]);
    if (FAILED(hr)) return hr;
  }
  // Used only in the cases whose result type is kBool; the other cases cast `out` to their own
  // type.
  bool* flag = static_cast<bool*>(out);
  switch (m_op) {
    case ExprOp::Add:
    case ExprOp::Subtract:
    case ExprOp::Multiply:
    case ExprOp::Divide:
    case ExprOp::Remainder:
      return Arithmetic(m_op, v[0].number, v[1].number, static_cast<int64_t*>(out));
    case ExprOp::Less:
      *flag = v[0].number < v[1].number;
      return S_OK;
    case ExprOp::Greater:
      *flag = v[0].number > v[1].number;
      return S_OK;
    case ExprOp::Equal:
      *flag = v[0].number == v[1].number;
      return S_OK;
    case ExprOp::Not:
      *flag = !v[0].flag;
      return S_OK;
    case ExprOp::And:
      *flag = v[0].flag && v[1].flag;
      return S_OK;
    case ExprOp::Or:
      *flag = v[0].flag || v[1].flag;
      return S_OK;
    case ExprOp::Concat: {
      // The joined text is charged in addition to what PutText charged for reading the parts: "ab"
      // and "cde" as literals cost 2 and 3, then 5 more here.
      if (!ChargeText(v[0].text.size() + v[1].text.size())) return E_UNEXPECTED;
      std::wstring& text = *static_cast<std::wstring*>(out);
      text = std::move(v[0].text);
      text += v[1].text;
      return S_OK;
    }
    case ExprOp::StrEqual:
      *flag = v[0].text == v[1].text;
      return S_OK;
    case ExprOp::StrEqualNoCase:
      *flag = platform::EqualsFoldAZ(v[0].text, v[1].text);
      return S_OK;
    // Both texts have been read by now, so a failing read in the branch not taken fails the whole
    // operator.
    case ExprOp::Conditional:
      *static_cast<std::wstring*>(out) = std::move(v[0].flag ? v[1].text : v[2].text);
      return S_OK;
  }
  return E_UNEXPECTED;
}

HRESULT COperatorAtom::Reduce(IAtomy** operands, IAtomy** result) {
  if (result == nullptr) return E_INVALIDARG;
  HRESULT hr = S_OK;
  CQKPtr<IAtomy> atom;
  // The local variable must have the operator's result type, since Compute writes through an
  // untyped pointer.
  switch (ShapeOf(m_op).result) {
    case kString: {
      std::wstring text;
      hr = Compute(operands, &text);
      if (SUCCEEDED(hr)) atom = NewStringLiteralAtom(std::move(text));
      break;
    }
    case kInt64: {
      int64_t number = 0;
      hr = Compute(operands, &number);
      if (SUCCEEDED(hr)) atom = NewInt64ValueAtom(number);
      break;
    }
    default: {
      bool flag = false;
      hr = Compute(operands, &flag);
      if (SUCCEEDED(hr)) atom = NewBoolValueAtom(flag);
      break;
    }
  }
  // `*result` is set only on success, and Detach then passes the atom's one reference to the
  // caller.
  if (FAILED(hr)) return hr;
  *result = atom.Detach();
  return S_OK;
}

HRESULT CMarkAtom::GetKind(int32_t* out) { return PutOut(out, m_kind); }
HRESULT CMarkAtom::GetOperatorCode(int32_t* out) { return PutOut(out, m_code); }

CQKPtr<IAtomy> NewOperatorAtom(ExprOp op) { return CreatePooled<COperatorAtom>(op); }

// Searches the operator words first, then the marks. Conditional has no word in the table, as its
// text form is the two marks "?" and ":"; its atom comes from NewOperatorAtom.
CQKPtr<IAtomy> NewAtomForOperatorWord(std::wstring_view word) {
  struct Word {
    const wchar_t* text;
    ExprOp op;
  };
  static const Word kWords[] = {
      {L"+", ExprOp::Add},
      {L"-", ExprOp::Subtract},
      {L"*", ExprOp::Multiply},
      {L"/", ExprOp::Divide},
      {L"%", ExprOp::Remainder},
      {L"<", ExprOp::Less},
      {L"[less]", ExprOp::Less},
      {L">", ExprOp::Greater},
      {L"[greater]", ExprOp::Greater},
      {L"=", ExprOp::Equal},
      {L"[equal]", ExprOp::Equal},
      {L"!", ExprOp::Not},
      {L"[not]", ExprOp::Not},
      {L"&", ExprOp::And},
      {L"[and]", ExprOp::And},
      {L"|", ExprOp::Or},
      {L"[or]", ExprOp::Or},
      {L"[cat]", ExprOp::Concat},
      {L"[strcmp]", ExprOp::StrEqual},
      {L"[strcmpi]", ExprOp::StrEqualNoCase},
      {L"[stricmp]", ExprOp::StrEqualNoCase},
  };
  for (const Word& w : kWords) {
    // Whole words are compared, so "[GREATER]" matches while "&&" does not match "&".
    if (platform::EqualsFoldAZ(word, w.text)) return NewOperatorAtom(w.op);
  }
  struct Mark {
    const wchar_t* text;
    int32_t kind;
    int32_t code;
  };
  static const Mark kMarks[] = {
      {L"(", kOpenBracket, kCodeOpen},
      {L")", kCloseBracket, kCodeClose},
      {L"?", kQuestion, kCodeQuestion},
      {L":", kColon, kCodeColon},
  };
  for (const Mark& m : kMarks) {
    // The marks contain no letters, so a plain comparison is enough.
    if (word == m.text) return CreatePooled<CMarkAtom>(m.kind, m.code);
  }
  return nullptr;
}
