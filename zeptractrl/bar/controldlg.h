// CControlDlg: the 32-pixel bar at the bottom of the player control and the
// owner of everything that plays. It owns the kernel session (opened when
// the bar is constructed), makes and drives the embedded media player (a
// child of the control window, not of the bar), shows the status text with
// the channel name, the current program and the progress, offers the play,
// stop and mute buttons and the volume slider, the context menu with its
// commands, and the information, program and about dialogs. It hears the
// session's play-state and channel events. The first bar of the process
// binds the embedded live-update control and asks it once for an update.
//
// The bar hears the player's events: a player that cannot play the stream
// while the session still plays says so in the status text until the next
// play or stop (or until the player plays); the player's mouse-up and
// double-click go on to the control's sink.
//
// UI thread only: the thread that made the bar. Its entry points and the
// session's and player's events check it (another thread's call ends the
// process).
#pragma once

#include "zeptractrl/bar/statustext.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/ownerthread.h"
#include "shared/endpoint.h"
#include "zeptractrl/bar/barsession.h"
#include "zeptractrl/bar/liveupdate.h"
#include "zeptractrl/bar/mediaplayer.h"
#include "zeptractrl/dialogs/aboutdlg.h"
#include "zeptractrl/dialogs/attributedlg.h"
#include "zeptractrl/uikit/picture.h"
#include "zeptractrl/uikit/uibutton.h"
#include "zeptractrl/uikit/uiwnd.h"
#include "zeptractrl/uikit/volumecontrol.h"

class CControlDlg : public CUIWnd, private IBarSessionEvents, private IMediaPlayerEvents {
 public:
  // Opens `session` with the control module's folder (a bar without a
  // session answers Play with E_FAIL). Takes the live-update slot when it
  // is empty.
  explicit CControlDlg(std::unique_ptr<IBarSession> session = CreateBarSession());
  ~CControlDlg() override;

  // Creates the bar window (hidden until ShowBar) as a child of the control
  // window, the player, the buttons, the slider and the status timer; binds
  // the live-update control when this bar holds the slot. False when the
  // player cannot be made (the bar window is gone again).
  bool Create(HWND controlWindow);
  // Where the player's mouse-up and double-click go (null: nowhere); the
  // sink outlives the bar or is cleared first.
  void SetPlayerEvents(IMediaPlayerEvents* events) { m_playerEvents = events; }

  HRESULT Play(const wchar_t* address);
  HRESULT Stop();
  void SetVolume(double volume);
  void SetMute(bool mute);
  void SetFullScreen(bool fullScreen);
  bool GetFullScreen();
  HRESULT OpenUrl(const std::wstring& url);
  void ShowBar(bool visible);
  void SetContextMenuEnabled(bool enabled) {
    m_owner.Check("CControlDlg::SetContextMenuEnabled");
    m_contextMenuEnabled = enabled;
  }
  // At a screen point; only while the context menu is enabled.
  void ShowContextMenu(POINT screenPoint);
  // Closes the kernel session and destroys it.
  void CloseSession();
  IBarSession* GetSession() const { return m_session.get(); }
  IMediaPlayer* GetPlayer() const { return m_player.get(); }

  // One status update (the timer's work).
  void UpdateStatusText();
  // Places the player and the bar's items in the control window's client
  // area.
  void Layout();

