/*
 * Turns an X key event into a virtual-key code and the character it types, either of which may be
 * 0 for none. Translate asks Xlib for the key's symbols and text, and FromKeysyms works on those
 * values alone, so it runs without a display. The code comes from the key without modifiers, the
 * character from the key with them: Shift+1 on a US layout gives '1' and '!'.
 */
#include "platform/ui/x11/keys.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace platform {
namespace ui {
namespace x11 {
namespace {

// VK_END, VK_HOME, VK_LEFT, VK_UP, VK_RIGHT, VK_DOWN, VK_MENU.
constexpr UINT kEnd = 0x23, kHome = 0x24, kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28, kAlt = 0x12;

struct KeyName {
  unsigned long keysym;
  UINT vk;
};

constexpr KeyName kKeys[] = {
    {XK_BackSpace, VK_BACK},   {XK_Tab, VK_TAB},         {XK_ISO_Left_Tab, VK_TAB}, {XK_Return, VK_RETURN},
    {XK_KP_Enter, VK_RETURN},  {XK_Escape, VK_ESCAPE},   {XK_space, VK_SPACE},      {XK_Prior, VK_PRIOR},
    {XK_Next, VK_NEXT},        {XK_End, kEnd},         {XK_Home, kHome},        {XK_Left, kLeft},
    {XK_Up, kUp},            {XK_Right, kRight},     {XK_Down, kDown},        {XK_Insert, VK_INSERT},
    {XK_Delete, VK_DELETE},    {XK_Shift_L, VK_SHIFT},   {XK_Shift_R, VK_SHIFT},    {XK_Control_L, VK_CONTROL},
    {XK_Control_R, VK_CONTROL}, {XK_Alt_L, kAlt},     {XK_Alt_R, kAlt},
};

// Both letter cases give the capital's code, and 0 means no code.
UINT VirtualKey(unsigned long k) {
  if (k >= XK_a && k <= XK_z) return static_cast<UINT>('A' + (k - XK_a));
  if (k >= XK_A && k <= XK_Z) return static_cast<UINT>(k);
  if (k >= XK_0 && k <= XK_9) return static_cast<UINT>(k);
  if (k >= XK_F1 && k <= XK_F12) return static_cast<UINT>(VK_F1 + (k - XK_F1));
  for (const KeyName& n : kKeys)
    if (n.keysym == k) return n.vk;
  return 0;
}

// The character a key symbol types: Latin-1 symbols are their code points,
// symbols of the form 0x01xxxxxx are Unicode code points.
wchar_t CharOf(unsigned long k) {
  if ((k >= 0x20 && k <= 0x7E) || (k >= 0xA0 && k <= 0xFF)) return static_cast<wchar_t>(k);
  if ((k & 0xFF000000ul) == 0x01000000ul) {
    const unsigned long cp = k & 0x00FFFFFFul;
    // Surrogates and values past 0x10FFFF are not characters and give 0; 0x010020AC passes as
    // 0x20AC.
    if (cp >= 0x20 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) return static_cast<wchar_t>(cp);
  }
  switch (k) {
    case XK_BackSpace: return L'\b';
    case XK_Tab: case XK_ISO_Left_Tab: return L'\t';
    case XK_Return: case XK_KP_Enter: return L'\r';
    case XK_Escape: return 0x1B;
    default: return 0;
  }
}

}  // namespace

KeyInput FromKeysyms(unsigned long plain, unsigned long typed, const char* text, size_t length) {
  KeyInput k;
  k.vk = VirtualKey(plain);
  // Where digits need Shift, the plain symbol may be an ampersand, which has no code; the typed
  // XK_1 then gives '1'.
  if (!k.vk) k.vk = VirtualKey(typed);
  // With Control held XLookupString gives the control character itself.
  if (text && length == 1 && static_cast<unsigned char>(text[0]) < 0x20) {
    k.ch = static_cast<wchar_t>(static_cast<unsigned char>(text[0]));
  } else {
    // Delete's text, 0x7F, also lands here and yields no character.
    k.ch = CharOf(typed);
  }
  return k;
}

// The caller holds the X lock, as OnKey does.
KeyInput Translate(void* keyEvent) {
  XKeyEvent* event = static_cast<XKeyEvent*>(keyEvent);
  char text[16];
  KeySym typed = 0;
  // The text is not null-terminated, so its length goes along.
  const int n = XLookupString(event, text, sizeof text, &typed, nullptr);
  const KeySym plain = XLookupKeysym(event, 0);
  return FromKeysyms(plain, typed, text, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace x11
}  // namespace ui
}  // namespace platform
