#include "platform/win32/text.h"

#include <cstdint>

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

template <class Put>
void EncodeUtf16(std::wstring_view text, Put put) {
  for (wchar_t wc : text) {
    uint32_t c = static_cast<uint32_t>(wc);
    if (c > 0x10FFFF) c = kReplacement;
    if (c >= 0x10000) {
      c -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (c >> 10)));
      put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      put(static_cast<char16_t>(c));
    }
  }
}

template <class Get>
std::wstring DecodeUtf16(size_t count, Get get) {
  std::wstring out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t u = get(i);
    if (IsHighSurrogate(u) && i + 1 < count && IsLowSurrogate(get(i + 1))) {
      const uint32_t lo = get(i + 1);
      out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00)));
      ++i;
    } else {
      out.push_back(static_cast<wchar_t>(u));  // BMP character or lone surrogate, kept as is
    }
  }
  return out;
}

}  // namespace

std::u16string WideToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  EncodeUtf16(text, [&](char16_t u) { out.push_back(u); });
  return out;
}

std::wstring Utf16ToWide(std::u16string_view units) {
  return DecodeUtf16(units.size(), [&](size_t i) { return static_cast<uint32_t>(units[i]); });
}

size_t Utf16Length(std::wstring_view text) {
  size_t n = 0;
  EncodeUtf16(text, [&](char16_t) { ++n; });
  return n;
}

std::string WideToUtf16LE(std::wstring_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  EncodeUtf16(text, [&](char16_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  });
  return out;
}

std::wstring Utf16LEToWide(const void* bytes, size_t byteCount) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  return DecodeUtf16(byteCount / 2, [&](size_t i) {
    return static_cast<uint32_t>(b[2 * i]) | (static_cast<uint32_t>(b[2 * i + 1]) << 8);
  });
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    uint32_t c = static_cast<uint32_t>(wc);
    if (c > 0x10FFFF) c = kReplacement;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

Utf8Char ReadUtf8Char(std::string_view bytes) {
  if (bytes.empty()) return Utf8Char{kReplacement, 0, false};
  const uint8_t b0 = static_cast<uint8_t>(bytes[0]);
  if (b0 < 0x80) return Utf8Char{b0, 1, true};
  size_t len = 0;
  uint32_t c = 0;
  uint32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  }
  const Utf8Char bad{kReplacement, 1, false};
  if (len == 0 || bytes.size() < len) return bad;
  for (size_t k = 1; k < len; ++k) {
    const uint8_t b = static_cast<uint8_t>(bytes[k]);
    if ((b & 0xC0) != 0x80) return bad;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF) return bad;
  if (c >= 0xD800 && c <= 0xDFFF) return Utf8Char{kReplacement, 3, false};
  return Utf8Char{c, len, true};
}

std::wstring Utf8ToWide(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Char c = ReadUtf8Char(bytes);
    out.push_back(static_cast<wchar_t>(c.value));  // U+FFFD when not ok
    bytes.remove_prefix(c.size);
  }
  return out;
}

int CompareFoldAZ(std::wstring_view a, std::wstring_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const uint32_t ca = static_cast<uint32_t>(FoldAZ(a[i]));
    const uint32_t cb = static_cast<uint32_t>(FoldAZ(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EqualsFoldAZ(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && CompareFoldAZ(a, b) == 0;
}

bool EqualsFoldAZ(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAZ(a[i]) != FoldAZ(b[i])) return false;
  return true;
}

std::wstring_view Trim(std::wstring_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsSpace(text[b])) ++b;
  while (e > b && IsSpace(text[e - 1])) --e;
  return text.substr(b, e - b);
}

}  // namespace platform
