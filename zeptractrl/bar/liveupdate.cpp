/*
 * Loads the live-update module, hosts its control in a hidden child window of the bar and calls
 * its WMLive by name through dispatch. BindLiveUpdateControl runs whichever binder was set;
 * BindModuleLiveUpdate fits that role and leads to BindLiveUpdateModule. The object returned owns
 * the control and one use of the module, and gives them back in that order. The slot is
 * independent of this: the binding functions neither take nor check it, so that is left to the
 * caller.
 */
#include "zeptractrl/bar/liveupdate.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/ui/winuser.h"
#include "platform/win32/paths.h"
#include "shared/iqkcontrol.h"
#include "shared/loader.h"

namespace {

std::mutex& BinderLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

LiveUpdateBinder& Binder() {
  static auto* b = new LiveUpdateBinder;
  return *b;
}

std::atomic<const void*> g_slot{nullptr};

std::wstring ControlModuleFolder() {
  // The address of a static object identifies the module this code is linked into, so the folder
  // is that module's and not the host program's.
  static const char anchor = 0;
  return platform::ModuleFolderOf(&anchor);
}

// A live-update control of a module, driven through its dispatch.
class CModuleLiveUpdate final : public ILiveUpdateControl {
 public:
  CModuleLiveUpdate(std::wstring fileName, CQKPtr<IQKControl> control)
      : m_fileName(std::move(fileName)), m_control(std::move(control)) {}
  ~CModuleLiveUpdate() override {
    // Closing ends the control's worker (and any download) before the
    // module's use is given back.
    m_control->Close();
    // Released by hand because members are destroyed only after this body, which would be after
    // TerminateModule.
    m_control = nullptr;
    TerminateModule(m_fileName.c_str());
  }

  HRESULT WMLive(const std::wstring& productId, const std::wstring& productVersion, bool isLive) override {
    DISPID id = 0;
    HRESULT hr = m_control->GetIDOfName(L"WMLive", &id);
    if (FAILED(hr)) return hr;
    // Automation order: the last argument first.
    VARIANT args[3];
    for (VARIANT& a : args) VariantInit(&a);
    args[0].vt = VT_BOOL;
    args[0].boolVal = isLive ? VARIANT_TRUE : VARIANT_FALSE;
    args[1].vt = VT_BSTR;
    args[1].bstrVal = SysAllocStringLen(productVersion.data(), static_cast<UINT>(productVersion.size()));
    args[2].vt = VT_BSTR;
    args[2].bstrVal = SysAllocStringLen(productId.data(), static_cast<UINT>(productId.size()));
    // A failed allocation leaves a null BSTR, which VariantClear accepts, so the loop at the end
    // can clear the arguments on both paths.
    if (!args[1].bstrVal || !args[2].bstrVal) {
      hr = E_OUTOFMEMORY;
    } else {
      DISPPARAMS params{args, nullptr, 3, 0};
      VARIANT result;
      VariantInit(&result);
      hr = m_control->Invoke(id, DISPATCH_METHOD, &params, &result);
      VariantClear(&result);
    }
    for (VARIANT& a : args) VariantClear(&a);
    return hr;
  }

 private:
  const std::wstring m_fileName;
  CQKPtr<IQKControl> m_control;
};

}  // namespace

std::unique_ptr<ILiveUpdateControl> BindLiveUpdateModule(const std::wstring& folder, const wchar_t* fileName,
                                                         HWND bar, int id) {
  if (!fileName || !bar) return nullptr;
  if (FAILED(LoadModuleAndInitialize(fileName, folder.c_str()))) return nullptr;
  CQKPtr<IQKControl> control;
  HWND window = nullptr;
  const RECT none{0, 0, 0, 0};
  // The module's use is taken by now, so a failure has to undo things in order: close the control
  // if there is one, drop the reference, then give the use back.
  if (FAILED(CreateModuleInstance(fileName, kLiveUpdateControlClsid, IQKControl::Iid(), control.PutVoid())) ||
      !control || FAILED(control->CreateControlWindow(bar, &none, &window))) {
    if (control) control->Close();
    control = nullptr;
    TerminateModule(fileName);
    return nullptr;
  }
  SetWindowLongPtrW(window, GWLP_ID, id);
  ShowWindow(window, SW_HIDE);
  try {
    return std::make_unique<CModuleLiveUpdate>(fileName, std::move(control));
  } catch (const std::bad_alloc&) {
    control->Close();
    control = nullptr;
    TerminateModule(fileName);
    return nullptr;
  }
}

void SetLiveUpdateBinder(LiveUpdateBinder binder) {
  std::lock_guard<std::mutex> g(BinderLock());
  Binder() = std::move(binder);
}

std::unique_ptr<ILiveUpdateControl> BindLiveUpdateControl(HWND bar, int id) {
  LiveUpdateBinder binder;
  {
    std::lock_guard<std::mutex> g(BinderLock());
    binder = Binder();
  }
  return binder ? binder(bar, id) : nullptr;
}

std::unique_ptr<ILiveUpdateControl> BindModuleLiveUpdate(HWND bar, int id) {
  const char* setting = std::getenv("ZEP_LIVE_UPDATE");
  if (setting && std::strcmp(setting, "off") == 0) return nullptr;
  return BindLiveUpdateModule(ControlModuleFolder(), kLiveUpdateModuleFileName, bar, id);
}

bool TakeLiveUpdateSlot(const void* bar) {
  const void* empty = nullptr;
  // On failure the exchange writes the value it found into its first argument, hence the local. A
  // bar that already holds the slot gets false too, since the slot is not empty.
  return g_slot.compare_exchange_strong(empty, bar);
}

void ReleaseLiveUpdateSlot(const void* bar) {
  const void* mine = bar;
  // Does nothing unless `bar` holds the slot, so a bar that never got it can call this without
  // emptying another bar's.
  g_slot.compare_exchange_strong(mine, nullptr);
}

bool HoldsLiveUpdateSlot(const void* bar) { return bar != nullptr && g_slot.load() == bar; }
