// Operator atoms (arithmetic, comparisons, logic, text operators and the
// conditional) and the bracket and conditional marks of the infix text.
#pragma once

#include <string_view>

#include "shared/iexpression.h"
#include "shared/qkptr.h"
#include "tessory/expr/atombase.h"

enum class ExprOp {
  Add,
  Subtract,
  Multiply,
  Divide,
  Remainder,
  Less,
  Greater,
  Equal,
  Not,
  And,
  Or,
  Concat,
  StrEqual,
  StrEqualNoCase,
  Conditional,
};

class COperatorAtom : public CAtomyBase {
 public:
  explicit COperatorAtom(ExprOp op) : m_op(op) {}

  HRESULT GetKind(int32_t* out) override;
  HRESULT GetOperatorCode(int32_t* out) override;
  HRESULT GetOperandCount(int32_t* out) override;
  HRESULT GetOperandTypes(int32_t* types) override;
  HRESULT GetResultType(int32_t* out) override;
  // Compute, then a new operand atom holding the result.
  HRESULT Reduce(IAtomy** operands, IAtomy** result) override;
  // Reads every operand (leftmost first, no short cut) and writes the bare
  // result, in the form of the result type, to `out`. Each operand must have
  // the type of its place, else E_UNEXPECTED. A zero divisor fails with
  // E_UNEXPECTED; arithmetic wraps in two's complement.
  virtual HRESULT Compute(IAtomy** operands, void* out);

  ExprOp Op() const { return m_op; }

 private:
  ExprOp m_op;
};

// "(", ")", "?" and ":": a kind and a precedence code, nothing else.
class CMarkAtom : public CAtomyBase {
 public:
  CMarkAtom(int32_t kind, int32_t code) : m_kind(kind), m_code(code) {}

  HRESULT GetKind(int32_t* out) override;
  HRESULT GetOperatorCode(int32_t* out) override;

 private:
  int32_t m_kind;
  int32_t m_code;
};

CQKPtr<IAtomy> NewOperatorAtom(ExprOp op);
// The atom an operator word or mark stands for ("+", "[cat]", "(", ...),
// compared folding A-Z; null when `word` is none.
CQKPtr<IAtomy> NewAtomForOperatorWord(std::wstring_view word);
