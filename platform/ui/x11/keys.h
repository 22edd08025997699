// Keys of the display as this library's virtual-key codes and characters.
#pragma once

#include <cstddef>

#include "platform/ui/uitypes.h"

namespace platform {
namespace ui {
namespace x11 {

struct KeyInput {
  UINT vk = 0;       // 0: a key this library has no code for (it may still type)
  wchar_t ch = 0;    // the character it types (WM_CHAR), 0 for none
};

// From the key's symbol without modifiers (the key), its symbol with them
// (what it types) and the bytes XLookupString gave (control characters).
KeyInput FromKeysyms(unsigned long plain, unsigned long typed, const char* text, size_t length);

// The display's key event, an XKeyEvent* (XLock held: it may read the
// keyboard map).
KeyInput Translate(void* keyEvent);

}  // namespace x11
}  // namespace ui
}  // namespace platform
