// The drawing services: device contexts over in-memory 32-bit RGBA surfaces
// (a window's DC draws into its top-level window's surface, clipped to the
// window and to what is being painted), brushes, pens, fonts (the system's
// fonts on a screen, a small built-in bitmap font headless), bitmaps with
// memory DCs and blits, colour-key transparency, and regions with clipping.
//
// Coordinates are the window's client coordinates (a memory DC's bitmap
// coordinates). Drawn pixels are opaque (alpha 255).
#pragma once

#include "platform/ui/uitypes.h"

// Objects.
ZEPUI_API HGDIOBJ GetStockObject(int which);
ZEPUI_API HBRUSH CreateSolidBrush(COLORREF colour);
ZEPUI_API HPEN CreatePen(int style, int width, COLORREF colour);
ZEPUI_API HFONT CreateFontIndirectW(const LOGFONTW* font);
ZEPUI_API int GetObjectW(HGDIOBJ object, int size, void* out);
ZEPUI_API DWORD GetObjectType(HGDIOBJ object);
// Refused (FALSE) while the object is selected into a DC; stock objects are
// kept.
ZEPUI_API BOOL DeleteObject(HGDIOBJ object);

// Device contexts.
ZEPUI_API HDC CreateCompatibleDC(HDC dc);
ZEPUI_API BOOL DeleteDC(HDC dc);
ZEPUI_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
ZEPUI_API COLORREF SetTextColor(HDC dc, COLORREF colour);
ZEPUI_API COLORREF GetTextColor(HDC dc);
ZEPUI_API COLORREF SetBkColor(HDC dc, COLORREF colour);
ZEPUI_API int SetBkMode(HDC dc, int mode);
ZEPUI_API int SelectClipRgn(HDC dc, HRGN region);
ZEPUI_API int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
ZEPUI_API int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom);
ZEPUI_API int GetClipBox(HDC dc, RECT* rect);

// Bitmaps. Sizes are bounded (each side at most 16384, 64 Mi pixels in all);
// larger requests give null.
ZEPUI_API HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// A 32-bit bitmap; `bits` (may be null) are rows top-down, 4 bytes a pixel
// in the order blue, green, red, alpha, as a 32-bit DIB.
ZEPUI_API HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);

// Drawing.
ZEPUI_API int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
ZEPUI_API int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
ZEPUI_API BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
ZEPUI_API BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
ZEPUI_API BOOL LineTo(HDC dc, int x, int y);
ZEPUI_API COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour);
ZEPUI_API COLORREF GetPixel(HDC dc, int x, int y);
ZEPUI_API BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop);
// Copies leaving out the source pixels of colour `key`. Both sizes must be
// equal (no stretching here).
ZEPUI_API BOOL TransparentBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY,
                              int srcWidth, int srcHeight, UINT key);

// Text. A font's characters missing from its face come from another face
// that has them; '&' in DrawTextW underlines the next character unless
// DT_NOPREFIX.
ZEPUI_API BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
ZEPUI_API int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format);
ZEPUI_API BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size);
ZEPUI_API BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);

// Regions.
ZEPUI_API HRGN CreateRectRgn(int left, int top, int right, int bottom);
ZEPUI_API HRGN CreateRectRgnIndirect(const RECT* rect);
ZEPUI_API int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode);
ZEPUI_API int OffsetRgn(HRGN region, int dx, int dy);
ZEPUI_API BOOL PtInRegion(HRGN region, int x, int y);
ZEPUI_API int GetRgnBox(HRGN region, RECT* rect);
ZEPUI_API BOOL EqualRgn(HRGN a, HRGN b);

// Rectangle helpers.
ZEPUI_API BOOL SetRect(RECT* rect, int left, int top, int right, int bottom);
ZEPUI_API BOOL SetRectEmpty(RECT* rect);
ZEPUI_API BOOL IsRectEmpty(const RECT* rect);
ZEPUI_API BOOL PtInRect(const RECT* rect, POINT point);
ZEPUI_API BOOL OffsetRect(RECT* rect, int dx, int dy);
ZEPUI_API BOOL InflateRect(RECT* rect, int dx, int dy);
ZEPUI_API BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b);
ZEPUI_API BOOL UnionRect(RECT* out, const RECT* a, const RECT* b);
