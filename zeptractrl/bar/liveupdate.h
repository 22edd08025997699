// The live-update control the bar embeds (item 220 of its template): only
// one bar of the process binds it and asks it once for an update.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/uitypes.h"

class ILiveUpdateControl {
 public:
  virtual ~ILiveUpdateControl() = default;
  virtual HRESULT WMLive(const std::wstring& productId, const std::wstring& productVersion, bool isLive) = 0;
};

// Binds the live-update control that is item `id` of `bar`; null when there
// is none. Without a binder (headless) nothing is bound.
using LiveUpdateBinder = std::function<std::unique_ptr<ILiveUpdateControl>(HWND bar, int id)>;
void SetLiveUpdateBinder(LiveUpdateBinder binder);
std::unique_ptr<ILiveUpdateControl> BindLiveUpdateControl(HWND bar, int id);

// The process-wide slot of the bar that binds the live-update control:
// taken by a bar when it is empty, emptied by that bar. UI thread.
bool TakeLiveUpdateSlot(const void* bar);
void ReleaseLiveUpdateSlot(const void* bar);
bool HoldsLiveUpdateSlot(const void* bar);

// The product id the bar asks for.
constexpr wchar_t kLiveUpdateProductId[] = L"ZEPTRAWebCtrl";
