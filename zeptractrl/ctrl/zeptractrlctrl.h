// CZEPTRACTRLCtrl: the player control a web page embeds to watch a channel.
// It offers the page's properties (FullScreen, EnableContextMenu, Mute,
// Volume, ChannelUrl, AutoStart, ControlWnd, WaitingPage) with their change
// handlers, the methods Start and Stop, and the declared events; keeps its
// properties through a property bag; owns the control bar (which owns the
// kernel session and the embedded player) and the browser that shows the
// waiting page while nothing plays, and lays the three out in its window.
//
// Dispatch interface _DZEPTRACTRL: 2 FullScreen, 3 EnableContextMenu,
// 4 Mute (BOOL), 5 Volume (double), 6 ChannelUrl (BSTR), 7 AutoStart,
// 8 ControlWnd (BOOL), 9 WaitingPage (BSTR); 11 Start () -> BOOL, 13 Stop ()
// -> BOOL. Events _DZEPTRACTRLEvents: 1 OnStart, 2 OnPlay, 3 OnPause,
// 4 OnStop, 5 OnError (uint32 errcode). OnStart is raised when a play
// starts (Start, AutoStart), OnStop when it stops (Stop, or the play ended
// by itself: a kernel error or stop), in the order they happen. The others
// are never raised.
//
// A host window talks to the control through IPlayerHostLink: it hears the
// channel's name, whether the picture shows and, after each Stop, when the
// stopped channel has left (so it can close without cutting the leaving
// report), and asks whether a point is over the picture.
//
// Volume is kept within 0 to 100 (a value outside is taken as the nearer
// end; a value that is no number is refused). The waiting page is kept as
// AcceptWaitingPage makes it; a channel address reaches the kernel only
// through the session's address parser.
//
// Everything runs on the thread that made the control (the host's UI
// thread).
#pragma once

#include <memory>
#include <string>

#include "platform/ui/control/controlbase.h"
#include "shared/iplayerhost.h"
#include "zeptractrl/bar/controldlg.h"
#include "zeptractrl/ctrl/propertybag.h"
#include "zeptractrl/ctrl/webbrowser.h"

class CZEPTRACTRLCtrl : public CControlBase,
                        public IQKPersistPropertyBag,
                        public IPlayerHostLink,
                        private IMediaPlayerEvents,
                        private IBarLeaveEvents {
 public:
  QK_CLASS(CZEPTRACTRLCtrl)
  QK_COUNTED_ACROSS_INTERFACES

  // The bar opens `session` at once, so the kernel is bound before the
  // control has a window.
  explicit CZEPTRACTRLCtrl(std::unique_ptr<IBarSession> session);
  ~CZEPTRACTRLCtrl();

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // IQKPersistPropertyBag.
  HRESULT InitNew() override;
  HRESULT Load(IQKPropertyBag* bag) override;
  HRESULT Save(IQKPropertyBag* bag, BOOL clearDirty) override;
  HRESULT IsDirty() override;

  // IPlayerHostLink.
  HRESULT SetHostSink(IPlayerHostSink* sink) override;
  HRESULT IsOverPicture(POINT screen, BOOL* over) override;

  // The properties: each setter stores the value and runs its change
  // handler.
  bool GetFullScreen() const { return m_fullScreen; }
  void SetFullScreen(bool value);
  // The player's full-screen mode now (kept as FullScreen), while there is a
  // player that tells it; else FullScreen as set.
  bool CurrentFullScreen();
  bool GetEnableContextMenu() const { return m_enableContextMenu; }
  void SetEnableContextMenu(bool value);
  bool GetMute() const { return m_mute; }
  void SetMute(bool value);
  double GetVolume() const { return m_volume; }
  // False (nothing changed) for a value that is no number.
  bool SetVolume(double value);
  const std::wstring& GetChannelUrl() const { return m_channelUrl; }
  void SetChannelUrl(const std::wstring& value);
  bool GetAutoStart() const { return m_autoStart; }
  void SetAutoStart(bool value);
  bool GetControlWnd() const { return m_controlWnd; }
  void SetControlWnd(bool value);
  const std::wstring& GetWaitingPage() const { return m_waitingPage; }
  void SetWaitingPage(const std::wstring& value);

  // The methods.
  bool Start();
  bool Stop();

  // The player's MouseUp event: the right button opens the context menu
  // (once, though the control window may report the same release).
  void OnPlayerMouseUp(short button, short shiftState, long x, long y) override;
  // The player's DoubleClick event: as a double-click in the control, the
  // left button toggles full screen.
  void OnPlayerDoubleClick(short button, short shiftState, long x, long y) override;

  // The property exchange in both directions (no apply step).
  void ExchangeProperties(CPropExchange& px);

  CControlDlg& Bar() { return m_bar; }
  IWebBrowser* Browser() const { return m_browser.get(); }
  bool IsWaitingPageVisible() const { return m_waitingPageVisible; }
  bool IsModified() const { return m_modified; }
  const std::wstring& DefaultPage() const { return m_defaultWaitingPage; }
  // The control module's folder, ending with its separator.
  static std::wstring ModuleFolder();

 protected:
  LRESULT OnWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnClose() override;

 private:
  void AddDispatch();
  void SetDefaults();
  void ApplyAll();
  bool PlayerExists() const { return m_bar.GetPlayer() != nullptr; }
  void SetModifiedFlag() { m_modified = true; }
  // Stop, show the waiting page, play ChannelUrl.
  bool Replay();
  void ShowWaitingPage(bool visible);
  // The client rectangle less the bar.
  RECT PlayArea() const;
  void Layout(int width, int height);

  void OnFullScreenChanged();
  void OnEnableContextMenuChanged();
  void OnMuteChanged();
  void OnVolumeChanged();
  void OnChannelUrlChanged();
  void OnControlWndChanged();
  void OnWaitingPageChanged();
  // Hands the browser what the waiting page should say (the bar's text).
  void ShowWaitingText();

  int OnCreate(HWND hwnd);
  void OnDestroy();
  LRESULT OnControlCommand(WPARAM command);
  void OnPaint(HWND hwnd);
  void OnRightButtonUp();
  void ToggleFullScreen();
  // OnStop when a play was started (`always`: whatever it was).
  void ReportStop(bool always);
  // The host hears when the stop just made is through: at once, or once
  // the session tells the stopped channel has left.
  void WatchLeave();
  // IBarLeaveEvents.
  void OnLeft() override;
  void ShowPictureState(bool shown);
  // The bar reports the player's state and errors itself.
  void OnPlayerStateChange(long) override {}
  void OnPlayerError(HRESULT, const std::wstring&) override {}

  CControlDlg m_bar;
  std::unique_ptr<IWebBrowser> m_browser;
  bool m_mute = false;
  bool m_waitingPageVisible = true;
  double m_volume = 100.0;
  bool m_fullScreen = false;
  bool m_autoStart = true;
  bool m_controlWnd = true;
  bool m_enableContextMenu = true;
  long m_state = 0;
  std::wstring m_channelUrl;
  std::wstring m_waitingPage;
  const std::wstring m_defaultWaitingPage;
  bool m_modified = false;
  HWND m_hwnd = nullptr;
  IPlayerHostSink* m_hostSink = nullptr;
  bool m_playStarted = false;  // between OnStart and OnStop
  bool m_leaveWatched = false;  // the host waits for the stopped channel to leave
  bool m_pictureShown = false;
  bool m_playerRightUpSeen = false;
  DWORD m_playerRightUpTick = 0;
};
