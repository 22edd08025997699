#include "stravon/core/net/playchannelcore.h"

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
  std::lock_guard<std::mutex> guard(m_lock);
  m_channelCore.Swap(channel);
  m_globalCore.Swap(global);
  return S_OK;
}

HRESULT CPlayChannelCore::GetGlobalCore(CGlobalCore** out) const {
  if (out == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *out = CQKPtr<CGlobalCore>(m_globalCore).Detach();
  return S_OK;
}

HRESULT CPlayChannelCore::GetChannelCore(CChannelCore** out) const {
  if (out == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *out = CQKPtr<CChannelCore>(m_channelCore).Detach();
  return S_OK;
}

HRESULT CPlayChannelCore::GetSampleManager(ISampleManager** out) const {
  if (out == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *out = CQKPtr<ISampleManager>(m_sampleManager).Detach();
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

HRESULT CPlayChannelCore::Close() {
  CQKPtr<CGlobalCore> global;
  CQKPtr<CChannelCore> channel;
  CQKPtr<ISampleManager> samples;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    samples.Swap(m_sampleManager);
    global.Swap(m_globalCore);
    channel.Swap(m_channelCore);
  }
  return S_OK;
}
