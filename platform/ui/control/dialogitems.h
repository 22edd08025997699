// The window classes of dialog items: "Static" (draws its text), "Button"
// (a push button that tells its parent WM_COMMAND/BN_CLICKED on a
// left-button release inside it or on the space key) and a read-only text
// box drawn like a static. Registered once per process.
#pragma once

#include "platform/ui/uitypes.h"

extern const wchar_t kStaticClass[];
extern const wchar_t kButtonClass[];
extern const wchar_t kTextBoxClass[];

void RegisterDialogItemClasses();
