// PNG input of the picture library: decoding within bounds, then drawing
// the picture into a small memory DC.
#include <cstddef>
#include <cstdint>

#include "platform/kpic/kpic.h"
#include "platform/ui/ui.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HKPIC p = KPIC_LoadPictureMemory(data, size);
  if (!p) return 0;
  int32_t dims[2] = {0, 0};
  KPIC_GetPictureSize(p, dims);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateCompatibleBitmap(dc, 16, 16);
  HGDIOBJ old = SelectObject(dc, bm);
  KPIC_Draw(dc, 0, 0, 16, 16, p, dims[0] / 2, dims[1] / 2);
  KPIC_DrawTransparent(dc, -3, -3, 16, 16, p, 0, 0, kpic::kKeyColour);
  SelectObject(dc, old);
  DeleteObject(bm);
  DeleteDC(dc);
  KPIC_FreePicture(p);
  return 0;
}
