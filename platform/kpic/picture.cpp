// Picture handles and drawing through a memory DC.
#include <map>
#include <memory>
#include <mutex>

#include "platform/kpic/kpic.h"
#include "platform/kpic/pngdecode.h"
#include "platform/ui/ui.h"

namespace kpic {
namespace {

// Owns its bitmap. The table and each running draw share the picture, so the bitmap is deleted
// when the last of them lets go, and freeing a handle during a draw does not pull the bitmap away.
struct Picture {
  HBITMAP bitmap = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  ~Picture() {
    if (bitmap) DeleteObject(bitmap);
  }
};

struct Table {
  // Covers the map and the counter but not the drawing, which runs on a shared reference after the
  // lock is released.
  std::mutex lock;
  std::map<HKPIC, std::shared_ptr<Picture>> pictures;
  HKPIC next = 0;
};

Table& Pictures() {
  static Table* t = new Table;  // lives until the process ends
  return *t;
}

std::shared_ptr<Picture> Find(HKPIC h) {
  Table& t = Pictures();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.pictures.find(h);
  return it == t.pictures.end() ? nullptr : it->second;
}

HKPIC Add(const Image& image) {
  auto p = std::make_shared<Picture>();
  // The bitmap is made before the lock is taken, and a failure here uses up no handle.
  p->bitmap = CreateBitmap(image.width, image.height, 1, 32, image.bgra.data());
  if (!p->bitmap) return 0;
  p->width = image.width;
  p->height = image.height;
  Table& t = Pictures();
  std::lock_guard<std::mutex> g(t.lock);
  // Counting up before use makes the first handle 1, which keeps 0 free to mean no picture.
  const HKPIC h = ++t.next;  // handles are never reused
  t.pictures[h] = std::move(p);
  return h;
}

BOOL DrawPart(HDC dc, int x, int y, int width, int height, HKPIC picture, int sx, int sy, bool keyed, COLORREF key) {
  std::shared_ptr<Picture> p = Find(picture);
  // Negative sizes are an error, but a size of 0 passes and ends below as a successful draw of
  // nothing.
  if (!p || !dc || width < 0 || height < 0) return FALSE;
  // Only the part inside the picture is drawn.
  int64_t x0 = sx, y0 = sy, x1 = int64_t{sx} + width, y1 = int64_t{sy} + height;
  // The sums are done in 64 bits because a source position plus a width can exceed an int.
  int64_t dx = x, dy = y;
  // Cutting the source on the left moves the target by the same amount. With x = 0, sx = -2, width
  // 8 and a picture 4 wide, the source -2..6 becomes 0..4, drawn 4 wide at x = 2.
  if (x0 < 0) { dx -= x0; x0 = 0; }
  if (y0 < 0) { dy -= y0; y0 = 0; }
  if (x1 > p->width) x1 = p->width;
  if (y1 > p->height) y1 = p->height;
  if (x0 >= x1 || y0 >= y1) return TRUE;
  // The shift only ever increases the target position, so only the upper limit needs a check
  // before the casts to int.
  if (dx > INT32_MAX || dy > INT32_MAX) return TRUE;
  const int w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);
  // A bitmap is selected into one DC at a time, so a second thread drawing
  // the same picture at the same moment fails (FALSE) rather than waits.
  HDC mem = CreateCompatibleDC(dc);
  if (!mem) return FALSE;
  HGDIOBJ old = SelectObject(mem, p->bitmap);
  BOOL ok = FALSE;
  if (old) {
    ok = keyed ? TransparentBlt(dc, static_cast<int>(dx), static_cast<int>(dy), w, h, mem, static_cast<int>(x0),
                                static_cast<int>(y0), w, h, key)
               : BitBlt(dc, static_cast<int>(dx), static_cast<int>(dy), w, h, mem, static_cast<int>(x0),
                        static_cast<int>(y0), SRCCOPY);
    // Puts the old bitmap back so that the picture's bitmap is free for the next draw.
    SelectObject(mem, old);
  }
  DeleteDC(mem);
  return ok;
}

}  // namespace
}  // namespace kpic

using namespace kpic;

HKPIC KPIC_LoadPictureMemory(const void* data, size_t size) {
  Image image;
  if (!DecodePng(data, size, &image)) return 0;
  return Add(image);
}

HKPIC KPIC_LoadPictureResource(HINSTANCE module, UINT id) {
  DWORD size = 0;
  const void* data = FindModuleResource(module, RT_BITMAP_ID, id, &size);
  return data ? KPIC_LoadPictureMemory(data, size) : 0;
}

BOOL KPIC_GetPictureSize(HKPIC picture, int32_t size[2]) {
  if (!size) return FALSE;
  std::shared_ptr<Picture> p = Find(picture);
  size[0] = p ? p->width : 0;
  size[1] = p ? p->height : 0;
  return p ? TRUE : FALSE;
}

BOOL KPIC_Draw(HDC dc, int x, int y, int width, int height, HKPIC picture, int sourceX, int sourceY) {
  return DrawPart(dc, x, y, width, height, picture, sourceX, sourceY, false, 0);
}

BOOL KPIC_DrawTransparent(HDC dc, int x, int y, int width, int height, HKPIC picture, int sourceX, int sourceY,
                          COLORREF key) {
  return DrawPart(dc, x, y, width, height, picture, sourceX, sourceY, true, key);
}

void KPIC_FreePicture(HKPIC picture) {
  // Declared before the guard and so destroyed after it: when this is the last reference, the
  // bitmap is deleted with the table unlocked.
  std::shared_ptr<Picture> dead;
  Table& t = Pictures();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.pictures.find(picture);
  // Unknown and already freed handles end here, so freeing twice does nothing.
  if (it == t.pictures.end()) return;
  dead = std::move(it->second);
  t.pictures.erase(it);
}
