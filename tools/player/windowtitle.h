// The player window's title and icon. The title names the channel once the
// control tells it ("<channel> - ZEPTRA Player"), else "ZEPTRA Player". The icon is
// drawn here, in the sizes a task bar asks for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/uitypes.h"

constexpr wchar_t kPlayerTitle[] = L"ZEPTRA Player";

std::wstring PlayerTitle(const std::wstring& channelName);

// The icon as _NET_WM_ICON data: for each size (16, 32, 48 pixels) its
// width, its height and its pixels (0xAARRGGBB, row by row).
std::vector<uint32_t> PlayerIcon();
