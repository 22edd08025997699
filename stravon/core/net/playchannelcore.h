// CPlayChannelCore, as far as identity goes: the play channel asks its
// servers as an entity of its own (a new identity) under its channel core's
// permission and session. The members that the I/O worker reads are
// guarded by the core's small lock; getters take their reference under it.
#pragma once

#include <mutex>

#include "shared/isamplemanager.h"
#include "shared/qkptr.h"
#include "stravon/core/net/coreidentity.h"
#include "stravon/core/net/entitycore.h"
#include "stravon/core/net/globalcore.h"

class CPlayChannelCore : public CCoreIdentity {
 public:
  QK_CLASS(CPlayChannelCore)

  // Keeps the channel core and its global core; with `newId` a fresh
  // identity (its failure is returned and nothing is kept), else the channel
  // core's identity.
  HRESULT InitIdentity(CChannelCore* channelCore, bool newId);

  HRESULT GetGlobalCore(CGlobalCore** out) const;
  HRESULT GetChannelCore(CChannelCore** out) const;

  // The channel's sample manager (reference added), null while the channel
  // is not started. SetSampleManager keeps one (null lets it go); the old
  // one is released after the lock is left.
  HRESULT GetSampleManager(ISampleManager** out) const;
  HRESULT SetSampleManager(ISampleManager* manager);

  // Releases the sample manager, the global core and the channel core.
  HRESULT Close();

 protected:
  ~CPlayChannelCore() = default;

 private:
  mutable std::mutex m_lock;
  CQKPtr<CGlobalCore> m_globalCore;
  CQKPtr<CChannelCore> m_channelCore;
  CQKPtr<ISampleManager> m_sampleManager;
};
