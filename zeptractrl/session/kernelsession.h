// CKernelSession: the player control's client of the streaming kernel. One
// belongs to each control bar. It binds the kernel module, makes the
// kernel's root factory and global object, drives at most one play channel
// at a time and polls the kernel every 500 ms from a thread timer on the UI
// thread: the play state first (turned into its own state and calls of the
// play-state sink), then the queries of every station and channel wrapper it
// holds. It keeps the wrappers in two maps by id and turns channel addresses
// into wrappers (sessionregistry.cpp). A stopped play's channel that tells
// when it has left (IPlayChannelLeaveNotice) is heard at once, through a
// message to the session's hidden window (leavenotice.h), not at a poll.
//
// UI thread only; the session has no lock. The kernel objects it calls take
// the kernel's own lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shared/endpoint.h"
#include "shared/qkptr.h"
#include "zeptractrl/session/ichanneleventsink.h"
#include "zeptractrl/session/iplaystatesink.h"
#include "zeptractrl/session/kernelmodule.h"
#include "zeptractrl/session/leavenotice.h"

struct IGlobal;
struct IStravonFactory;
struct IPlayChannelAdv;
struct IPlayChannel;
class CChannelWrapper;
class CStationWrapper;

// Session states: the kernel player state plus 1, 0 while there is no play
// channel.
enum KernelSessionState : int32_t {
  SESSION_NONE = 0,
  SESSION_STOPPED = 1,
  SESSION_CONNECTING = 2,
  SESSION_BUFFERING = 3,
  SESSION_PLAYING = 4,
  SESSION_CLEANING = 5,
};

// The kernel's play timer period.
constexpr uint32_t kKernelPollPeriod = 500;
// How long a stopped play's leave is watched at most.
constexpr uint32_t kLeaveWatchMs = 60000;

// Reads the window size of the player's play channel and the count of
// packages it really holds (IPlayChannelAdv::GetPlayChannel, then
// IPlayChannel::GetSampleStatus).
using PlayChannelFillReader = HRESULT (*)(IPlayChannelAdv* player, uint32_t* capacity, uint32_t* realCount);

// The playing progress: realCount * 100 / capacity, at most 100, 0 when the
// capacity is 0.
int32_t PlayingPercent(uint32_t capacity, uint32_t realCount);

// Told by the session when the channel of a stopped play has left (its
// leaving report through, or the leave given up): as soon as the kernel
// tells it, else at the poll that sees it.
struct ILeaveSink {
  virtual void OnLeft() = 0;

 protected:
  ~ILeaveSink() = default;
};

// What wrappers hold to reach their session: cleared when the session
// closes, so a wrapper that outlives it never calls into a dead session.
struct SessionLink {
  class CKernelSession* session = nullptr;
};

class CKernelSession {
 public:
  // `module` null: the kernel module "Stravon.dll" bound by file name.
  explicit CKernelSession(std::unique_ptr<IKernelModule> module = nullptr);
  ~CKernelSession();
  CKernelSession(const CKernelSession&) = delete;
  CKernelSession& operator=(const CKernelSession&) = delete;

  // Binds the kernel from `folder` (ends with a separator; the control
  // module's own folder), makes the factory and the global object and starts
  // the poll timer on the calling thread. False, with nothing kept and no
  // timer, when any step fails; the session then answers as an empty one.
  bool Open(const wchar_t* folder);
  // Stops the play, drops every wrapper, ends the timer, gives the kernel
  // module's use back, releases the global object and the factory. Always
  // true; a second Close does nothing.
  bool Close();
  bool IsOpen() const { return static_cast<bool>(m_global); }

  // Plays the channel of `wrapper` (after stopping the current play). True
  // when the kernel play channel was started, or when the channel is being
  // looked up through its station and will play when its record arrives.
  // The state stays 0 until the next poll reads the kernel's state.
  bool PlayChannel(CChannelWrapper* wrapper);
  // Stops the play; the kernel's play channel of a stopped play is watched
  // while it leaves its channel (IsLeaving), and the leave sink hears when
  // it has left: when the kernel tells it, or at the poll that sees it.
  void Stop();
  // True while the channel of the last stopped play is still leaving (its
  // leaving report under way), for at most kLeaveWatchMs after the stop;
  // false once it has left or failed, and after Close.
  bool IsLeaving();
  // 0..100: the buffering progress (as the last poll read it: the kernel
  // steps its play only in the poll, so a play that fails there is told at
  // once), or while playing how full the play channel's window is; 0 in
  // other states.
  int32_t GetProgress();
  int32_t GetState() const { return m_state; }
  // Borrowed; null when nothing plays.
  CChannelWrapper* GetCurrentChannel() const { return m_current.Get(); }
  // Makes `replacement` current when `old` is; true when it was.
  bool ReplaceCurrentChannel(CChannelWrapper* old, CChannelWrapper* replacement);

