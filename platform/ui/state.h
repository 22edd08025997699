// The process-wide state of the window and drawing services: windows,
// classes, drawing objects, device contexts, menus, cursors, timers, capture,
// focus and the simulated cursor, all under one lock. Window procedures and
// timer procedures are always called with the lock released.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/font.h"
#include "platform/ui/handles.h"
#include "platform/ui/queue.h"
#include "platform/ui/region.h"
#include "platform/ui/surface.h"
#include "platform/ui/uitypes.h"

namespace platform {
namespace ui {

struct ClassRecord {
  std::wstring name;
  HINSTANCE instance = nullptr;
  UINT style = 0;
  WNDPROC proc = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  ATOM atom = 0;
};

struct Window {
  HWND self = nullptr;
  HWND parent = nullptr;  // child windows
  HWND owner = nullptr;   // top-level windows with an owner
  std::vector<HWND> children;  // creation order; the first is on top
  ClassRecord cls;
  WNDPROC proc = nullptr;
  std::wstring text;
  DWORD style = 0;
  DWORD exStyle = 0;
  int id = 0;
  LONG_PTR userData = 0;
  RECT rect{0, 0, 0, 0};  // parent client coordinates (screen for top-level)
  std::shared_ptr<Queue> queue;
  DWORD thread = 0;
  Region update;  // client coordinates
  bool erase = false;
  std::shared_ptr<Surface> surface;  // top-level windows only
  bool destroying = false;
  bool desktop = false;
  // On a screen (platform/ui/x11): the X window of a top-level window; the
  // native window that follows this window and, while it is shown over the
  // whole screen, the window holding it; moves asked of the display whose
  // answer has not come back yet.
  uint64_t xwindow = 0;
  HWND xLastFocus = nullptr;  // the focus inside it when the display's focus left
  uint64_t xnative = 0;
  uint64_t xfullScreen = 0;
  int xPendingConfigures = 0;
  // A window manager chose its place (it was left to the screen).
  bool xPlacedByManager = false;
  // Made at CW_USEDEFAULT: the screen chooses its place (its window
  // manager, else the library).
  bool placeByScreen = false;
};

enum class GdiKind { Brush, Pen, Font, Bitmap, Region };

struct GdiObject {
  GdiKind kind = GdiKind::Brush;
  bool stock = false;
  int selected = 0;  // DCs that hold it
  COLORREF colour = 0;
  bool hollow = false;  // null brush or pen
  int width = 1;
  LOGFONTW logfont{};
  FontStyle font;
  std::shared_ptr<Surface> bitmap;
  Region region;
};

struct Dc {
  bool memory = false;
  HWND window = nullptr;
  bool paint = false;
  std::shared_ptr<Surface> target;
  HGDIOBJ bitmap = nullptr;  // memory DCs
  int32_t originX = 0;
  int32_t originY = 0;
  Region system;  // surface coordinates
  bool userClipSet = false;
  Region userClip;  // logical coordinates
  HGDIOBJ brush = nullptr;
  HGDIOBJ pen = nullptr;
  HGDIOBJ font = nullptr;
  COLORREF text = 0;
  COLORREF bk = 0x00FFFFFFu;
  int bkMode = OPAQUE;
  POINT pos{0, 0};
};

struct MenuItem {
  UINT flags = 0;
  UINT_PTR id = 0;
  std::wstring text;
};

struct Menu {
  std::vector<MenuItem> items;
};

struct Cursor {
  HINSTANCE instance = nullptr;
  UINT id = 0;
};

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT elapse = 0;
  TIMERPROC proc = nullptr;
  DWORD thread = 0;
  DWORD start = 0;
};

struct ResourceTable {
  HINSTANCE instance = nullptr;
  const void* table = nullptr;
  size_t count = 0;
};

struct State {
  HandleTable<Window, HandleKind::Window> windows;
  HandleTable<GdiObject, HandleKind::Gdi> gdi;
  HandleTable<Dc, HandleKind::Dc> dcs;
  HandleTable<Menu, HandleKind::Menu> menus;
  HandleTable<Cursor, HandleKind::Cursor> cursors;
  std::vector<ClassRecord> classes;
  ATOM nextAtom = 0xC000;
  std::vector<HWND> topLevels;  // creation order; the last is on top
  HWND desktop = nullptr;
  std::vector<Timer> timers;
  UINT_PTR nextThreadTimer = 0x7FFF;
  HWND capture = nullptr;
  HWND focus = nullptr;
  POINT cursorPos{0, 0};
  HCURSOR currentCursor = nullptr;
  HWND leaveTracked = nullptr;
  std::map<std::wstring, UINT> registered;
  UINT nextRegistered = 0xC000;
  std::map<int, HGDIOBJ> stock;
  std::map<UINT, HCURSOR> stockCursors;
  std::vector<ResourceTable> resources;
  // Input state of the injected mouse.
  WPARAM buttons = 0;
  HWND lastDownWindow = nullptr;
  UINT lastDownMessage = 0;
  DWORD lastDownTime = 0;
  POINT lastDownPoint{0, 0};
};

std::mutex& StateLock();
// The state; the caller holds StateLock().
State& S();

// Handle conversions (lock held).
inline uintptr_t H(const void* h) { return reinterpret_cast<uintptr_t>(h); }
Window* W(HWND h);
GdiObject* G(HGDIOBJ h);
Dc* D(HDC h);

// Geometry (lock held). Offsets of a window's client origin in screen
// coordinates and in its top-level window's surface.
POINT ScreenOrigin(const Window& w);
POINT SurfaceOrigin(const Window& w);
Window* TopLevelOf(Window* w);
// The window that gets the keyboard focus when top-level window `top`, which
// holds it, is hidden or destroyed: its owner (back to the window inside it
// that had the focus before), as the owner becomes the active window. Null
// when `top` has no owner or does not hold the focus. Lock held.
HWND FocusAfterLosing(const Window& top);
// Visible: the window and all its ancestors are shown.
bool VisibleChain(const Window& w);
// Where the window may draw, in surface coordinates (empty when hidden).
Region VisibleRegion(const Window& w);
RECT ClientRectOf(const Window& w);

// Adds to the update region of `w` (client coordinates), and to the
// children it overlaps unless it clips its children (lock held).
void AddUpdate(Window& w, const Region& area, bool erase);

// The effective clip of a DC in surface coordinates (lock held).
Region EffectiveClip(const Dc& dc);

HGDIOBJ StockObject(int which);

// A DC drawing into the window's top-level surface within `system`
// (surface coordinates); freed by FreeDcLocked (lock held).
HDC MakeWindowDcLocked(Window& w, const Region& system, bool paint);
void FreeDcLocked(HDC dc);

// The deepest shown, enabled window under a screen point (lock held).
HWND HitTestLocked(POINT screen);

// Wakes the thread of `q` so that it looks at its queue again.
void Nudge(const std::shared_ptr<Queue>& q);

}  // namespace ui
}  // namespace platform
