/*
 * Checks an address from its fixed prefix to its last character; the output is written only after
 * the last check, so a refusal leaves it untouched.
 */
#include "platform/wmp/loopbackurl.h"

#include <cstring>

namespace platform {
namespace wmp {

namespace {

constexpr std::wstring_view kPrefix = L"http://127.0.0.1:";

bool IsPathChar(wchar_t c) {
  if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9')) return true;
  // Zero is ruled out because strchr would match its own terminator, and the 0x80 limit comes
  // before the narrowing: U+012F would otherwise pass as '/'.
  return c != 0 && c < 0x80 && std::strchr("-._~!$&'()*+,;=:@/?%", static_cast<char>(c)) != nullptr;
}

}  // namespace

bool ParseLoopbackUrl(std::wstring_view url, std::string* ascii) {
  if (url.size() > kMaxUrlLength || url.substr(0, kPrefix.size()) != kPrefix) return false;
  size_t i = kPrefix.size();
  unsigned long port = 0;
  const size_t digitsAt = i;
  // Five digits at most: 655350 gives port 65535, then its sixth digit fails the '/' test below.
  while (i < url.size() && url[i] >= L'0' && url[i] <= L'9' && i - digitsAt < 5) {
    port = port * 10 + static_cast<unsigned long>(url[i] - L'0');
    ++i;
  }
  if (i == digitsAt || port == 0 || port > 65535) return false;
  if (i < url.size()) {
    if (url[i] != L'/') return false;
    for (size_t j = i; j < url.size(); ++j) {
      if (!IsPathChar(url[j])) return false;
    }
  }
  if (ascii) {
    ascii->clear();
    ascii->reserve(url.size());
    for (wchar_t c : url) ascii->push_back(static_cast<char>(c));
  }
  return true;
}

}  // namespace wmp
}  // namespace platform
