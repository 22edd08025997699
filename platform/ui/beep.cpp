// MessageBeep: the display's bell.
#include "platform/ui/screen.h"
#include "platform/ui/winuser.h"

BOOL MessageBeep(UINT) {
  platform::ui::screen::Beep();
  return TRUE;
}
