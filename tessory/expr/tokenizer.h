// Cutting an expression text into tokens, normalizing them, and removing the
// escaping backslashes of a literal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/types.h"

namespace expr {

// One of the sixteen characters of "+-*/%&|!<>=()?:[".
bool IsOperatorChar(wchar_t c);

// Cuts `text` into normalized tokens, left to right; an empty text gives one
// empty token. E_UNEXPECTED when a "[" has no unescaped "]" after it.
HRESULT TokenizeExpression(std::wstring_view text, std::vector<std::wstring>& tokens);

// A quoted token loses its quotes (and the whitespace around them), a
// bracketed word is trimmed, a token that begins with ")" or ends with "("
// becomes that bracket; any other token stays as cut.
std::wstring NormalizeToken(std::wstring_view token);

// Drops each escaping backslash and keeps the character after it as it is;
// a backslash at the very end is dropped.
std::wstring UnescapeLiteral(std::wstring_view text);

}  // namespace expr
