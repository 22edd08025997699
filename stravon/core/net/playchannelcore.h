// CPlayChannelCore: the core behind one play channel. It asks its servers as
// an entity of its own (a new identity) under its channel core's permission
// and session, and owns every piece of a channel being received and served:
// IP blacklist, server entries, communication manager, sample sink manager
// and, while the channel is entered, sample manager, sample stream and
// heartbeat; plus the channel record, the stream start block, the channel
// state, the rejection mark and the service type that the phases read and
// write.
//
// The I/O worker reaches the core without the kernel lock (the
// communication manager's callback, the peer request sink), so the members
// it reads are guarded by the core's small lock: a getter takes its
// reference under it, Stop and Close clear a member under it and release
// the old object after leaving it. State, RejectionMark and ServiceType are
// atomics; the channel record and the start block are written by the enter
// phase under the kernel lock before Start.
//
// Init and Start make objects of the layers above this library (server
// entries, communication manager, heartbeat, the kernel's makers); they are
// defined by the entity layer (stravon/core/entity), which callers link.
// Stop and Close only use the members' interfaces.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "shared/channelrecord.h"
#include "shared/iipblacklist.h"
#include "shared/isampleexistence.h"
#include "shared/isamplemanager.h"
#include "shared/isamplesink.h"
#include "shared/isamplestream.h"
#include "shared/qkptr.h"
#include "stravon/core/comm/icommunicationmanager.h"
#include "stravon/core/comm/iserverentrymanager.h"
#include "stravon/core/heartbeat/iheartbeator.h"
#include "stravon/core/net/coreidentity.h"
#include "stravon/core/net/entitycore.h"
#include "stravon/core/net/globalcore.h"

class CPlayChannelCore : public CCoreIdentity {
 public:
  QK_CLASS(CPlayChannelCore)

  // Keeps the channel core and its global core; with `newId` a fresh
  // identity (its failure is returned and nothing is kept), else the channel
  // core's identity. The rejection mark is cleared.
  HRESULT InitIdentity(CChannelCore* channelCore, bool newId);

  // Once, right after creation: InitIdentity with a new identity; the IP
  // blacklist, the server entry manager over the global core's
  // communication center, the communication manager with its callback (from
  // then on ticked by the thread body) and the sample sink manager. The
  // play channel registers as a user of its channel core until Close.
  // E_UNEXPECTED without channel core or communication center, or when
  // already initialised; the first failure releases what the call made.
  HRESULT Init(CChannelCore* channelCore);
  // Once the channel is entered (ChannelRecord and StartBlock filled in):
  // sample manager (window from the channel record), Restart from the start
  // block, sample stream delivering to the sink manager, heartbeat, and the
  // communication manager as the server entries' event sink. E_UNEXPECTED
  // when not initialised or already started; the first failure releases
  // what the call made (nothing is kept).
  HRESULT Start();
  // Detaches the server entries' sink, stops stream and heartbeat and
  // releases sample manager, stream and heartbeat; missing ones are
  // skipped. S_OK.
  HRESULT Stop();
  // Stop, then closes the server entries, stops the communication manager,
  // clears the sink manager's sinks and releases them, the global core and
  // the channel core. The IP blacklist stays until destruction. S_OK.
  HRESULT Close();

  // Getters, each adding a reference (S_OK with null when missing).
  HRESULT GetGlobalCore(CGlobalCore** out) const;
  HRESULT GetChannelCore(CChannelCore** out) const;
  HRESULT GetIpBlacklist(IIpBlacklist** out) const;
  HRESULT GetServerEntryManager(IServerEntryManager** out) const;
  HRESULT GetCommunicationManager(ICommunicationManager** out) const;
  HRESULT GetSampleSinkManager(ISampleSinkManager** out) const;
  HRESULT GetSampleManager(ISampleManager** out) const;
  HRESULT GetSampleStream(ISampleStream** out) const;
  HRESULT GetHeartbeator(IHeartbeator** out) const;

  // Keeps a sample manager (null lets it go); the old one is released after
  // the lock is left. Start sets it; tests and fetch sessions use this.
  HRESULT SetSampleManager(ISampleManager* manager);
  // Keeps a communication manager in place of the one Init made (null lets
  // it go), for tests that count the core's connections.
  HRESULT SetCommunicationManagerForTest(ICommunicationManager* manager);

  // Written by the enter phase before Start; zero at construction.
  ::ChannelRecord ChannelRecord{};
  ::StreamStartBlock StartBlock{};
  // 1 created, 2 entering, 3 in channel, 4 leaving, 5 left, 0 failed.
  std::atomic<int32_t> State{1};
  // 0xFFFFFFFF once a channel server's answer echoed a foreign requester or
  // session.
  std::atomic<uint32_t> RejectionMark{0};
  // Why the play failed (a PLAYERR_ code of shared/playerrors.h), 0 while
  // no cause is known; the first cause set stays (SetFailure).
  std::atomic<uint32_t> FailureCode{0};
  void SetFailure(uint32_t code) {
    uint32_t none = 0;
    FailureCode.compare_exchange_strong(none, code);
  }
  // Since when (tick) every party with a known sample status lists only ids
  // past this node's window, so none holds where its stream starts;
  // 0xFFFFFFFF while that is not so. Kept by the sample-obtaining part.
  std::atomic<uint32_t> StartBehindSince{0xFFFFFFFFu};
  // The last sample status of every party the sample-obtaining part
  // fetches from, and whether one of them still awaits its first: what the
  // living watcher judges the start rule over when it would act. Kept by
  // that part on every tick; Stop lets them go.
  void SetPartyStatuses(std::vector<CQKPtr<ISampleExistence>> statuses, bool awaiting);
  // The statuses (references added); returns whether a party awaits its
  // first.
  bool GetPartyStatuses(std::vector<CQKPtr<ISampleExistence>>* out) const;
  // When (tick) the channel server last answered one of this play's
  // requests for peers with a valid answer; 0xFFFFFFFF while it has not.
  std::atomic<uint32_t> ServerAnswerTick{0xFFFFFFFFu};
  // 0 BeOut, 1 Charging, 2 Serving, 3 Overloading.
  std::atomic<uint32_t> ServiceType{0};
  // Packages stored from media servers' and from peers' answers, and
  // packages sent to peers (shown by the play channel's dump).
  std::atomic<uint64_t> PackagesFromServers{0};
  std::atomic<uint64_t> PackagesFromPeers{0};
  std::atomic<uint64_t> PackagesServed{0};

 protected:
  ~CPlayChannelCore();

 private:
  // The channel core's user registration given back, once.
  void ReleaseChannelUser(CChannelCore* channel);

  mutable std::mutex m_lock;
  CQKPtr<CGlobalCore> m_globalCore;
  CQKPtr<CChannelCore> m_channelCore;
  bool m_channelUser = false;  // Init registered with the channel core
  CQKPtr<IIpBlacklist> m_ipBlacklist;
  std::vector<CQKPtr<ISampleExistence>> m_partyStatuses;
  bool m_partyAwaiting = false;
  CQKPtr<IServerEntryManager> m_serverEntryManager;
  CQKPtr<ICommunicationManager> m_communicationManager;
  CQKPtr<ISampleSinkManager> m_sampleSinkManager;
  CQKPtr<ISampleManager> m_sampleManager;
  CQKPtr<ISampleStream> m_sampleStream;
  CQKPtr<IHeartbeator> m_heartbeator;
};
