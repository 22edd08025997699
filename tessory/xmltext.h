// Character-level rules of the XML element's parser and writer: decoding a
// document's bytes, decoding a piece of text with its character references,
// escaping for output, and the attribute hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace xmltext {

// The largest document read from a file or from memory, in bytes.
constexpr uint32_t kMaxDocumentBytes = 4194304;
// The deepest nesting of elements read or written (the root is level 1).
constexpr size_t kMaxNesting = 512;

// A document's bytes as text: UTF-16LE after FF FE, UTF-16BE after FE FF,
// otherwise UTF-8 (a leading EF BB BF dropped). Surrogate pairs are joined,
// lone surrogates kept.
std::wstring DecodeDocument(const uint8_t* data, uint32_t size);

// White space between tokens: tab, line feed, carriage return, space.
constexpr bool IsTokenSpace(wchar_t c) { return c == L'\t' || c == L'\n' || c == L'\r' || c == L' '; }
// A character of an element or attribute name: ASCII letter or digit, ':', '_'.
bool IsNameChar(wchar_t c);

// Decodes one text piece (element text up to '<', or an attribute value)
// and appends it to `out`: raw white space at the start is dropped and every
// later raw run becomes one space; "&amp;" "&lt;" "&gt;" "&quot;" "&apos;"
// "&nbsp;" (any case) and "&#<decimal>;" (modulo 65536) are replaced, and the
// characters they give are never dropped or folded; any other '&' stays.
// Returns false when the piece was not decoded to its end ('&' last, or "&#"
// without a digit).
bool DecodePiece(std::wstring_view piece, std::wstring& out);

// Joins surrogate pairs that character references produced one unit at a time.
std::wstring JoinSurrogates(std::wstring text);

// Escapes '"' '&' '\'' '<' '>' as named references.
void AppendEscaped(std::wstring& out, std::wstring_view text);
// The same, and writes as "&#n;" every white-space character the reader would
// drop or fold: all but a plain space that follows a character written
// otherwise than as a raw blank.
void AppendEscapedText(std::wstring& out, std::wstring_view text);

// Bucket of an attribute in the parser's 17-bucket table: h = h * 33 + u over
// the UTF-16 units of the lower-cased name, modulo 17.
constexpr uint32_t kAttributeBuckets = 17;
uint32_t AttributeBucket(std::wstring_view loweredName);

}  // namespace xmltext
