// Pixel helpers shared by the drawing functions (lock held).
#pragma once

#include "platform/ui/state.h"

namespace platform {
namespace ui {

// A logical rectangle of `d` in surface coordinates, offsets in 64 bits.
RECT ToSurface(const Dc& d, const RECT& r);
// Fills the logical rectangle `r` with `pixel` inside the DC's clip.
void FillLogical(Dc& d, const Region& clip, const RECT& r, uint32_t pixel);
// Sets one logical pixel when it lies inside the clip.
bool PlotLogical(Dc& d, const Region& clip, int64_t x, int64_t y, uint32_t pixel);

}  // namespace ui
}  // namespace platform
