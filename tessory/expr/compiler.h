// CompileExpression: an expression text to a type-checked list of atoms in
// postfix order.
#pragma once

#include <string>

#include "shared/iexpression.h"

// The atom a normalized token stands for: a variable ("$name"), an operator
// word or mark, or a string literal. E_UNEXPECTED for a token that begins
// with "#" or "@".
HRESULT CreateAtomForToken(const std::wstring& token, IStringDictionaryProvider* provider, IAtomy** out);

// Compiles `text` (null is the empty text) for `requestedType` (0 string,
// 1 int64, 2 bool); every variable reads through `provider`. S_OK and the
// compiled expression with its single reference, or a failure code and
// nothing: E_UNEXPECTED for a text that is malformed, mistyped, longer than
// expr::kMaxExpressionChars or nested deeper than expr::kMaxNesting; E_FAIL
// for a ")" or ":" that finds no open partner at all; E_INVALIDARG for an
// unknown type or a null `out`.
HRESULT CompileExpression(const wchar_t* text, int32_t requestedType, IStringDictionaryProvider* provider,
                          IExpression** out);
