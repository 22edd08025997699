// The player control's identities, dispatch ids, messages and persisted
// names.
#pragma once

#include "platform/com/oleauto.h"
#include "platform/com/wtypes.h"
#include "platform/ui/uitypes.h"

namespace ctrl {

// Identities (fixed values of this system).
// Control {8A3E51C2-7D04-4B9F-A1C6-2F5E0D93B701}, property page
// {8A3E51C2-7D04-4B9F-A1C6-2F5E0D93B702}, type library ZEPTRACTRLLib 1.0
// {8A3E51C2-7D04-4B9F-A1C6-2F5E0D93B700}.
constexpr GUID CLSID_ZEPTRACTRLCtrl = {0x8A3E51C2, 0x7D04, 0x4B9F, {0xA1, 0xC6, 0x2F, 0x5E, 0x0D, 0x93, 0xB7, 0x01}};
constexpr GUID CLSID_ZEPTRACTRLPropPage = {0x8A3E51C2, 0x7D04, 0x4B9F, {0xA1, 0xC6, 0x2F, 0x5E, 0x0D, 0x93, 0xB7, 0x02}};
constexpr GUID LIBID_ZEPTRACTRLLib = {0x8A3E51C2, 0x7D04, 0x4B9F, {0xA1, 0xC6, 0x2F, 0x5E, 0x0D, 0x93, 0xB7, 0x00}};
constexpr wchar_t kCtrlProgId[] = L"CZEPTRACTRL.CZEPTRACTRLCtrl.1";
constexpr wchar_t kPropPageProgId[] = L"CZEPTRACTRL.CZEPTRACTRLPropPage.1";
constexpr wchar_t kTypeLibName[] = L"ZEPTRACTRLLib";
constexpr wchar_t kDispatchInterface[] = L"_DZEPTRACTRL";
constexpr wchar_t kEventInterface[] = L"_DZEPTRACTRLEvents";
constexpr wchar_t kTypeName[] = L"ZEPTRACTRL Control";
constexpr wchar_t kPropPageName[] = L"ZEPTRACTRL Property Page";
// Activate when visible, set client site first, inside-out, cannot link
// inside, recompose on resize.
constexpr DWORD kMiscStatus = 0x20191;

// Properties.
constexpr DISPID DISPID_FULLSCREEN = 2;
constexpr DISPID DISPID_ENABLECONTEXTMENU = 3;
constexpr DISPID DISPID_MUTE = 4;
constexpr DISPID DISPID_VOLUME = 5;
constexpr DISPID DISPID_CHANNELURL = 6;
constexpr DISPID DISPID_AUTOSTART = 7;
constexpr DISPID DISPID_CONTROLWND = 8;
constexpr DISPID DISPID_WAITINGPAGE = 9;
// Methods.
constexpr DISPID DISPID_START = 11;
constexpr DISPID DISPID_STOP = 13;
// Events (declared; the control raises OnStart and OnStop).
constexpr DISPID DISPID_ONSTART = 1;
constexpr DISPID DISPID_ONPLAY = 2;
constexpr DISPID DISPID_ONPAUSE = 3;
constexpr DISPID DISPID_ONSTOP = 4;
constexpr DISPID DISPID_ONERROR = 5;

// Persistence.
constexpr long kPersistVersion = 0x10000;
constexpr wchar_t kVersionName[] = L"_Version";

// Window layout.
constexpr int kBarHeight = 32;
constexpr int kBrowserBorder = 2;
constexpr wchar_t kBrowserWindowName[] = L"WaitPage";
constexpr int IDC_BROWSER = 0;
constexpr wchar_t kPlaceholderText[] = L"ZEPTRAActiveX";
// The default waiting page's file name, in the control's folder.
constexpr wchar_t kDefaultWaitingPageName[] = L"zeptra.htm";

// The player's MouseUp button bits of the left and right buttons.
constexpr short kLeftButton = 1;
constexpr short kRightButton = 2;

}  // namespace ctrl
