/*
 * Allocates, measures and frees strings whose malloc block starts with a byte count. Callers hold
 * a pointer just past that count, so the length and free functions step back one Prefix.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// The prefix keeps the characters aligned: sizeof(OLECHAR) is 4 here.
using Prefix = uint32_t;
static_assert(sizeof(Prefix) % alignof(OLECHAR) == 0, "characters stay aligned after the prefix");

// The largest length whose whole block size still fits in 32 bits: 1073741821 with 4-byte
// characters.
constexpr UINT kMaxLength = static_cast<UINT>((0xFFFFFFFFu - sizeof(Prefix)) / sizeof(OLECHAR) - 1);

Prefix* PrefixOf(BSTR text) { return reinterpret_cast<Prefix*>(text) - 1; }

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kMaxLength) return nullptr;
  const size_t chars = static_cast<size_t>(length) + 1;
  void* block = std::malloc(sizeof(Prefix) + chars * sizeof(OLECHAR));
  if (block == nullptr) return nullptr;
  // The count leaves out the terminator: three 4-byte characters store 12 in a 20-byte block.
  auto* prefix = static_cast<Prefix*>(block);
  *prefix = static_cast<Prefix>(length * sizeof(OLECHAR));
  BSTR out = reinterpret_cast<BSTR>(prefix + 1);
  if (text != nullptr) {
    std::memcpy(out, text, static_cast<size_t>(length) * sizeof(OLECHAR));
  } else {
    std::memset(out, 0, static_cast<size_t>(length) * sizeof(OLECHAR));
  }
  out[length] = L'\0';
  return out;
}

BSTR SysAllocString(const OLECHAR* text) {
  const size_t length = text ? std::wcslen(text) : 0;
  // Checked before the cast to UINT, which could cut a huge length down to a small one.
  if (length > kMaxLength) return nullptr;
  return SysAllocStringLen(text ? text : L"", static_cast<UINT>(length));
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(PrefixOf(text));
}

UINT SysStringByteLen(BSTR text) { return text ? *PrefixOf(text) : 0; }

UINT SysStringLen(BSTR text) { return text ? *PrefixOf(text) / static_cast<UINT>(sizeof(OLECHAR)) : 0; }
