// The embedded media player over libmpv (platform/wmp): a black child window
// of the control window that the video is drawn into on a screen, playing
// only the kernel's local media server (http://127.0.0.1:<port>). Its play
// states and errors, and the button releases and double-clicks of its
// window, go to the events on the UI thread.
#pragma once

#include <string>

#include "platform/wmp/mpvcore.h"
#include "zeptractrl/bar/mediaplayer.h"

class CMpvPlayer : public IMediaPlayer {
 public:
  CMpvPlayer() = default;
  ~CMpvPlayer() override;
  CMpvPlayer(const CMpvPlayer&) = delete;
  CMpvPlayer& operator=(const CMpvPlayer&) = delete;

  // Makes the window (class "ZepMpvPlayer") and starts the player: video
  // into the window's native window on a screen, sound to the default
  // output; headless (or without a native window) no video output, and no
  // sound headless. False when the window cannot be made; a player libmpv
  // cannot start has no controls.
  bool Create(HWND parent, int id, const wchar_t* name);

  void SetEvents(IMediaPlayerEvents* events) override { m_events = events; }
  IMediaPlayerEvents* Events() const { return m_events; }
  HWND Window() const override { return m_hwnd; }
  bool HasControls() override { return m_hwnd != nullptr && !m_closed && m_core.IsOpen(); }
  // Only http://127.0.0.1:<port>[/path]: anything else is refused with
  // E_INVALIDARG and reported as a player error.
  HRESULT PutURL(const std::wstring& url) override;
  HRESULT Play() override;
  HRESULT Stop() override;
  // Clamped to 0-100.
  HRESULT PutVolume(long volume) override;
  HRESULT PutMute(bool mute) override;
  HRESULT GetFullScreen(bool* fullScreen) override;
  HRESULT PutFullScreen(bool fullScreen) override;
  // Kept; the player shows no controls of its own in any mode.
  HRESULT PutUiMode(const std::wstring& mode) override;
  // True: the picture fills the window keeping its aspect; false: it is
  // never scaled up.
  HRESULT PutStretchToFit(bool stretch) override;
  // Kept; the player has no menu of its own.
  HRESULT PutEnableContextMenu(bool enable) override;
  HRESULT Close() override;

  const std::wstring& UiMode() const { return m_uiMode; }
  bool ContextMenuEnabled() const { return m_contextMenu; }
  // The player underneath (tests: play state, time position, volume).
  platform::wmp::CMpvCore& Core() { return m_core; }

 private:
  static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  // Tells the events what the player reported; false when the player went
  // away meanwhile.
  static bool Deliver(HWND hwnd, CMpvPlayer* self);

  HWND m_hwnd = nullptr;
  IMediaPlayerEvents* m_events = nullptr;
  platform::wmp::CMpvCore m_core;
  bool m_closed = false;
  bool m_fullScreen = false;  // headless
  std::wstring m_uiMode = L"full";
  bool m_contextMenu = true;
};

// Makes CMpvPlayer players (for SetMediaPlayerFactory).
MediaPlayerFactory MpvPlayerFactory();
