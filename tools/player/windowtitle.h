// The player window's title and icon. The title names the channel once the
// control knows it ("<channel> - ZEPTRA Player"; the control keeps the
// channel's name as its window's text), else "ZEPTRA Player". The icon is
// drawn here, in the sizes a task bar asks for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/uitypes.h"

constexpr wchar_t kPlayerTitle[] = L"ZEPTRA Player";

std::wstring PlayerTitle(const std::wstring& channelName);

// Gives `window` the title for the channel named by `controlWindow`'s text
// when it is not its title yet; true when it changed it.
bool FollowChannelName(HWND window, HWND controlWindow);

// The icon as _NET_WM_ICON data: for each size (16, 32, 48 pixels) its
// width, its height and its pixels (0xAARRGGBB, row by row).
std::vector<uint32_t> PlayerIcon();