  void SetPlayStateSink(IPlayStateSink* sink) { m_playSink = sink; }
  void SetChannelSink(IChannelEventSink* sink) { m_channelSink = sink; }
  void SetLeaveSink(ILeaveSink* sink) { m_leaveSink = sink; }
  IChannelEventSink* GetChannelSink() const { return m_channelSink; }

  // One poll step: the play state, the leave of a stopped play, then the
  // station wrappers, then the channel wrappers (each over a snapshot of its map). Called by the timer.
  void Poll();
  // The poll timer's id, 0 when none runs.
  uintptr_t GetTimerId() const { return m_timerId; }

  // Kernel objects, borrowed; null while the session is not open.
  IStravonFactory* GetFactory() const { return m_factory.Get(); }
  IGlobal* GetGlobal() const { return m_global.Get(); }
  IPlayChannelAdv* GetPlayChannelAdv() const { return m_playChannel.Get(); }

  // The wrapper maps (sessionregistry.cpp). Register returns the wrapper
  // that now stands for the channel or station: the one given, or one
  // already known for it (borrowed; the map holds it). Every registered
  // wrapper has an id, a real one or a placeholder.
  CChannelWrapper* RegisterChannel(CChannelWrapper* wrapper);
  CStationWrapper* RegisterStation(CStationWrapper* wrapper);
  void RemoveChannel(const std::wstring& id);
  void RemoveStation(const std::wstring& id);
  // The first wrapper in id order whose end point equals `endPoint`; an end
  // point without a mode (EPM_NONE) matches nothing.
  CChannelWrapper* FindChannelByEndPoint(const ModeEndPoint& endPoint) const;
  CStationWrapper* FindStationByEndPoint(const ModeEndPoint& endPoint) const;
  CChannelWrapper* FindChannelById(const std::wstring& id) const;
  CStationWrapper* FindStationById(const std::wstring& id) const;
  // Parses a channel address and finds or makes its channel wrapper
  // (borrowed; the map holds it). Null for a refused address or a closed
  // session.
  CChannelWrapper* OpenChannelUrl(const wchar_t* text);

  // Snapshots of the maps in id order.
  std::vector<CQKPtr<CChannelWrapper>> Channels() const;
  std::vector<CQKPtr<CStationWrapper>> Stations() const;

  const std::shared_ptr<SessionLink>& Link() const { return m_link; }

  // Tests: how the playing progress is read from the play channel.
  void SetFillReader(PlayChannelFillReader reader) { m_fillReader = reader; }

 private:
  void PollPlayState();
  void PollLeave();
  // The kernel told that a stopped play's channel has left (UI thread).
  void OnLeaveNotice();
  // Lets go of the channel of the stopped play (and of the kernel's way
  // to tell its leave).
  void ForgetLeaving();
  // Tells the sink the kernel gave the play up with `code`, and stops it.
  void ReportPlayError(const CQKPtr<IPlayChannelAdv>& playChannel, const CQKPtr<CChannelWrapper>& current,
                       uint32_t code);

  int32_t m_state = SESSION_NONE;
  uint32_t m_bufferingProgress = 0;  // the kernel's, read by the last poll
  CQKPtr<IGlobal> m_global;
  CQKPtr<IStravonFactory> m_factory;
  CQKPtr<IPlayChannelAdv> m_playChannel;
  CQKPtr<IPlayChannel> m_leaving;  // the stopped play's channel while it leaves
  uint32_t m_leaveStart = 0;
  CLeaveNotice m_leaveNotice{[this] { OnLeaveNotice(); }};
  CQKPtr<CChannelWrapper> m_current;
  std::map<std::wstring, CQKPtr<CStationWrapper>> m_stations;
  std::map<std::wstring, CQKPtr<CChannelWrapper>> m_channels;
  IPlayStateSink* m_playSink = nullptr;
  IChannelEventSink* m_channelSink = nullptr;
  ILeaveSink* m_leaveSink = nullptr;
  uintptr_t m_timerId = 0;

  std::unique_ptr<IKernelModule> m_module;
  bool m_moduleBound = false;  // the module's Initialize counted for this session
  std::shared_ptr<SessionLink> m_link;
  PlayChannelFillReader m_fillReader;
};
