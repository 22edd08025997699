// A memory DC with a w x h bitmap, cleared to white, for drawing tests.
#pragma once

#include <string>

#include "platform/ui/ui.h"

struct Canvas {
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
  Canvas(int w, int h) {
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateCompatibleBitmap(dc, w, h);
    old = SelectObject(dc, bitmap);
    RECT all{0, 0, w, h};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }
  // The row as text: '#' where the colour is `ink`, '.' elsewhere.
  std::string Row(int y, int w, COLORREF ink) const {
    std::string s;
    for (int x = 0; x < w; ++x) s.push_back(At(x, y) == ink ? '#' : '.');
    return s;
  }
};
