// The picture holder: one picture of the picture library, freed with the
// holder, with plain, transparent and three-slice drawing.
#pragma once

#include "platform/kpic/kpic.h"
#include "platform/ui/ui.h"

class CPicture {
 public:
  CPicture() = default;
  ~CPicture() { Free(); }
  CPicture(const CPicture&) = delete;
  CPicture& operator=(const CPicture&) = delete;

  // Replaces the picture by bitmap `id` of `module`; false (and empty) when
  // it cannot be loaded.
  bool Load(HINSTANCE module, UINT id);
  SIZE GetSize() const;
  void Draw(HDC dc, int x, int y, int w, int h, int srcX, int srcY) const;
  void DrawTransparent(HDC dc, int x, int y, int w, int h, int srcX, int srcY, COLORREF key) const;
  // Horizontal three-slice: the left cap at the rectangle's left, the middle
  // piece tiled after it (whole pieces, then one partial), the right cap
  // ending at the rectangle's right edge; all from source row 0.
  void DrawThreeSlice(HDC dc, const RECT& rect, int sourceX, int leftWidth, int middleWidth, int rightWidth,
                      int height) const;
  bool IsEmpty() const { return m_picture == 0; }
  void Free();

 private:
  HKPIC m_picture = 0;
};
