// CPlayChannelCore::Init and CPlayChannelCore::Start: the objects of a play
// channel that the layers above the core's own library make.
#include "shared/icomm.h"
#include "stravon/core/comm/communicationmanager.h"
#include "stravon/core/comm/communicationmanagercallback.h"
#include "stravon/core/comm/serverentrymanager.h"
#include "stravon/core/entity/playchannelowner.h"
#include "stravon/core/heartbeat/heartbeator.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "stravon/core/kernel/kernelmakers.h"
#include "stravon/core/net/playchannelcore.h"

// Builds everything in locals and stores it in one locked step at the end. A failure on the way
// leaves the manager members empty, although InitIdentity has run by then.
HRESULT CPlayChannelCore::Init(CChannelCore* channelCore) {
  if (channelCore == nullptr) return E_UNEXPECTED;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // These members are filled only by an Init that got through, so one of them being set marks a
    // repeated call.
    if (m_communicationManager || m_serverEntryManager || m_sampleSinkManager) return E_UNEXPECTED;
  }
  HRESULT hr = InitIdentity(channelCore, true);
  if (FAILED(hr)) return hr;

  CQKPtr<CGlobalCore> global;
  GetGlobalCore(global.Put());
  CQKPtr<ICommunicationCenter> center;
  if (global) global->GetCommunicationCenter(center.Put());
  if (!center) return E_UNEXPECTED;

  CQKPtr<ITessory> tessory = GetTessory();
  if (!tessory) return E_UNEXPECTED;
  CQKPtr<IIpBlacklist> blacklist;
  if (FAILED(hr = tessory->CreateIpBlacklist(blacklist.Put()))) return hr;
  if (!blacklist) return E_UNEXPECTED;

  CQKPtr<CServerEntryManager> entries = CreateServerEntryManager(center.Get());

  CQKPtr<CPlayChannelOwner> owner;
  // The owner keeps a reference to this core, and the manager keeps the owner. Once the core
  // stores the manager the references form a ring, which counting alone cannot free; stopping the
  // manager opens it.
  if (FAILED(hr = CreatePlayChannelOwner(this, &owner))) return hr;
  CQKPtr<CCommunicationManagerCallback> callback = CreateCommunicationManagerCallback(owner.Get());
  CQKPtr<CCommunicationManager> manager;
  hr = CreateCommunicationManager(owner.Get(), callback.Get(), blacklist.Get(), &manager);
  if (FAILED(hr)) return hr;

  CQKPtr<ISampleSinkManager> sinks;
  hr = CreateSampleSinkManager(sinks.Put());
  if (SUCCEEDED(hr) && !sinks) hr = E_UNEXPECTED;
  if (FAILED(hr)) {
    manager->Stop();  // leaves the tick and lets the owner go
    return hr;
  }

  CQKPtr<IServerEntryManager> keptEntries(entries.Get());
  CQKPtr<ICommunicationManager> keptManager(manager.Get());
  {
    // Swap moves the previous member values into the locals, which are released after the lock is
    // gone, so no destructor of theirs runs under m_lock.
    std::lock_guard<std::mutex> guard(m_lock);
    m_ipBlacklist.Swap(blacklist);
    m_serverEntryManager.Swap(keptEntries);
    m_communicationManager.Swap(keptManager);
    m_sampleSinkManager.Swap(sinks);
    m_channelUser = true;
  }
  // Registered after the last step that can fail, so no early return has to give the user count
  // back.
  channelCore->AddUser();
  return S_OK;
}

// Needs a finished Init. Brings up the sample manager, the stream, the heartbeat and the event
// sink in that order, and undoes the running ones in reverse when a step fails.
HRESULT CPlayChannelCore::Start() {
  CQKPtr<IServerEntryManager> entries;
  CQKPtr<ICommunicationManager> manager;
  CQKPtr<ISampleSinkManager> sinks;
  {
    // References are copied under the lock so that the calls below run without it.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_sampleStream || m_heartbeator) return E_UNEXPECTED;  // started already
    entries = m_serverEntryManager;
    manager = m_communicationManager;
    sinks = m_sampleSinkManager;
  }
  if (!entries || !manager || !sinks) return E_UNEXPECTED;

  // Block size and window size: the channel record's first two words.
  CQKPtr<ISampleManager> samples;
  HRESULT hr = CreateSampleManager(ChannelRecordUInt32(ChannelRecord, CRO_BLOCK_SIZE),
                                   ChannelRecordUInt32(ChannelRecord, CRO_WINDOW_SIZE), samples.Put());
  if (FAILED(hr)) return hr;
  // One copy of the start block goes to both the sample manager and the stream, so both begin at
  // the same firstSequence.
  const StreamStartBlock start = StartBlock;
  if (FAILED(hr = samples->Restart(start.firstSequence, start.reserved))) return hr;

  CQKPtr<ISampleStream> stream;
  if (FAILED(hr = CreateSampleStream(sinks.Get(), stream.Put()))) return hr;
  // The leading :: names the type, which the member of the same name hides here.
  const ::ChannelRecord record = ChannelRecord;
  // The chain stops at the first failure, and `hr` keeps that step's code.
  if (FAILED(hr = stream->SetSampleManager(samples.Get())) || FAILED(hr = stream->SetChannelRecord(&record)) ||
      FAILED(hr = stream->Start(&start))) {
    stream->Stop();
    return hr;
  }

  CQKPtr<CPlayChannelOwner> owner;
  CQKPtr<CHeartbeator> heartbeat;
  if (FAILED(hr = CreatePlayChannelOwner(this, &owner)) || FAILED(hr = CreateHeartbeator(&heartbeat)) ||
      FAILED(hr = heartbeat->Start(owner.Get()))) {
    stream->Stop();
    return hr;
  }

  CQKPtr<ICommEvent> events;
  hr = manager->QueryInterface(ICommEvent::Iid(), events.PutVoid());
  if (SUCCEEDED(hr)) hr = entries->SetEventSink(events.Get());
  if (FAILED(hr)) {
    heartbeat->Stop();
    stream->Stop();
    return hr;
  }

  CQKPtr<IHeartbeator> keptHeartbeat(heartbeat.Get());
  {
    // Only now does the check at the top of Start see a started channel, so a failed Start does
    // not block another attempt.
    std::lock_guard<std::mutex> guard(m_lock);
    m_sampleManager.Swap(samples);
    m_sampleStream.Swap(stream);
    m_heartbeator.Swap(keptHeartbeat);
  }
  return S_OK;
}