  bool IsPlaying() const { return m_playing; }
  bool IsMuted() const { return m_muted; }
  bool IsBarVisible() const { return m_barVisible; }
  bool IsContextMenuEnabled() const { return m_contextMenuEnabled; }
  const std::wstring& GetStatusText() const { return m_statusText; }
  // Why the player cannot play, as the status text shows it; empty when it
  // plays (or nothing was reported).
  const std::wstring& GetPlayerError() const { return m_playerError; }
  // Why the kernel gave the last play up, as the stopped bar shows it; empty
  // after a play or stop of the user's.
  const std::wstring& GetKernelError() const { return m_kernelError; }
  // What the waiting page should say now.
  const WaitingText& GetWaitingText() const { return m_waitingText; }
  const std::wstring& GetChannelName() const { return m_channelName; }
  uint32_t GetClientCount() const { return m_clientCount; }
  const std::vector<std::pair<std::wstring, std::wstring>>& GetLinks() const { return m_links; }
  bool HasLiveUpdate() const { return static_cast<bool>(m_liveUpdate); }
  CUIButton& PlayButton() { return m_playButton; }
  CUIButton& StopButton() { return m_stopButton; }
  CUIButton& SoundOnButton() { return m_soundOnButton; }
  CUIButton& SoundOffButton() { return m_soundOffButton; }
  CUIVolumeControl& VolumeSlider() { return m_volume; }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  // Stop without the status update.
  void StopPlay();
  // Drops what the bar holds of the channel played last (its name, record
  // and program) and tells the control that the name changed.
  void ForgetChannel();
  // IBarSessionEvents.
  void OnConnecting(IBarChannel*) override {}
  void OnPlaying(IBarChannel* channel, const std::wstring& url) override;
  void OnError(IBarChannel* channel, uint32_t code) override;
  void OnStopped(IBarChannel* channel) override;
  void OnBuffering(IBarChannel*) override {}
  void OnSuperseded(IBarChannel*, int32_t) override {}
  void OnChannelInfo(IBarChannel* channel, int32_t result) override;
  void OnPlaybill(IBarChannel*, int32_t) override {}
  void OnNowStatus(IBarChannel* channel, int32_t result) override;
  // IMediaPlayerEvents.
  void OnPlayerMouseUp(short button, short shiftState, long x, long y) override;
  void OnPlayerDoubleClick(short button, short shiftState, long x, long y) override;
  void OnPlayerStateChange(long newState) override;
  void OnPlayerError(HRESULT code, const std::wstring& description) override;
  void ClearPlayerError();
  void DestroyPlayer();

  bool OnCreate();
  void BindLiveUpdate();
  void OnEraseBackground(HDC dc);
  void OnCommand(UINT id);
  void SendControlCommand(WPARAM command);
  IBarChannel* CurrentChannel() const;
  void ShowInformationDialog();
  void ShowProgramDialog();
  void SetButtonsPlaying(bool playing);
  HWND ControlWindow() const;
  RECT StatusRect(int top) const;

  platform::COwnerThread m_owner;
  std::unique_ptr<IBarSession> m_session;
  bool m_playing = false;
  bool m_muted = false;
  std::wstring m_channelName;
  std::wstring m_channelId;
  ModeEndPoint m_channelEndPoint = kNullModeEndPoint;
  uint32_t m_clientCount = 0;
  std::vector<std::pair<std::wstring, std::wstring>> m_links;  // {title, URL}
  std::wstring m_description;
  std::wstring m_provider;
  std::wstring m_isp;
  std::wstring m_language;
  std::wstring m_content;
  BarProgram m_currentProgram;
  int32_t m_tickCounter = 0;
  std::wstring m_statusText;
  std::wstring m_playerError;
  std::wstring m_kernelError;
  // The waiting page's text while the kernel error (or a refused address)
  // stands, and the text last handed to the control.
  WaitingText m_problemText;
  WaitingText m_waitingText;
  // A play was asked for (until then the bar says nothing of a state).
  bool m_started = false;
  // The stream the player was last handed, and whether the player last
  // said it plays.
  std::wstring m_openedUrl;
  bool m_playerPlaying = false;
  IMediaPlayerEvents* m_playerEvents = nullptr;
  CUIButton m_playButton;
  CUIButton m_stopButton;
  CUIButton m_soundOnButton;
  CUIButton m_soundOffButton;
  CUIVolumeControl m_volume;
  CAttributeDlg m_attributeDlg;
  CAboutDlg m_aboutDlg;
  CPicture m_background;
  bool m_barVisible = false;
  bool m_contextMenuEnabled = false;
  std::unique_ptr<IMediaPlayer> m_player;
  std::unique_ptr<ILiveUpdateControl> m_liveUpdate;
  HWND m_controlWindow = nullptr;
};
