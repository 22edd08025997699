// The window and drawing services in one include.
#pragma once

#include "platform/ui/uitypes.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"
