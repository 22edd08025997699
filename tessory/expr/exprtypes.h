// Value types, atom kinds, precedence codes and the bounds of the expression
// language.
#pragma once

#include <cstddef>
#include <cstdint>

namespace expr {

// Value types.
constexpr int32_t kString = 0;
constexpr int32_t kInt64 = 1;
constexpr int32_t kBool = 2;

inline bool IsValueType(int32_t t) { return t == kString || t == kInt64 || t == kBool; }

// Atom kinds.
constexpr int32_t kOperand = 0;
constexpr int32_t kOperator = 1;
constexpr int32_t kOpenBracket = 2;
constexpr int32_t kCloseBracket = 3;
constexpr int32_t kQuestion = 4;
constexpr int32_t kColon = 5;

// Precedence codes: the higher, the tighter the binding.
constexpr int32_t kCodeOpen = 0x0101;
constexpr int32_t kCodeClose = 0x0102;
constexpr int32_t kCodeQuestion = 0x0201;
constexpr int32_t kCodeColon = 0x0202;
constexpr int32_t kCodeConditional = 0x0501;
constexpr int32_t kCodeOr = 0x0901;
constexpr int32_t kCodeAnd = 0x0902;
constexpr int32_t kCodeNot = 0x0903;
constexpr int32_t kCodeCompare = 0x0A01;
constexpr int32_t kCodeStrCompare = 0x0A02;
constexpr int32_t kCodeAdditive = 0x0B01;
constexpr int32_t kCodeMultiplicative = 0x0B02;
constexpr int32_t kCodeConcat = 0x0C01;

// The most operands an operator takes.
constexpr int32_t kMaxOperands = 3;

// Bounds on what a text may ask for. Expressions come from files.
// Longest expression text, in characters.
constexpr size_t kMaxExpressionChars = 16384;
// Deepest nesting of "(" and "?" in one expression.
constexpr size_t kMaxNesting = 256;

}  // namespace expr
