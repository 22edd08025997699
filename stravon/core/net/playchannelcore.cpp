/*
 * Gives the play channel core its identity, hands out its parts and takes them down again.
 * InitIdentity stores references to the channel core and its global core; the getters copy a
 * member under m_lock through HandOut. Stop and Close move members into locals under the same
 * lock, then call and release the objects after leaving it. Close begins with Stop, and the
 * destructor runs Close, so a core that nobody stopped is still shut down in the same order.
 */
#include "stravon/core/net/playchannelcore.h"

namespace {

// Copying under the lock adds a reference before another thread can swap the member out; Detach
// passes that reference to the caller, who must release it.
template <class T>
HRESULT HandOut(std::mutex& lock, const CQKPtr<T>& member, T** out) {
  if (out == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock);
  *out = CQKPtr<T>(member).Detach();
  return S_OK;
}

}  // namespace

CPlayChannelCore::~CPlayChannelCore() { Close(); }

HRESULT CPlayChannelCore::InitIdentity(CChannelCore* channelCore, bool newId) {
  if (channelCore == nullptr) return E_UNEXPECTED;
  if (newId) {
    const HRESULT hr = MakeNewId();
    if (FAILED(hr)) return hr;
  } else {
    SetId(channelCore->Id());
  }
  CQKPtr<CChannelCore> channel(channelCore);
  CQKPtr<CGlobalCore> global;
  channelCore->GetContext(global.Put());
  {
    // After the swaps channel and global hold what the members had before, so those references are
    // dropped on return, with m_lock free.
    std::lock_guard<std::mutex> guard(m_lock);
    m_channelCore.Swap(channel);
    m_globalCore.Swap(global);
  }
  RejectionMark = 0;
  return S_OK;
}

HRESULT CPlayChannelCore::GetGlobalCore(CGlobalCore** out) const { return HandOut(m_lock, m_globalCore, out); }
HRESULT CPlayChannelCore::GetChannelCore(CChannelCore** out) const { return HandOut(m_lock, m_channelCore, out); }
HRESULT CPlayChannelCore::GetIpBlacklist(IIpBlacklist** out) const { return HandOut(m_lock, m_ipBlacklist, out); }
HRESULT CPlayChannelCore::GetServerEntryManager(IServerEntryManager** out) const {
  return HandOut(m_lock, m_serverEntryManager, out);
}
HRESULT CPlayChannelCore::GetCommunicationManager(ICommunicationManager** out) const {
  return HandOut(m_lock, m_communicationManager, out);
}
HRESULT CPlayChannelCore::GetSampleSinkManager(ISampleSinkManager** out) const {
  return HandOut(m_lock, m_sampleSinkManager, out);
}
HRESULT CPlayChannelCore::GetSampleManager(ISampleManager** out) const {
  return HandOut(m_lock, m_sampleManager, out);
}
HRESULT CPlayChannelCore::GetSampleStream(ISampleStream** out) const { return HandOut(m_lock, m_sampleStream, out); }
HRESULT CPlayChannelCore::GetHeartbeator(IHeartbeator** out) const { return HandOut(m_lock, m_heartbeator, out); }

HRESULT CPlayChannelCore::SetCommunicationManagerForTest(ICommunicationManager* manager) {
  CQKPtr<ICommunicationManager> swap(manager);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_communicationManager.Swap(swap);
  }
  return S_OK;
}

HRESULT CPlayChannelCore::SetSampleManager(ISampleManager* manager) {
  CQKPtr<ISampleManager> swap(manager);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sampleManager.Swap(swap);
  }
  return S_OK;
}

void CPlayChannelCore::SetPartyStatuses(std::vector<CQKPtr<ISampleExistence>> statuses, bool awaiting) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_partyStatuses.swap(statuses);
    m_partyAwaiting = awaiting;
  }
  // The old statuses are let go here, outside the lock.
}

bool CPlayChannelCore::GetPartyStatuses(std::vector<CQKPtr<ISampleExistence>>* out) const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (out != nullptr) *out = m_partyStatuses;
  return m_partyAwaiting;
}

HRESULT CPlayChannelCore::Stop() {
  CQKPtr<IServerEntryManager> entries;
  CQKPtr<ISampleManager> samples;
  CQKPtr<ISampleStream> stream;
  CQKPtr<IHeartbeator> heartbeat;
  std::vector<CQKPtr<ISampleExistence>> statuses;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Copied rather than swapped out, because Close still needs the member for CloseAll. The
    // others leave the core here, so a second Stop finds them null and skips their calls.
    entries = m_serverEntryManager;
    samples.Swap(m_sampleManager);
    stream.Swap(m_sampleStream);
    heartbeat.Swap(m_heartbeator);
    statuses.swap(m_partyStatuses);
    m_partyAwaiting = false;
  }
  // Called with m_lock free: the mutex is not recursive, so a call that came back into a getter on
  // this thread would deadlock.
  if (entries) entries->SetEventSink(nullptr);
  if (stream) stream->Stop();
  if (heartbeat) heartbeat->Stop();
  return S_OK;
}

void CPlayChannelCore::ReleaseChannelUser(CChannelCore* channel) {
  if (channel != nullptr) channel->ReleaseUser();
}

HRESULT CPlayChannelCore::Close() {
  Stop();
  CQKPtr<IServerEntryManager> entries;
  CQKPtr<ICommunicationManager> manager;
  CQKPtr<ISampleSinkManager> sinks;
  CQKPtr<CGlobalCore> global;
  CQKPtr<CChannelCore> channel;
  bool channelUser = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    entries.Swap(m_serverEntryManager);
    manager.Swap(m_communicationManager);
    sinks.Swap(m_sampleSinkManager);
    global.Swap(m_globalCore);
    channel.Swap(m_channelCore);
    // Read and cleared in one locked step, so of two Close calls only one sees true and gives the
    // registration back.
    channelUser = m_channelUser;
    m_channelUser = false;
  }
  if (entries) entries->CloseAll();
  if (manager) manager->Stop();
  if (sinks) sinks->ClearSampleSinks();
  // The local channel still holds its reference here, so the channel core outlives the ReleaseUser
  // call.
  if (channelUser) ReleaseChannelUser(channel.Get());
  return S_OK;
}
