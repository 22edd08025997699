// CControlBase: the headless control framework's base class. It answers the
// container's calls of IQKControl from a dispatch table, keeps the event
// sinks and the site, fires events on the owner thread, gives worker threads
// a way onto the owner thread (COwnerThreadCalls) and makes the control's
// window on demand (a control may live without one).
//
// A derived class fills the table in its constructor, implements the
// reference counting (CPooledObject) and QueryInterface, ends its own work
// in OnClose and calls Close from its destructor.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/ui/control/dispatchtable.h"
#include "platform/ui/control/ownercalls.h"
#include "shared/iqkcontrol.h"

class CControlBase : public IQKControl {
 public:
  HRESULT GetIDOfName(const wchar_t* name, DISPID* id) override;
  HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) override;
  HRESULT Advise(IQKControlEventSink* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT SetClientSite(IQKControlSite* site) override;
  HRESULT CreateControlWindow(HWND parent, const RECT* rect, HWND* window) override;
  HRESULT Close() override;

  HWND ControlWindow() const { return m_window; }
  bool IsClosed() const { return m_closed.load(); }

 protected:
  // On the thread that owns the control from now on.
  CControlBase();
  ~CControlBase();

  CDispatchTable& Dispatch() { return m_dispatch; }
  COwnerThreadCalls& OwnerCalls() { return m_calls; }

  // Owner thread: gives the event to every sink advised when it is reached.
  // `args` in natural order, matching the event's declared types; values
  // that the sinks write through by-reference arguments stay in the caller's
  // variables. E_UNEXPECTED off the owner thread or once closed,
  // E_INVALIDARG when the arguments do not match the declaration.
  HRESULT FireEvent(DISPID id, const std::vector<VARIANT>& args);
  // The container's ambient property; false when there is no site or the
  // site has none. `value` is cleared first.
  bool GetAmbient(DISPID id, VARIANT* value);
  // The container's user mode (TRUE unless the site says otherwise).
  bool AmbientUserMode();

  // Ends the derived control's work; called once by Close on the owner
  // thread before the window is destroyed.
  virtual void OnClose() {}
  // Messages of the control window.
  virtual LRESULT OnWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  struct Advised {
    DWORD cookie;
    IQKControlEventSink* sink;
  };

  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  bool StillAdvised(DWORD cookie);

  CDispatchTable m_dispatch;
  COwnerThreadCalls m_calls;
  std::mutex m_lock;  // sinks and site
  std::vector<Advised> m_sinks;
  DWORD m_nextCookie = 1;
  IQKControlSite* m_site = nullptr;
  HWND m_window = nullptr;
  std::atomic<bool> m_closed{false};
};
