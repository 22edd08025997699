// A control's property page as a host opens it: the page edits the
// properties of one or more controls (through their dispatch) in a modal
// dialog. A module makes it with CreateInstance of the page's class id; the
// player control's page is class "CZEPTRACTRLPropPage!QKCLSID" of module
// ZEPTRACTRL.
//
// Everything runs on the thread that owns the controls (the host's UI
// thread).
#pragma once

#include "platform/win32/types.h"
#include "shared/iqkcontrol.h"
#include "shared/qkunknown.h"

struct IQKPropertyPage : IQKUnknown {
  QK_INTERFACE(IQKPropertyPage)

  // The controls the page edits (the page holds a reference to each until
  // the next call or its end); count 0 lets go of them. E_POINTER for a
  // null array or a null control (nothing changes then).
  virtual HRESULT SetObjects(ULONG count, IQKControl** controls) = 0;
  // Reads the first control's properties into the dialog, shows it over
  // `owner` (may be null) and runs its messages on the calling thread until
  // it is closed. Apply writes the fields to every control and stays; OK
  // writes them and closes; Cancel (or closing the window) writes nothing
  // more. S_OK after OK, S_FALSE after Cancel; E_UNEXPECTED without
  // controls; E_FAIL when the first control's properties cannot be read or
  // the dialog cannot be made.
  virtual HRESULT ShowModal(HWND owner) = 0;
};

// Asked of a property page with QueryInterface: its owner ends a page shown
// by ShowModal (as Cancel: nothing more is written), for instance when the
// owner's window is closed meanwhile. S_FALSE when no page is shown.
struct IQKPropertyPageCancel : IQKUnknown {
  QK_INTERFACE(IQKPropertyPageCancel)

  virtual HRESULT Cancel() = 0;
};
