// The window of a pop-up menu while TrackPopupMenu runs.
#pragma once

#include <vector>

#include "platform/ui/uitest.h"
#include "platform/ui/uitypes.h"

namespace platform {
namespace ui {

// True when TrackPopupMenu shows menu windows (on a screen, or turned on
// by a test).
bool MenuWindowsOn();

// Shows the menu at `at` (screen coordinates) owned by `owner` and runs the
// calling thread's messages until an item is chosen (its id) or the menu is
// dismissed (0).
UINT_PTR RunMenuWindow(const std::vector<test::MenuItemView>& items, UINT flags, POINT at, HWND owner);

}  // namespace ui
}  // namespace platform
