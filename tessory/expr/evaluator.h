// Evaluating a compiled expression, one function per result type. Variables
// read the dictionary their provider holds at the time; the expression is
// not changed, so it can be evaluated again and again.
#pragma once

#include <cstdint>
#include <string>

#include "shared/iexpression.h"

// S_OK and the result, or a failure code with the output left as it was:
// E_UNEXPECTED for an expression of another result type, one that does not
// reduce to one value, or a value that cannot be read (a conversion of an
// unreadable text, a zero divisor, text past the text budget); a provider's
// failure as it is.
HRESULT EvaluateAsString(IExpression* expression, std::wstring* out);
HRESULT EvaluateAsInt64(IExpression* expression, int64_t* out);
HRESULT EvaluateAsBool(IExpression* expression, bool* out);
