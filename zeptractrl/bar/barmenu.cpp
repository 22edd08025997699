/*
 * Turns a snapshot of the bar's state into a pop-up menu, and turns a picked menu id back into a
 * control-window command. Play, stop, mute and the two volume ids have such a command; the others,
 * links included, come back as -1 and are left to the caller. Nothing is kept between calls.
 */
#include "zeptractrl/bar/barmenu.h"

#include <algorithm>

#include "platform/ui/winuser.h"
#include "zeptractrl/bar/barids.h"

HMENU BuildContextMenu(const ContextMenuState& s) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return nullptr;
  // Both dialogs need a current channel, and neither is offered in full screen.
  const UINT channelItem = (s.fullScreen || !s.hasChannel) ? MF_GRAYED : MF_ENABLED;
  AppendMenuW(menu, MF_STRING | channelItem, bar::ID_INFORMATIONS, L"&Infomations ...");
  AppendMenuW(menu, MF_STRING | channelItem, bar::ID_PROGRAM_PARADE, L"P&rogram Parade ...");
  AppendMenuW(menu, MF_STRING, bar::ID_UPDATE_INFORMATIONS, L"&Update Infomations");
  AppendMenuW(menu, MF_STRING | (s.fullScreen ? MF_CHECKED : MF_UNCHECKED), bar::ID_FULL_SCREEN, L"&Full Screen");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING | (s.playing ? MF_GRAYED : MF_ENABLED), bar::ID_PLAY, L"&Play");
  AppendMenuW(menu, MF_STRING | (s.playing ? MF_ENABLED : MF_GRAYED), bar::ID_STOP, L"&Stop");
  AppendMenuW(menu, MF_STRING | (s.muted ? MF_CHECKED : MF_UNCHECKED), bar::ID_MUTE, L"&Mute");
  AppendMenuW(menu, MF_STRING, bar::ID_VOLUME_UP, L"Volume &Up");
  AppendMenuW(menu, MF_STRING, bar::ID_VOLUME_DOWN, L"Volume &Down");
  if (!s.linkTitles.empty()) {
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    // A link's id is ID_FIRST_LINK plus its index, so the third link gets 0x1402; the cap keeps
    // the last one at 0x14FF.
    const size_t n = std::min<size_t>(s.linkTitles.size(), bar::kMaxMenuLinks);
    for (size_t i = 0; i < n; ++i)
      AppendMenuW(menu, MF_STRING, bar::ID_FIRST_LINK + i, s.linkTitles[i].c_str());
  }
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, bar::ID_ABOUT, L"&About ZEPTRA ...");
  return menu;
}

int ControlCommandOfMenu(UINT id) {
  switch (id) {
    case bar::ID_PLAY:
      return static_cast<int>(bar::kCommandStart);
    case bar::ID_STOP:
      return static_cast<int>(bar::kCommandStop);
    case bar::ID_MUTE:
      return static_cast<int>(bar::kCommandMute);
    case bar::ID_VOLUME_UP:
      return static_cast<int>(bar::kCommandVolumeUp);
    case bar::ID_VOLUME_DOWN:
      return static_cast<int>(bar::kCommandVolumeDown);
    default:
      // Zero is a real command (kCommandStart), so callers must test for >= 0, not for nonzero.
      return -1;
  }
}
