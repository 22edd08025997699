// The embedded media player as the bar drives it: the player control's
// dispatch operations the bar uses (URL, controls.play/stop, settings.volume
// and mute, fullScreen, uiMode, stretchToFit, enableContextMenu, close),
// hosted in a child window of the control window.
//
// Headless there is no media player control: the stand-in CHeadlessPlayer
// makes the host window and keeps what it is told, so the bar's use of the
// player can be followed. A host with a real player sets a factory.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/uitypes.h"

// What the player reports back to the control that hosts it, on the UI
// thread. Button bits as the player's MouseUp event has them: 1 left,
// 2 right, 4 middle; shift state 1 shift, 2 control, 4 alt; x and y in the
// player window's client coordinates.
class IMediaPlayerEvents {
 public:
  virtual void OnPlayerMouseUp(short button, short shiftState, long x, long y) = 0;
  virtual void OnPlayerDoubleClick(short button, short shiftState, long x, long y) = 0;
  // The player's play state, as the player control numbers it (0 undefined,
  // 1 stopped, 2 paused, 3 playing, 6 buffering, 8 media ended, 9
  // transitioning, 10 ready).
  virtual void OnPlayerStateChange(long newState) = 0;
  // The media cannot be opened or played: the player's error code and its
  // description.
  virtual void OnPlayerError(HRESULT code, const std::wstring& description) = 0;

 protected:
  ~IMediaPlayerEvents() = default;
};

class IMediaPlayer {
 public:
  virtual ~IMediaPlayer() = default;

  // Where the player's events go (null: nowhere). The sink outlives the
  // player or is cleared first.
  virtual void SetEvents(IMediaPlayerEvents* events) = 0;

  // The window hosting the player (a child of the control window).
  virtual HWND Window() const = 0;
  // Reading `controls`: false when the player has none (no play/stop).
  virtual bool HasControls() = 0;
  virtual HRESULT PutURL(const std::wstring& url) = 0;
  virtual HRESULT Play() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT PutVolume(long volume) = 0;
  virtual HRESULT PutMute(bool mute) = 0;
  // Dispatch errors come back as failed results.
  virtual HRESULT GetFullScreen(bool* fullScreen) = 0;
  virtual HRESULT PutFullScreen(bool fullScreen) = 0;
  virtual HRESULT PutUiMode(const std::wstring& mode) = 0;
  virtual HRESULT PutStretchToFit(bool stretch) = 0;
  virtual HRESULT PutEnableContextMenu(bool enable) = 0;
  virtual HRESULT Close() = 0;
};

// Reports a mouse message of a player's window to `events` as the player
// does: a button release as MouseUp, a double-click as the double-click
// event, with the button and shift bits above. False (nothing reported) for
// other messages or without events.
bool ReportPlayerMouse(IMediaPlayerEvents* events, UINT message, WPARAM wParam, LPARAM lParam);

// Makes a visible player window named `name` with child id `id` under
// `parent` (an empty rectangle); null when it cannot be made.
using MediaPlayerFactory = std::function<std::unique_ptr<IMediaPlayer>(HWND parent, int id, const wchar_t* name)>;
// Null restores the headless stand-in.
void SetMediaPlayerFactory(MediaPlayerFactory factory);
std::unique_ptr<IMediaPlayer> CreateMediaPlayer(HWND parent, int id, const wchar_t* name);

// The stand-in: a window of class "ZepMediaPlayer" (with double-clicks) and
// the player's state. Button releases and double-clicks in its window go to
// the events as the player's MouseUp and DoubleClick.
class CHeadlessPlayer : public IMediaPlayer {
 public:
  ~CHeadlessPlayer() override;
  // False when the window cannot be made.
  bool Create(HWND parent, int id, const wchar_t* name);

  void SetEvents(IMediaPlayerEvents* events) override { m_events = events; }
  IMediaPlayerEvents* Events() const { return m_events; }
  HWND Window() const override { return m_hwnd; }
  bool HasControls() override { return m_hwnd != nullptr && !m_closed; }
  HRESULT PutURL(const std::wstring& url) override;
  HRESULT Play() override;
  HRESULT Stop() override;
  HRESULT PutVolume(long volume) override;
  HRESULT PutMute(bool mute) override;
  HRESULT GetFullScreen(bool* fullScreen) override;
  HRESULT PutFullScreen(bool fullScreen) override;
  HRESULT PutUiMode(const std::wstring& mode) override;
  HRESULT PutStretchToFit(bool stretch) override;
  HRESULT PutEnableContextMenu(bool enable) override;
  HRESULT Close() override;

  // What the player was told.
  const std::wstring& URL() const { return m_url; }
  bool IsPlaying() const { return m_playing; }
  long Volume() const { return m_volume; }
  bool IsMuted() const { return m_mute; }
  bool IsFullScreen() const { return m_fullScreen; }
  const std::wstring& UiMode() const { return m_uiMode; }
  bool StretchToFit() const { return m_stretch; }
  bool ContextMenuEnabled() const { return m_contextMenu; }
  bool IsClosed() const { return m_closed; }
  int PlayCount() const { return m_playCount; }
  int StopCount() const { return m_stopCount; }
  // Tests: full-screen reads and writes fail as a player's dispatch errors.
  void SetFullScreenFails(bool fails) { m_fullScreenFails = fails; }
  // Tests: the player reports that it cannot play (and stops), or a new
  // play state.
  void ReportError(HRESULT code, const std::wstring& description);
  void ReportState(long state);

 private:
  HWND m_hwnd = nullptr;
  IMediaPlayerEvents* m_events = nullptr;
  std::wstring m_url;
  bool m_playing = false;
  long m_volume = 50;
  bool m_mute = false;
  bool m_fullScreen = false;
  std::wstring m_uiMode = L"full";
  bool m_stretch = false;
  bool m_contextMenu = true;
  bool m_closed = false;
  bool m_fullScreenFails = false;
  int m_playCount = 0;
  int m_stopCount = 0;
};
