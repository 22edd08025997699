// The picture library the control bar draws its bitmaps with: pictures are
// loaded from a module's resources and drawn, whole or in part, plainly or
// leaving out a key colour, onto a device context of platform/ui.
//
// Picture format: PNG (8 or 16 bits per channel, any colour type, interlaced
// or not), at most 4096 pixels a side and 4 Mi pixels in all, from at most
// 8 MiB of file. Pictures are opaque: a pixel with alpha below 128 becomes
// the key colour magenta (RGB 255, 0, 255), so KPIC_DrawTransparent with
// that key leaves it out; every other pixel keeps its colour.
//
// A picture is drawn by one thread at a time: a draw of the same picture
// that overlaps another one on a second thread fails (FALSE).
//
// Resources: the module's resource table (platform/ui/resource.h), type
// RT_BITMAP_ID, holding the PNG file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ui/uitypes.h"

#define ZEPKPIC_API __attribute__((visibility("default")))

// A picture; 0 is none. A freed or unknown handle is refused.
using HKPIC = uintptr_t;

namespace kpic {
constexpr int32_t kMaxSide = 4096;
constexpr int64_t kMaxPixels = int64_t{4} << 20;
constexpr size_t kMaxFileBytes = size_t{8} << 20;
constexpr COLORREF kKeyColour = RGB(255, 0, 255);
}  // namespace kpic

extern "C" {

// The bitmap resource `id` of `module`; 0 when it is missing or not a
// picture this library reads.
ZEPKPIC_API HKPIC KPIC_LoadPictureResource(HINSTANCE module, UINT id);
// A picture from PNG bytes in memory; 0 on failure.
ZEPKPIC_API HKPIC KPIC_LoadPictureMemory(const void* data, size_t size);
// size[0] = width, size[1] = height; FALSE (and zeros) for an unknown picture.
ZEPKPIC_API BOOL KPIC_GetPictureSize(HKPIC picture, int32_t size[2]);
// Copies the width x height part at (sourceX, sourceY) of the picture to
// (x, y); parts outside the picture are left out.
ZEPKPIC_API BOOL KPIC_Draw(HDC dc, int x, int y, int width, int height, HKPIC picture, int sourceX, int sourceY);
// The same, leaving out the pixels of colour `key`.
ZEPKPIC_API BOOL KPIC_DrawTransparent(HDC dc, int x, int y, int width, int height, HKPIC picture, int sourceX,
                                      int sourceY, COLORREF key);
ZEPKPIC_API void KPIC_FreePicture(HKPIC picture);

}  // extern "C"
