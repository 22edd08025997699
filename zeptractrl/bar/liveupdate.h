// The live-update control the bar embeds (item 220 of its template): only
// one bar of the process binds it and asks it once for an update.
//
// The player control's module binds the live-update module's control
// ("Borrix.dll", by file name from the module's own folder; its window a
// hidden child of the bar). Its WMLive only starts its worker, which does
// the downloading; the UI thread never waits on the network for it. A
// missing or failing module leaves the bar without one.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/uitypes.h"
#include "shared/qkunknown.h"

class ILiveUpdateControl {
 public:
  virtual ~ILiveUpdateControl() = default;
  virtual HRESULT WMLive(const std::wstring& productId, const std::wstring& productVersion, bool isLive) = 0;
};

// Binds the live-update control that is item `id` of `bar`; null when there
// is none. Without a binder (code linked into a test) nothing is bound; the
// player control's module sets BindModuleLiveUpdate.
using LiveUpdateBinder = std::function<std::unique_ptr<ILiveUpdateControl>(HWND bar, int id)>;
void SetLiveUpdateBinder(LiveUpdateBinder binder);
std::unique_ptr<ILiveUpdateControl> BindLiveUpdateControl(HWND bar, int id);

// The module and class of the live-update control.
constexpr wchar_t kLiveUpdateModuleFileName[] = L"Borrix.dll";
constexpr QKCLSID kLiveUpdateControlClsid{"CBorrixCtrl!QKCLSID"};

// Loads module `fileName` from `folder` (ending with its separator), makes
// its live-update control and the control's window as item `id` of `bar`;
// null when any step fails (the module's use is given back). The control
// is closed and the use given back when the result goes.
std::unique_ptr<ILiveUpdateControl> BindLiveUpdateModule(const std::wstring& folder, const wchar_t* fileName,
                                                         HWND bar, int id);

// The binder of the shipped module: the live-update module from the folder
// of the module this code is built into; nothing when the environment
// variable ZEP_LIVE_UPDATE is "off" (a host or a test run without updates).
std::unique_ptr<ILiveUpdateControl> BindModuleLiveUpdate(HWND bar, int id);

// The process-wide slot of the bar that binds the live-update control:
// taken by a bar when it is empty, emptied by that bar. UI thread.
bool TakeLiveUpdateSlot(const void* bar);
void ReleaseLiveUpdateSlot(const void* bar);
bool HoldsLiveUpdateSlot(const void* bar);

// The product id the bar asks for.
constexpr wchar_t kLiveUpdateProductId[] = L"ZEPTRAWebCtrl";
