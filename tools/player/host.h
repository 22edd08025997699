// The player's window: a top-level window titled "ZEPTRA Player" ("<channel>
// - ZEPTRA Player" once the channel's name is known), placed by the screen,
// with the player's icon and the player control (module ZEPTRACTRL, loaded
// by file name from the program's folder) filling its client area, its
// properties set by name through the control's dispatch as a page's params
// would set them.
//
// The host and the control talk through the control's dispatch (its
// properties, methods and events, as a page's script would) and its
// IPlayerHostLink: the control tells the channel's name (the title),
// whether the picture shows (the state printed) and when a stop's leave is
// through; the host asks it whether a point is over the picture.
//
// Closing the window (from the window manager, or a posted WM_CLOSE) hides
// it and stops the channel through the control's Stop while the kernel is
// still in use, so the channel's leave (the leaving report to the channel
// server) goes out in the background; once the control tells the leave is
// through, at the latest after a grace, or at a second close, the control
// is closed, the window destroyed and the message loop ends. The control's
// Close alone would end the kernel's use at once, cutting a leave under
// way.
//
// Keys and the wheel (hostinput.cpp), whichever of the control's child
// windows has the focus: Escape leaves full screen, f toggles it, space
// plays or stops, m mutes, Up/Down and the mouse wheel over the picture
// change the control's Volume; F4 opens the property page. With state printing on, the control's state is printed
// as it changes: "waiting" while the waiting page shows, "playing" once the
// channel plays (the player shows in the picture area), "stopping" at the
// close, "closed" at the end, and "properties" while the control's property
// page is open.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/uitypes.h"
#include "shared/iplayerhost.h"
#include "shared/iqkcontrol.h"
#include "shared/iqkpropertypage.h"
#include "shared/qkptr.h"
#include "tools/player/properties.h"

struct HostConfig {
  int width = 640;        // the control's client size
  int height = 480 + 32;  // the picture and the control bar
  std::wstring title = L"ZEPTRA Player";  // until the channel's name is known
  std::vector<PropertySetting> settings;  // applied in order
  bool printState = false;
  // How long the channel's leave may take after its stop before the
  // control is closed (the kernel gives up what is still under way then).
  unsigned leaveGraceMs = 3000;
};

// Makes a property page for the control (null when there is none).
using PropertyPageMaker = std::function<CQKPtr<IQKPropertyPage>()>;

class CPlayerHost {
 public:
  CPlayerHost();
  ~CPlayerHost();
  CPlayerHost(const CPlayerHost&) = delete;
  CPlayerHost& operator=(const CPlayerHost&) = delete;

  // Loads and starts the module from `folder` (ending with '/') and makes
  // the control. False, with *error set, when it cannot.
  bool Load(const std::wstring& folder, std::string* error);
  // Hosts a control made elsewhere (tests: a control in this process), its
  // property pages from `makePage`; instead of Load.
  void Use(IQKControl* control, PropertyPageMaker makePage);
  // Makes the window, sets the properties, creates the control's window in
  // it. False, with *error set, when it cannot (a property the control
  // refuses included).
  bool Open(const HostConfig& config, std::string* error);
  HWND Window() const { return m_window; }
  // Runs the message loop until the window is gone; the exit code.
  int Run();
  // Runs the messages queued now through the same loop, without waiting;
  // false once the loop would have ended (tests).
  bool RunPending();
  // Opens the control's property page (modal) over the window; false when
  // the module offers none or it fails. F4 in the window does the same. A
  // close asked for meanwhile closes the page (as Cancel) first.
  bool ShowPropertyPage();
  // Releases the control and terminates the module (also done on
  // destruction).
  void Unload();

 private:
  // The control's events: whether a play runs.
  class CEvents : public IQKControlEventSink {
   public:
    explicit CEvents(CPlayerHost* host) : m_host(host) {}
    HRESULT OnControlEvent(DISPID event, DISPPARAMS* params) override;

   private:
    CPlayerHost* m_host;
  };
  // What the control tells its window: the title, the picture, the end of
  // a close.
  class CNotices : public IPlayerHostSink {
   public:
    explicit CNotices(CPlayerHost* host) : m_host(host) {}
    void OnChannelNameChanged(const wchar_t* name) override;
    void OnPictureShown(bool shown) override;
    void OnLeaveDone() override;

   private:
    CPlayerHost* m_host;
  };

  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  HRESULT Put(const PropertySetting& setting);
  void Advise();
  // The state as the control last told it ("playing" or "waiting").
  void PrintPictureState();
  // One message of the loop: the host's keys and wheel first.
  void Dispatch(const MSG& msg);
  // Keys and the wheel meant for the window or a child of it
  // (hostinput.cpp); true when taken.
  bool TakeInput(const MSG& msg);
  bool IsOurs(HWND hwnd) const;
  bool OverPicture(POINT screen);
  bool GetBool(const wchar_t* name, bool* value);
  bool GetNumber(const wchar_t* name, double* value);
  void PutBool(const wchar_t* name, bool value);
  void PutNumber(const wchar_t* name, double value);
  void StepVolume(int steps);
  bool Call(const wchar_t* method);
  void FinishClose();
  void PrintState(const char* state);

  bool m_loaded = false;
  CQKPtr<IQKControl> m_control;
  PropertyPageMaker m_makePage;
  CEvents m_events{this};
  CNotices m_notices{this};
  CQKPtr<IPlayerHostLink> m_link;
  DISPID m_onStart = DISPID_UNKNOWN;
  DISPID m_onStop = DISPID_UNKNOWN;
  DWORD m_eventCookie = 0;
  bool m_advised = false;
  bool m_playing = false;  // between the control's OnStart and a stop
  int m_wheel = 0;         // wheel movement not yet a volume step
  HWND m_window = nullptr;
  HWND m_controlWindow = nullptr;
  bool m_printState = false;
  bool m_closing = false;
  bool m_pictureShown = false;
  CQKPtr<IQKPropertyPage> m_page;  // while it is shown
  bool m_closeDeferred = false;
  unsigned m_leaveGraceMs = 3000;
  std::string m_state;
};
