// Reads what the X server shows: a rectangle of the root window (whatever
// windows lie there, whoever draws them) as a frame.
#pragma once

#include "testing/screen/play/frames.h"

namespace screenplay {

// `display` is a Display*; an empty frame when the rectangle cannot be read
// (off screen, no connection).
Frame GrabRoot(void* display, int x, int y, int width, int height);
// A window's own contents (its inside, as XGetImage gives it).
Frame GrabWindow(void* display, unsigned long window);

}  // namespace screenplay
