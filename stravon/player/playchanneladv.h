// CPlayChannelAdv: the object a player uses to play one channel. It makes
// the play channel (of a channel given directly, or of one looked up by id
// on a station) and the local media player server, and reduces their states
// to five player states, a progress and an error code.
//
// It has no thread: every state change happens in a call (the state step
// runs first in most of them). One recursive mutex serialises the object;
// it is always taken before the kernel lock that the play channel and the
// entity objects take inside, and nothing under the kernel lock calls back
// into this object, so the two locks are always taken in that order.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "shared/ientityobjects.h"
#include "shared/imediaplayerserver.h"
#include "shared/iplaychannel.h"
#include "shared/iplaychanneladv.h"
#include "shared/iplayerurl.h"
#include "shared/istationqueries.h"
#include "shared/ixdebugger.h"
#include "shared/playerrors.h"
#include "shared/qkptr.h"

// Makes the media player server of a new play channel (bound to it, not
// started).
using MediaPlayerServerMaker = HRESULT (*)(IPlayChannel* playChannel, IMediaPlayerServer** out);

class CPlayChannelAdv : public IPlayChannelAdv, public IXDebugger, public IPlayerUrl {
 public:
  QK_CLASS(CPlayChannelAdv)
  QK_COUNTED_ACROSS_INTERFACES

  // Error code after a failure whose cause is not known; a known cause
  // reports its PLAYERR_ code (shared/playerrors.h) instead.
  static constexpr uint32_t kFailed = PLAYERR_FAILED;
  // A play in the playing state starves (is reported as buffering) once
  // no new package has come for this long and the play channel holds no
  // more than a block (its stream has handed on all the rest).
  static constexpr uint32_t kStarvingMs = 2000;
  // SetPlayerServerPort: no media player server.
  static constexpr uint16_t kNoServer = 0xFFFF;

  // Replaces the maker of the media player server (null: the local one).
  void SetMediaPlayerServerMaker(MediaPlayerServerMaker maker);

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // IPlayChannelAdv
  HRESULT SetPlayerServerPort(uint16_t port) override;
  HRESULT AddServerEntry(const ModeEndPoint* endPoint) override;
  HRESULT AddSampleSink(ISampleSink* sink) override;
  HRESULT Init(IGlobal* global, IStation* station, const wchar_t* channelId, IQKUnknown* extra) override;
  HRESULT SetChannel(IGlobal* global, IChannel* channel) override;
  HRESULT GetPlayerServerPort(uint16_t* out) override;
  HRESULT GetGlobal(IGlobal** out) override;
  HRESULT GetStation(IStation** out) override;
  HRESULT GetChannel(IChannel** out) override;
  HRESULT GetPlayChannel(IPlayChannel** out) override;
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT GetState(uint32_t* out) override;
  HRESULT GetProgress(uint32_t* out) override;
  HRESULT GetErrorCode(uint32_t* out) override;

  // IPlayerUrl: the media player server's URL (its own when it answers
  // IPlayerUrl, else its port's root); E_UNEXPECTED without a server.
  HRESULT GetPlayerUrl(wchar_t* url, uint32_t* length) override;

  // IXDebugger
  HRESULT GetDebugInfo(IStringDictionary** out) override;
  HRESULT Dump(IStringDictionary* dictionary) override;

 protected:
  CPlayChannelAdv();
  // Everything still running is stopped and released.
  ~CPlayChannelAdv();

 private:
  // The ticks of the dump, in its order.
  enum Tick { ExpectPlaying, Connecting, Buffering, Playing, Cleaning, Stopped, MediaPlayerServer, TickCount };

  // The state step and its parts (playchanneladvstep.cpp). All run under
  // m_lock.
  HRESULT StateStep();
  HRESULT StepLookup();
  HRESULT StepPlayChannel();
  // A held media player server that cannot feed the player fails the step.
  HRESULT StepMediaPlayerServer();
  HRESULT TakeLookupResult();
  HRESULT EnterPlaying();
  HRESULT BeginPlay();
  HRESULT CreatePlayChannel();
  HRESULT StartMediaPlayerServer(IPlayChannel* playChannel);
  void StopMediaPlayerServer();
  void Reset(uint32_t errorCode);
  // The play channel's own cause of its failure (IPlayFailure), else
  // kFailed.
  uint32_t FailureOfPlayChannel();
  // Keeps m_starving from the play channel's newest package (playing only).
  void WatchStarving();

  // Progress (playchanneladvprogress.cpp).
  uint32_t ReportedState();
  HRESULT UpdateProgress();
  HRESULT BufferingProgress(uint32_t* out);
  HRESULT PlayingProgress(uint32_t* out);
  // Whether a held server answers that it has not been played enough.
  bool ServerNotPlayedYet();

  static const wchar_t* StateName(uint32_t state);

  std::recursive_mutex m_lock;
  uint16_t m_port = 0;

  // The queues are filled without m_lock (before Start); their own small
  // lock keeps a queueing call from racing a play channel being made.
  std::mutex m_queueLock;
  std::vector<ModeEndPoint> m_serverEntries;
  std::vector<CQKPtr<ISampleSink>> m_sinks;

  CQKPtr<IGlobal> m_global;
  CQKPtr<IChannel> m_givenChannel;
  CQKPtr<IStation> m_station;
  std::wstring m_channelId;
  CQKPtr<IQKUnknown> m_extra;

  CQKPtr<IGetSpecialChannels> m_lookup;
  CQKPtr<IChannel> m_foundChannel;
  CQKPtr<IPlayChannel> m_playChannel;

  uint32_t m_state = PLAYADV_STOPPED;
  uint32_t m_progress = 0;
  uint32_t m_errorCode = 0;
  // The cause a failing step names (0: none known).
  uint32_t m_failure = 0;
  bool m_starving = false;
  uint32_t m_newestPackageId = 0;
  uint32_t m_newestPackageTick = 0xFFFFFFFFu;

  CQKPtr<IMediaPlayerServer> m_server;
  MediaPlayerServerMaker m_serverMaker;

  uint32_t m_ticks[TickCount];
};

// Progress arithmetic, pure so it can be checked case by case.
namespace playadv {

// x * 100 / d in signed arithmetic, clamped to 0..100; a d of 0 counts as
// 1 (or -1 for a negative x).
uint32_t Percent(int64_t x, int64_t d);

// The inputs of the buffering progress.
struct BufferingInputs {
  uint32_t now;
  uint32_t bufferingTick;
  uint32_t expectPlayingTick;
  uint32_t windowSize;
  bool hasHeader;
  uint32_t realPackageCount;
  int32_t fullPercent;  // share of the window that counts as full
};

// The fill share capped by the time share (before the not-played cap).
uint32_t BufferingPercent(const BufferingInputs& in);

}  // namespace playadv
