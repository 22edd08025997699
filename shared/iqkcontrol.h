// The boundary between a control and its container (a page host, another
// control, a test): the control's dispatch interface, the container's event
// sink and the container's site with its ambient properties.
//
// A control belongs to the thread that created it: its methods, its events,
// its windows and its site calls run there. Invoke from another thread is
// refused (RPC_E_WRONG_THREAD). Events reach every advised sink on that
// thread; arguments follow the automation order (the last argument first).
#pragma once

#include "platform/com/oleauto.h"
#include "platform/ui/uitypes.h"
#include "shared/qkunknown.h"

// Ambient properties a container may answer.
constexpr DISPID DISPID_AMBIENT_BACKCOLOR = -701;
constexpr DISPID DISPID_AMBIENT_LOCALEID = -705;
constexpr DISPID DISPID_AMBIENT_USERMODE = -709;
constexpr DISPID DISPID_AMBIENT_UIDEAD = -710;

// Receives the events of a control. The container keeps it alive until it
// calls Unadvise (or the control is closed).
struct IQKControlEventSink {
  // One event with its arguments; by-reference arguments (VT_BYREF) may be
  // written. The result is not looked at.
  virtual HRESULT OnControlEvent(DISPID event, DISPPARAMS* params) = 0;

 protected:
  ~IQKControlEventSink() = default;
};

// The container's side of one control.
struct IQKControlSite {
  // The value of an ambient property into `value` (initialised by the
  // caller); DISP_E_MEMBERNOTFOUND when the container has none.
  virtual HRESULT GetAmbientProperty(DISPID id, VARIANT* value) = 0;

 protected:
  ~IQKControlSite() = default;
};

struct IQKControl : IQKUnknown {
  QK_INTERFACE(IQKControl)

  // The dispatch id of a method, property or event by name (A-Z folded);
  // DISP_E_UNKNOWNNAME when the control has none of that name.
  virtual HRESULT GetIDOfName(const wchar_t* name, DISPID* id) = 0;
  // Calls a method (DISPATCH_METHOD) or reads (DISPATCH_PROPERTYGET) or
  // writes (DISPATCH_PROPERTYPUT with the named argument DISPID_PROPERTYPUT)
  // a property. `result` may be null; else it is initialised by the caller
  // and receives the result, which the caller clears.
  virtual HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) = 0;
  // Adds an event sink; `cookie` identifies it for Unadvise.
  virtual HRESULT Advise(IQKControlEventSink* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  // Sets (or with null clears) the container's site.
  virtual HRESULT SetClientSite(IQKControlSite* site) = 0;
  // Creates the control's window as a child of `parent` (a hidden pop-up
  // without parent) at `rect`; S_FALSE with the same window when it exists.
  virtual HRESULT CreateControlWindow(HWND parent, const RECT* rect, HWND* window) = 0;
  // Ends what the control does, destroys its window, drops the sinks and the
  // site. The control answers no further call but Release.
  virtual HRESULT Close() = 0;
};
