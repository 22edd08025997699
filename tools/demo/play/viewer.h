// The viewer's side of the play: the player control's kernel session over
// the real kernel module, a channel address handed to it, and the session's
// play-state calls printed as they come. The session polls the kernel from a
// thread timer; Pump runs this thread's message loop so it does, returning
// after each message.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "shared/iplaychanneladv.h"
#include "shared/qkptr.h"
#include "zeptractrl/session/kernelsession.h"

class CViewer : public IPlayStateSink {
 public:
  CViewer() = default;
  CViewer(const CViewer&) = delete;
  CViewer& operator=(const CViewer&) = delete;
  ~CViewer() { Close(); }

  // Binds the kernel module from `folder` (with a trailing separator).
  bool Open(const std::wstring& folder);
  // Hands the session a channel address and plays its channel.
  bool Play(const std::wstring& address);
  // Stops the play. The session lets go of the kernel's play channel right
  // away, which would close it before it has left the channel; the viewer
  // keeps it until LeftChannel says its leave has ended.
  void Stop();
  // True once the kept play channel has stopped (or when none is kept);
  // then it is released.
  bool LeftChannel();
  void Close();
  // Runs the thread's message loop until a message was handled (the poll
  // timer fires every half second).
  void Pump();

  bool Playing() const { return m_playing; }
  bool Failed() const { return m_failed; }
  uint32_t ErrorCode() const { return m_error; }
  uint16_t PlayerPort() const { return m_port; }
  // The URL the kernel hands its player (UTF-8; empty before playing) and
  // its path, the one its media server serves ("/" when it gave none).
  const std::string& PlayerUrl() const { return m_url; }
  std::string PlayerPath() const;
  int32_t SessionState() const { return m_session.GetState(); }
  // The session's current player object, or null (no reference added).
  IPlayChannelAdv* PlayChannelAdv() { return m_session.GetPlayChannelAdv(); }
  // The play channel's window and stream, as one line of text.
  std::string PlayStatus();

  // IPlayStateSink
  void OnConnecting(CChannelWrapper* channel) override;
  void OnPlaying(CChannelWrapper* channel, const std::wstring& url) override;
  void OnError(CChannelWrapper* channel, uint32_t code) override;
  void OnStopped(CChannelWrapper* channel) override;
  void OnBuffering(CChannelWrapper* channel) override;

 private:
  CKernelSession m_session;
  CQKPtr<IPlayChannelAdv> m_leaving;
  bool m_playing = false;
  bool m_failed = false;
  uint32_t m_error = 0;
  uint16_t m_port = 0;
  std::string m_url;
};
