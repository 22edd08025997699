// The display's keys as virtual-key codes and characters: any key symbols
// and looked-up bytes give a known code or none and a valid character.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/ui/x11/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  uint64_t plain = 0, typed = 0;
  std::memcpy(&plain, data, 8);
  std::memcpy(&typed, data + 8, 8);
  const char* text = reinterpret_cast<const char*>(data + 16);
  const auto k = platform::ui::x11::FromKeysyms(static_cast<unsigned long>(plain), static_cast<unsigned long>(typed),
                                                text, size - 16);
  if (k.vk > 0xFE) std::abort();
  if (k.ch < 0 || k.ch > 0x10FFFF || (k.ch >= 0xD800 && k.ch <= 0xDFFF)) std::abort();
  return 0;
}
