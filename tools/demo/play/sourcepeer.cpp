/*
 * Supplies the kernel's peer answering with the sample window and channel session stored by Set.
 * Set and the getters for these values take the same lock, so the session text and number always
 * come from the same Set.
 */
#include "tools/demo/play/sourcepeer.h"

HRESULT CSourceOwner::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ICommunicationOwner, IPeerAnswerOwner>(this, iid, out);
}

HRESULT CSourceOwner::GetSampleManager(ISampleManager** out) {
  // Detach leaves the new reference with the caller, who must release it.
  std::lock_guard<std::mutex> hold(m_lock);
  *out = CQKPtr<ISampleManager>(m_samples).Detach();
  return S_OK;
}

// Success with a null pointer means there is none, so callers must test the pointer too.
HRESULT CSourceOwner::GetCommunicationManager(ICommunicationManager** out) {
  *out = nullptr;
  return S_OK;
}

HRESULT CSourceOwner::GetServerEntryManager(IServerEntryManager** out) {
  *out = nullptr;
  return S_OK;
}

HRESULT CSourceOwner::GetThreadBody(IThreadBody** out) {
  *out = nullptr;
  return S_OK;
}

HRESULT CSourceOwner::GetCommunicationCenter(ICommunicationCenter** out) {
  *out = nullptr;
  return S_OK;
}

HRESULT CSourceOwner::GetChannelSession(std::wstring* text, uint32_t* number) {
  std::lock_guard<std::mutex> hold(m_lock);
  *text = m_text;
  *number = m_number;
  return S_OK;
}

void CSourceOwner::Set(ISampleManager* samples, const std::wstring& sessionText, uint32_t sessionNumber) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_samples = CQKPtr<ISampleManager>(samples);
  m_text = sessionText;
  m_number = sessionNumber;
}
