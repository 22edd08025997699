// Pop-up menus.
#include "platform/ui/menuwindow.h"
#include "platform/ui/state.h"
#include "platform/ui/uitest.h"
#include "platform/ui/winuser.h"

namespace platform {
namespace ui {
namespace {

constexpr size_t kMaxMenuItems = 1024;

std::mutex& ChooserLock() {
  // Allocated once and not freed, so it stays usable while other static objects are destroyed at
  // exit.
  static std::mutex* m = new std::mutex;
  return *m;
}

test::MenuChooser& Chooser() {
  static auto* c = new test::MenuChooser;
  return *c;
}

Menu* M(HMENU h) { return S().menus.Get(H(h)); }

// Looks an item up by position or by id. A position can yield a separator, an id cannot, and the
// first of several equal ids wins. The pointer goes into the items vector, which AppendMenuW can
// reallocate, so it is good only while StateLock is held.
MenuItem* Find(Menu* m, UINT item, UINT flags) {
  if (!m) return nullptr;
  if (flags & MF_BYPOSITION) return item < m->items.size() ? &m->items[item] : nullptr;
  for (MenuItem& i : m->items)
    if (!(i.flags & MF_SEPARATOR) && i.id == item) return &i;
  return nullptr;
}

}  // namespace

void test::SetMenuChooser(MenuChooser chooser) {
  std::lock_guard<std::mutex> g(ChooserLock());
  Chooser() = std::move(chooser);
}

}  // namespace ui
}  // namespace platform

using namespace platform::ui;

HMENU CreatePopupMenu() {
  std::lock_guard<std::mutex> g(StateLock());
  return reinterpret_cast<HMENU>(S().menus.Add(std::make_unique<Menu>()));
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  if (flags & MF_POPUP) return FALSE;  // sub-menus are not offered
  std::lock_guard<std::mutex> g(StateLock());
  Menu* m = M(menu);
  if (!m || m->items.size() >= kMaxMenuItems) return FALSE;
  MenuItem item;
  item.flags = flags;
  // Separators get id 0, the value TrackPopupMenu reads as nothing chosen.
  item.id = (flags & MF_SEPARATOR) ? 0 : id;
  if (!(flags & MF_SEPARATOR) && text) {
    // Text beyond 4096 characters is cut off.
    for (size_t i = 0; text[i] && i < 4096; ++i) item.text.push_back(text[i]);
  }
  m->items.push_back(std::move(item));
  return TRUE;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
  std::lock_guard<std::mutex> g(StateLock());
  // One argument carries both the lookup mode (MF_BYPOSITION) and the new state (MF_CHECKED).
  MenuItem* i = Find(M(menu), item, check);
  // 0 is a real answer, meaning the item was unchecked, so a missing item needs a different value.
  if (!i) return 0xFFFFFFFFu;
  const DWORD old = i->flags & MF_CHECKED;
  i->flags = (i->flags & ~MF_CHECKED) | (check & MF_CHECKED);
  return old;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  std::lock_guard<std::mutex> g(StateLock());
  MenuItem* i = Find(M(menu), item, enable);
  if (!i) return -1;
  const BOOL old = static_cast<BOOL>(i->flags & (MF_GRAYED | MF_DISABLED));
  // Both bits are replaced together, so passing neither enables the item.
  i->flags = (i->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return old;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::mutex> g(StateLock());
  Menu* m = M(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  std::vector<test::MenuItemView> items;
  {
    std::lock_guard<std::mutex> g(StateLock());
    Menu* m = M(menu);
    if (!m || !W(owner)) return FALSE;
    // Works on a copy, because the choice below runs without StateLock. Changes made to the menu
    // meanwhile do not affect the items on offer.
    for (const MenuItem& i : m->items) items.push_back(test::MenuItemView{i.flags, i.id, i.text});
  }
  test::MenuChooser chooser;
  {
    std::lock_guard<std::mutex> g(ChooserLock());
    // Copied so that the chooser runs without ChooserLock and may itself call SetMenuChooser.
    chooser = Chooser();
  }
  // A test's chooser first; else the menu's window on a screen (or when a
  // test turned menu windows on); else headless, dismissed.
  UINT_PTR chosen = 0;
  if (chooser) {
    chosen = chooser(items, POINT{x, y});
  } else if (MenuWindowsOn()) {
    chosen = RunMenuWindow(items, flags, POINT{x, y}, owner);
  }
  // Only an enabled command of the menu can be chosen.
  bool valid = false;
  for (const test::MenuItemView& i : items)
    if (chosen != 0 && i.id == chosen && !(i.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED))) valid = true;
  if (!valid) chosen = 0;
  // With TPM_RETURNCMD the id is the result, 0 meaning dismissed, and the owner gets no
  // WM_COMMAND.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  if (chosen) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(static_cast<int>(chosen), 0), 0);
  return TRUE;
}

BOOL DestroyMenu(HMENU menu) {
  std::lock_guard<std::mutex> g(StateLock());
  // Remove hands over ownership to a temporary, so the menu is destroyed within this statement,
  // still under the lock.
  return S().menus.Remove(H(menu)) ? TRUE : FALSE;
}
