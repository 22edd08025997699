/*
 * Holds the character rules that the reader and the writer must agree on. DecodeDocument picks the
 * encoding from the leading bytes, DecodePiece folds white space and resolves references, and
 * JoinSurrogates repairs pairs that arrived as separate references. AppendEscapedText is the
 * counterpart of DecodePiece: a change to how one treats blanks needs a matching change in the
 * other.
 */
#include "tessory/xmltext.h"

#include <string>

#include "platform/win32/text.h"

namespace xmltext {

std::wstring DecodeDocument(const uint8_t* data, uint32_t size) {
  if (data == nullptr || size == 0) return std::wstring();
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) return platform::Utf16LEToWide(data + 2, size - 2);
  if (size >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
    // The mask drops an odd last byte: 7 bytes leave 5 after the mark, of which 4 are swapped and
    // decoded.
    std::string swapped(reinterpret_cast<const char*>(data + 2), (size - 2) & ~1u);
    for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    return platform::Utf16LEToWide(swapped.data(), swapped.size());
  }
  const char* bytes = reinterpret_cast<const char*>(data);
  if (size > 2 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
    return platform::Utf8ToWide(std::string_view(bytes + 3, size - 3));
  return platform::Utf8ToWide(std::string_view(bytes, size));
}

bool IsNameChar(wchar_t c) { return platform::IsAlnum(c) || c == L':' || c == L'_'; }

namespace {

struct NamedReference {
  // Since the ';' is part of the match, "&amp" without it stays ordinary text.
  std::wstring_view name;  // with its ';'
  wchar_t value;
};
constexpr NamedReference kNamed[] = {
    {L"amp;", L'&'}, {L"lt;", L'<'}, {L"gt;", L'>'}, {L"quot;", L'"'}, {L"apos;", L'\''}, {L"nbsp;", L' '},
};

bool StartsWithFolded(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && platform::EqualsFoldAZ(text.substr(0, prefix.size()), prefix);
}

}  // namespace

// A raw run is only noted when met and written as one blank before the next character or at the
// end, so "  a \n b " gives "a b ". On failure `out` keeps what was already appended.
bool DecodePiece(std::wstring_view piece, std::wstring& out) {
  const size_t n = piece.size();
  bool produced = false;  // a character has been produced: raw white space is no longer leading
  bool pendingSpace = false;
  size_t i = 0;
  while (i < n) {
    const wchar_t c = piece[i];
    if (platform::IsSpace(c)) {
      if (produced) pendingSpace = true;
      ++i;
      continue;
    }
    if (pendingSpace) {
      out.push_back(L' ');
      pendingSpace = false;
    }
    produced = true;
    if (c != L'&') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= n) return false;  // '&' ends the piece
    const std::wstring_view rest = piece.substr(i + 1);
    bool named = false;
    for (const NamedReference& r : kNamed) {
      if (StartsWithFolded(rest, r.name)) {
        out.push_back(r.value);
        i += 1 + r.name.size();
        named = true;
        break;
      }
    }
    if (named) continue;
    if (rest[0] == L'#') {
      if (rest.size() < 2 || !platform::IsDigit(rest[1])) return false;
      uint32_t value = 0;
      for (size_t k = 1; k < rest.size() && platform::IsDigit(rest[k]); ++k)
        value = value * 10u + static_cast<uint32_t>(rest[k] - L'0');  // wraps like a 32-bit read
      // Only the low 16 bits count: 65601 is 65536 + 65 and gives 'A'.
      out.push_back(static_cast<wchar_t>(value & 0xFFFFu));
      const size_t semi = rest.find(L';');
      // Everything up to the next ';' is skipped along with the digits, so "&#65x;b" gives "Ab";
      // without a ';' the rest of the piece is dropped.
      i = semi == std::wstring_view::npos ? n : i + 1 + semi + 1;
      continue;
    }
    out.push_back(L'&');  // not a reference: kept, what follows is ordinary text
    ++i;
  }
  if (pendingSpace) out.push_back(L' ');
  return true;
}

std::wstring JoinSurrogates(std::wstring text) {
  for (wchar_t c : text) {
    // The round trip through UTF-16 merges the pair: "&#55357;&#56832;" arrives as D83D and DE00
    // and becomes the single character U+1F600 where wchar_t is wide enough.
    if (c >= 0xD800 && c <= 0xDFFF) return platform::Utf16ToWide(platform::WideToUtf16(text));
  }
  return text;
}

namespace {

bool AppendNamedEscape(std::wstring& out, wchar_t c) {
  switch (c) {
    case L'"': out += L"&quot;"; return true;
    case L'&': out += L"&amp;"; return true;
    case L'\'': out += L"&apos;"; return true;
    case L'<': out += L"&lt;"; return true;
    case L'>': out += L"&gt;"; return true;
    default: return false;
  }
}

}  // namespace

// White space is left raw here, so this suits names and keys rather than values.
void AppendEscaped(std::wstring& out, std::wstring_view text) {
  for (wchar_t c : text) {
    if (!AppendNamedEscape(out, c)) out.push_back(c);
  }
}

void AppendEscapedText(std::wstring& out, std::wstring_view text) {
  // The flag is true where the reader would lose a raw blank. A numeric reference clears it,
  // because the reader counts its character as produced: "a", three blanks and "b" are written as
  // "a &#32; b".
  bool lastRawSpace = true;  // at the start a raw blank would be dropped
  for (wchar_t c : text) {
    if (platform::IsSpace(c)) {
      // The reader keeps a raw blank only where it is a run of one that
      // follows something it produced.
      if (c == L' ' && !lastRawSpace) {
        out.push_back(c);
        lastRawSpace = true;
      } else {
        out += L"&#";
        out += std::to_wstring(static_cast<unsigned>(c));
        out.push_back(L';');
        lastRawSpace = false;
      }
      continue;
    }
    lastRawSpace = false;
    if (!AppendNamedEscape(out, c)) out.push_back(c);
  }
}

uint32_t AttributeBucket(std::wstring_view loweredName) {
  uint32_t h = 0;
  // For "id", 105 * 33 + 100 = 3565, which is bucket 12. Longer names wrap at 32 bits.
  for (char16_t u : platform::WideToUtf16(loweredName)) h = h * 33u + u;
  return h % kAttributeBuckets;
}

}  // namespace xmltext
