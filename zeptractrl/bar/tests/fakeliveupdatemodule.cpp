// The module FakeBorrix: a stand-in for the live-update module that answers
// the live-update control's class with a control whose WMLive only records
// its call (nothing is downloaded). Another class gives a control whose
// properties read the record: Calls, Product, Version, IsLive, Windows (the
// live controls with a window that is a child of a window) and Closes.
#include <new>
#include <string>

#include "platform/ui/control/controlbase.h"
#include "platform/ui/winuser.h"
#include "shared/module.h"
#include "shared/pooled.h"

namespace {

// Initialize raises this count and Terminate lowers it. CreateInstance refuses to build a control
// while it is zero, so a caller must initialize the module first.
CModuleUseCount g_useCount;

struct Record {
  long calls = 0;
  std::wstring product, version;
  bool isLive = true;
  long closes = 0;
  long childWindows = 0;
};
// One record serves the whole module, so a control made for the record class can read what a
// different control stored. Neither Initialize nor Terminate resets it: the counts run on for as
// long as the module stays loaded.
Record g_record;

// Passing the length keeps embedded nulls and turns empty text into an empty BSTR rather than a
// null one. Each call allocates a new string, which the receiver of the VARIANT has to free.
void SetText(VARIANT* v, const std::wstring& text) {
  v->vt = VT_BSTR;
  v->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

class CFakeLiveUpdateCtrl : public CControlBase {
 public:
  QK_CLASS(CFakeLiveUpdateCtrl)

  CFakeLiveUpdateCtrl() {
    Dispatch().AddMethod(1, L"WMLive", {VT_BSTR, VT_BSTR, VT_BOOL}, [](std::vector<VARIANT>& args, VARIANT* r) {
      ++g_record.calls;
      // A null BSTR is a valid way to pass an empty string, and assigning a null pointer to a
      // wstring is not allowed, so null is stored as empty text.
      g_record.product = args[0].bstrVal ? args[0].bstrVal : L"";
      g_record.version = args[1].bstrVal ? args[1].bstrVal : L"";
      g_record.isLive = args[2].boolVal != VARIANT_FALSE;
      r->vt = VT_BOOL;
      r->boolVal = VARIANT_TRUE;
      return S_OK;
    });
    // The getter captures the address, not the number, so each read gives the count at that
    // moment. This relies on the record outliving the controls.
    auto number = [this](DISPID id, const wchar_t* name, const long* value) {
      Dispatch().AddProperty(id, name, VT_I4, [value](VARIANT* v) {
        v->vt = VT_I4;
        v->lVal = *value;
        return S_OK;
      });
    };
    number(10, L"Calls", &g_record.calls);
    number(11, L"Closes", &g_record.closes);
    number(12, L"Windows", &g_record.childWindows);
    Dispatch().AddProperty(13, L"Product", VT_BSTR, [](VARIANT* v) {
      SetText(v, g_record.product);
      return S_OK;
    });
    Dispatch().AddProperty(14, L"Version", VT_BSTR, [](VARIANT* v) {
      SetText(v, g_record.version);
      return S_OK;
    });
    Dispatch().AddProperty(15, L"IsLive", VT_BOOL, [](VARIANT* v) {
      v->vt = VT_BOOL;
      v->boolVal = g_record.isLive ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    });
  }
  // Closing here, while the object is still this class, lets a virtual call to OnClose reach the
  // override below. From the base destructor it would not.
  ~CFakeLiveUpdateCtrl() { Close(); }

  HRESULT QueryInterface(const QKIID& iid, void** out) override { return QkQueryInterface<IQKControl>(this, iid, out); }

 protected:
  LRESULT OnWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override {
    // The parent test is the same on create and destroy, so a window counted once is also removed
    // once: two child windows created and one destroyed leave 1.
    if (message == WM_CREATE && GetParent(hwnd)) ++g_record.childWindows;
    if (message == WM_DESTROY && GetParent(hwnd)) --g_record.childWindows;
    return CControlBase::OnWindowMessage(hwnd, message, wParam, lParam);
  }
  void OnClose() override { ++g_record.closes; }
};

const QKCLSID kControlClsid{"CBorrixCtrl!QKCLSID"};
const QKCLSID kRecordClsid{"CFakeLiveUpdateRecord!QKCLSID"};

}  // namespace

QK_MODULE_EXPORT HRESULT Initialize(const wchar_t*, const wchar_t*) { return g_useCount.Enter(); }

QK_MODULE_EXPORT HRESULT CreateInstance(const QKCLSID* clsid, const QKIID* iid, void** out) {
  if (clsid == nullptr || iid == nullptr || out == nullptr) return E_INVALIDARG;
  if (g_useCount.Count() == 0) return E_UNEXPECTED;
  // Both class ids produce the same control type, so closing a record reader can add to the closes
  // as well.
  if (*clsid != kControlClsid && *clsid != kRecordClsid) return E_NOINTERFACE;
  try {
    return CreatePooledAndQuery<CFakeLiveUpdateCtrl>(*iid, out);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

QK_MODULE_EXPORT HRESULT Terminate() { return g_useCount.Leave(); }
