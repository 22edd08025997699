// The bar's context menu: what it offers in which state, and which menu
// commands become commands of the control window.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/uitypes.h"

struct ContextMenuState {
  bool fullScreen = false;  // the player is in full screen
  bool hasChannel = false;  // there is a current channel
  bool playing = false;
  bool muted = false;
  std::vector<std::wstring> linkTitles;  // the channel's links, in order
};

// A pop-up menu: Informations, Program Parade, Update Informations, Full
// Screen, a separator, Play, Stop, Mute, Volume Up, Volume Down, then (only
// with links) a separator and one item per link, then a separator and About.
// The caller destroys it.
HMENU BuildContextMenu(const ContextMenuState& state);

// The control-window command (wParam of the bar's command message) that a
// menu id stands for; -1 for other ids.
int ControlCommandOfMenu(UINT id);
