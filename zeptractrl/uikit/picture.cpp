/*
 * Holds one handle of the picture library and forwards drawing to it. The handle is either 0 or
 * owned by this object, and drawing and size queries test it first, so an empty holder draws
 * nothing and reports 0 by 0. A load frees the old picture before it tries the new one.
 */
#include "zeptractrl/uikit/picture.h"

#include <algorithm>

bool CPicture::Load(HINSTANCE module, UINT id) {
  Free();
  m_picture = KPIC_LoadPictureResource(module, id);
  return m_picture != 0;
}

SIZE CPicture::GetSize() const {
  int32_t size[2] = {0, 0};
  if (m_picture) KPIC_GetPictureSize(m_picture, size);
  return SIZE{size[0], size[1]};
}

void CPicture::Draw(HDC dc, int x, int y, int w, int h, int srcX, int srcY) const {
  if (m_picture) KPIC_Draw(dc, x, y, w, h, m_picture, srcX, srcY);
}

void CPicture::DrawTransparent(HDC dc, int x, int y, int w, int h, int srcX, int srcY, COLORREF key) const {
  if (m_picture) KPIC_DrawTransparent(dc, x, y, w, h, m_picture, srcX, srcY, key);
}

void CPicture::DrawThreeSlice(HDC dc, const RECT& rect, int sourceX, int leftWidth, int middleWidth,
                              int rightWidth, int height) const {
  if (!m_picture) return;
  Draw(dc, rect.left, rect.top, leftWidth, height, sourceX, 0);
  const int64_t span = int64_t{rect.right} - rect.left - leftWidth - rightWidth;
  if (middleWidth > 0 && span > 0) {
    // Only the pieces that can show are drawn.
    RECT clip{};
    GetClipBox(dc, &clip);
    const int64_t start = int64_t{rect.left} + leftWidth;
    const int64_t end = start + span;
    // Starts at the last tile boundary at or before the clip's left edge, so the pattern does not
    // shift: with start 140, tile 53 and clip left 300, (300 - 140) / 53 is 3 and from is 299.
    const int64_t from = std::max<int64_t>(start, start + (int64_t{clip.left} - start) / middleWidth * middleWidth);
    const int64_t to = std::min<int64_t>(end, clip.right);
    for (int64_t x = from; x < to; x += middleWidth) {
      const int64_t w = std::min<int64_t>(middleWidth, end - x);
      Draw(dc, static_cast<int>(x), rect.top, static_cast<int>(w), height, sourceX + leftWidth, 0);
    }
  }
  Draw(dc, rect.right - rightWidth, rect.top, rightWidth, height, sourceX + leftWidth + middleWidth, 0);
}

void CPicture::Free() {
  if (m_picture) KPIC_FreePicture(m_picture);
  m_picture = 0;
}
