#include "tessory/expr/tokenizer.h"

#include "platform/win32/text.h"

namespace expr {

namespace {

// End (one past) of the token that begins at `start`; 0 when it has none.
// Backslash runs are counted only from the token's first character on: a
// character is escaped when the run right before it has odd length.
size_t TokenEnd(std::wstring_view text, size_t start) {
  const wchar_t c = text[start];
  if (c == L'[') {
    size_t run = 0;
    for (size_t i = start + 1; i < text.size(); ++i) {
      if (text[i] == L']' && run % 2 == 0) return i + 1;
      run = text[i] == L'\\' ? run + 1 : 0;
    }
    return 0;
  }
  if (IsOperatorChar(c)) {
    size_t end = start + 1;
    if (c == L')') {
      while (end < text.size() && platform::IsSpace(text[end])) ++end;
    }
    return end;
  }
  size_t run = c == L'\\' ? 1 : 0;
  bool blank = platform::IsSpace(c);
  for (size_t i = start + 1; i < text.size(); ++i) {
    if (IsOperatorChar(text[i]) && run % 2 == 0) {
      // A bracket after nothing but whitespace is taken into the token.
      return (text[i] == L'(' && blank) ? i + 1 : i;
    }
    run = text[i] == L'\\' ? run + 1 : 0;
    blank = blank && platform::IsSpace(text[i]);
  }
  return text.size();
}

}  // namespace

bool IsOperatorChar(wchar_t c) {
  switch (c) {
    case L'+': case L'-': case L'*': case L'/': case L'%': case L'&': case L'|': case L'!':
    case L'<': case L'>': case L'=': case L'(': case L')': case L'?': case L':': case L'[':
      return true;
    default:
      return false;
  }
}

HRESULT TokenizeExpression(std::wstring_view text, std::vector<std::wstring>& tokens) {
  tokens.clear();
  if (text.empty()) {
    tokens.emplace_back();
    return S_OK;
  }
  for (size_t start = 0; start < text.size();) {
    const size_t end = TokenEnd(text, start);
    if (end == 0) {
      tokens.clear();
      return E_UNEXPECTED;
    }
    tokens.push_back(NormalizeToken(text.substr(start, end - start)));
    start = end;
  }
  return S_OK;
}

std::wstring NormalizeToken(std::wstring_view token) {
  const std::wstring_view t = platform::Trim(token);
  if (t.size() >= 2 && t.front() == L'"' && t.back() == L'"') return std::wstring(t.substr(1, t.size() - 2));
  if (t.size() >= 2 && t.front() == L'[' && t.back() == L']') return std::wstring(t);
  if (!token.empty() && token.front() == L')') return L")";
  if (!token.empty() && token.back() == L'(') return L"(";
  return std::wstring(token);
}

std::wstring UnescapeLiteral(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\\') {
      if (i + 1 < text.size()) out += text[++i];
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace expr
