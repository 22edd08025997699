// CPlayChannel: the kernel object that plays one channel. It owns the
// channel's play-channel core (sample manager, sample stream, sink manager,
// server entries, communication manager), runs the phase tree (enter, in
// channel, leave) on it and watches with a CChannelLivingWatcher that the
// channel stays alive.
//
// Every operation except QueryObject and Close holds the kernel lock (the
// global core's thread body) for its whole duration; Close calls Stop
// before taking it. A play channel released without Close is closed by its
// destructor, so its communication manager and entries never outlive it.
#pragma once

#include "shared/iplaychannel.h"
#include "shared/iplaychannelleave.h"
#include "shared/playerrors.h"
#include "shared/ithreadbody.h"
#include "shared/ixdebugger.h"
#include "shared/qkptr.h"
#include "stravon/core/net/playchannelcore.h"
#include "stravon/session/phase/channelphases.h"
#include "stravon/session/play/channellivingwatcher.h"
#include "stravon/session/play/playchannelphases.h"
#include "stravon/session/play/sessionuseholder.h"

class CPlayChannel : public IPlayChannel, public IXDebugger, public IPlayFailure, public IPlayChannelLeaveNotice {
 public:
  QK_CLASS(CPlayChannel)
  QK_COUNTED_ACROSS_INTERFACES

  // Binds the session holder to the channel core's session, makes the
  // play-channel core (Init with the channel core) and keeps the global
  // core's thread body. The first failure is returned; the core made is
  // closed again.
  static HRESULT Create(CChannelCore* channelCore, CQKPtr<CPlayChannel>* out);

  // Answers IPlayChannel, IXDebugger, IPlayFailure, IPlayChannelLeaveNotice
  // and IQKUnknown.
  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // IPlayFailure: the core's failure code (no lock: an atomic).
  uint32_t GetFailureCode() override;

  // IPlayChannelLeaveNotice: the sink hears it from the phases that set the
  // channel's state (under the kernel lock).
  HRESULT SetLeaveSink(IPlayChannelLeaveSink* sink) override;

  // IPlayChannel
  HRESULT QueryObject(const QKIID* iid, void** out) override;
  HRESULT GetChannelState(uint32_t* out) override;
  // Creates the top phase and the watcher, starts the watcher, takes the
  // play channel's handshake use and attaches the top phase (the channel
  // starts entering). A failure leaves nothing started. E_UNEXPECTED while
  // an earlier top phase still runs or after Close.
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Close() override;
  HRESULT AddServerEntry(const ModeEndPoint* endPoint, ModeEndPoint* bound) override;
  HRESULT RemoveServerEntry(const ModeEndPoint* endPoint) override;
  HRESULT AddSampleSink(ISampleSink* sink) override;
  HRESULT HasSampleSink(ISampleSink* sink) override;
  HRESULT GetSampleStatus(uint32_t* windowSize, bool* hasHeader, IdRange* range, uint32_t* realPackageCount,
                          uint32_t* occupiedCount) override;
  HRESULT GetStreamStatus(uint32_t* stdTick, uint32_t* missPackageCount) override;

  // IXDebugger
  HRESULT GetDebugInfo(IStringDictionary** out) override;
  HRESULT Dump(IStringDictionary* dictionary) override;

  // For tests and diagnosis (references added).
  CQKPtr<CPlayChannelCore> Core() const { return m_core; }
  CQKPtr<IPhase> TopPhase() const;
  CQKPtr<CChannelLivingWatcher> Watcher() const { return m_watcher; }
  bool HoldsHandshakeUse() const { return m_sessionUse.HoldsUse(); }

 protected:
  CPlayChannel() = default;
  ~CPlayChannel();

 private:
  HRESULT Init(CChannelCore* channelCore);
  HRESULT StartLocked();
  void CloseLocked();

  CQKPtr<CPlayChannelCore> m_core;
  CQKPtr<IThreadBody> m_body;
  CSessionUseHolder m_sessionUse;
  CQKPtr<CPhase_PlayChannel> m_topPhase;
  CQKPtr<CChannelLivingWatcher> m_watcher;
  CQKPtr<CPlayChannelPhases> m_phases;
  bool m_closed = false;
  bool m_stopped = false;  // stopped after a start: no second start
};

// The body of IChannel::CreatePlayChannel: a new play channel over
// `channelCore`, handed out with one reference. The first play channel of
// the process also installs the answering of peers' requests.
HRESULT CreatePlayChannel(CChannelCore* channelCore, IPlayChannel** out);
