// CPlayChannelPhases: the play channel as its phases see it. It makes the
// phases of each kind with the owner that kind needs (enter and leave with
// this object, seeds and service reports with the core's own owner object,
// samples with this object), takes the top phase's handshake use of the
// channel session, and answers the enter phase's and the sample part's
// owner interfaces from the play-channel core.
//
// Once the play channel has been stopped, an in-channel phase that starts
// late (the enter phase was finished successfully by the stop) gets parts
// that end at their first tick, so it finishes at once and is followed by
// the leave phase: the tree ends, and the servers learn that this node
// left.
//
// The leave sink hears once when the channel's state becomes one of left
// and failed (or is one already when the sink is set): the leave phase's end
// is told as it happens.
//
// Runs under the kernel lock (phase starts and ticks, the leave sink's
// setting); the stop flag is an atomic as the play channel sets it.
#pragma once

#include <atomic>

#include "shared/iplaychannelleave.h"
#include "shared/qkptr.h"
#include "stravon/core/entity/playchannelowner.h"
#include "stravon/session/enter/ienterchannelowner.h"
#include "stravon/session/fetch/iobtainsampleowner.h"
#include "stravon/session/phase/ichannelphaseowner.h"

class CPlayChannelPhases : public IChannelPhaseOwner, public IEnterChannelOwner, public IObtainSampleOwner {
 public:
  QK_CLASS(CPlayChannelPhases)
  QK_COUNTED_ACROSS_INTERFACES

  // An owner over `core` (E_INVALIDARG for null).
  static HRESULT Create(CPlayChannelCore* core, CQKPtr<CPlayChannelPhases>* out);

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // IChannelPhaseOwner
  HRESULT AddHandshakeUse() override;
  HRESULT ReleaseHandshakeUse() override;
  HRESULT CreatePhase(int32_t kind, CPhase** out) override;

  // IEnterChannelOwner
  HRESULT IsSessionReady(bool* ready) override;
  void SetChannelState(int32_t state) override;
  void SetChannelRecord(const ChannelRecord& record) override;
  void SetStartBlock(const StreamStartBlock& block) override;
  void SetServiceType(uint32_t serviceType) override;
  void SetFailureCode(uint32_t code) override;
  HRESULT StartMedia() override;
  HRESULT StopMedia() override;
  HRESULT GetServerEntryManager(IServerEntryManager** out) override;
  // Shared with IObtainSampleOwner: the core's owner object.
  HRESULT GetCommunicationOwner(ICommunicationOwner** out) override;

  // IObtainSampleOwner
  void SetRejectionMark(uint32_t mark) override;

  // From now on in-channel parts end at once (the play channel stops).
  void MarkStopped() { m_stopped = true; }
  // Replaces the leave sink (null: none); called at once when the channel
  // is not entering, in the channel or leaving. Under the kernel lock.
  void SetLeaveSink(IPlayChannelLeaveSink* sink);

 protected:
  CPlayChannelPhases() = default;
  ~CPlayChannelPhases() = default;

 private:
  CQKPtr<CChannelSession> Session() const;
  // Calls the leave sink, if any, when the channel is done with its channel.
  void TellLeftIfDone();

  CQKPtr<CPlayChannelCore> m_core;
  CQKPtr<CPlayChannelOwner> m_owner;
  std::atomic<bool> m_stopped{false};
  CQKPtr<IPlayChannelLeaveSink> m_leaveSink;
};
