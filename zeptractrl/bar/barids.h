// The control bar's resource ids, messages, menu commands and geometry.
#pragma once

#include "platform/ui/uitypes.h"

namespace bar {

// Dialog template of the bar and its items.
constexpr int IDD_CONTROL_BAR = 237;
constexpr UINT IDC_PLAY = 209;
constexpr UINT IDC_MUTE = 210;
constexpr UINT IDC_STOP = 211;
constexpr UINT IDC_VOLUME = 213;
constexpr UINT IDC_LIVE_UPDATE = 220;

// Bitmaps.
constexpr UINT IDB_BACKGROUND = 230;
constexpr UINT IDB_SOUND_ON = 232;
constexpr UINT IDB_PLAY = 233;
constexpr UINT IDB_STOP = 234;
constexpr UINT IDB_SOUND_OFF = 235;

// The embedded player's window.
constexpr int IDC_PLAYER = 1000;
constexpr wchar_t kPlayerWindowName[] = L"WMPPlayer";

// The command message the bar sends to the control window, and its wParam
// values.
constexpr UINT WM_CONTROL_COMMAND = 0xC01;
constexpr WPARAM kCommandStart = 0;
constexpr WPARAM kCommandStop = 2;
constexpr WPARAM kCommandMute = 3;
constexpr WPARAM kCommandVolumeUp = 5;
constexpr WPARAM kCommandVolumeDown = 6;
constexpr WPARAM kCommandHideWaitingPage = 7;
// The play ended by itself (an error, or the kernel stopped it): the
// waiting page shows again.
constexpr WPARAM kCommandShowWaitingPage = 8;
// What the waiting page should say changed (CControlDlg::GetWaitingText).
constexpr WPARAM kCommandWaitingText = 9;
// The channel's name changed (CControlDlg::GetChannelName).
constexpr WPARAM kCommandChannelName = 10;

// Context menu commands.
constexpr UINT ID_INFORMATIONS = 0xC02;
constexpr UINT ID_ABOUT = 0xC03;
constexpr UINT ID_PROGRAM_PARADE = 0xC04;
constexpr UINT ID_UPDATE_INFORMATIONS = 0xC05;
constexpr UINT ID_FULL_SCREEN = 0xC06;
constexpr UINT ID_PLAY = 0xC07;
constexpr UINT ID_STOP = 0xC08;
constexpr UINT ID_MUTE = 0xC09;
constexpr UINT ID_VOLUME_UP = 0xC0A;
constexpr UINT ID_VOLUME_DOWN = 0xC0B;
constexpr UINT ID_FIRST_LINK = 0x1400;
// Links beyond this many are not offered in the menu.
constexpr UINT kMaxMenuLinks = 256;

// The status timer.
constexpr UINT_PTR kStatusTimer = 1;
constexpr UINT kStatusPeriod = 1000;
// The current program is copied again every this many status updates.
constexpr int kProgramRefreshUpdates = 20;

// Geometry (pixels).
constexpr int kBarHeight = 32;
constexpr RECT kPlayButton = {3, 2, 3 + 27, 2 + 27};
constexpr RECT kStopButton = {33, 7, 33 + 18, 7 + 18};
constexpr RECT kMuteButton = {51, 7, 51 + 18, 7 + 18};
constexpr RECT kVolumeSlider = {71, 11, 71 + 39, 11 + 11};
constexpr int kBackgroundLeft = 140;
constexpr int kBackgroundMiddle = 53;
constexpr int kBackgroundRight = 20;
constexpr int kStatusLeft = 140;
constexpr int kStatusTop = 10;
constexpr int kStatusInvalidTop = 5;
constexpr int kStatusRightMargin = 20;
constexpr int kStatusBottomMargin = 5;

}  // namespace bar
