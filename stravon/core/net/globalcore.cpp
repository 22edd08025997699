/*
 * Ties an identity to a thread body and a communication center and lends both out as added
 * references. Teardown empties the members under the lock and clears the center after leaving it,
 * so a second run, such as the destructor's after an explicit Teardown, has nothing left to clear.
 */
#include "stravon/core/net/globalcore.h"

#include "shared/pooled.h"

CGlobalCore::~CGlobalCore() { Teardown(); }

HRESULT CGlobalCore::Build(IThreadBody* threadBody, ICommunicationCenter* center) {
  const HRESULT hr = MakeNewId();
  if (FAILED(hr)) return hr;
  CQKPtr<IThreadBody> body(threadBody);
  // After the swaps these locals hold the previous objects and release them once the guard,
  // declared later, is gone.
  CQKPtr<ICommunicationCenter> keep(center);
  std::lock_guard<std::mutex> guard(m_lock);
  m_threadBody.Swap(body);
  m_center.Swap(keep);
  return S_OK;
}

HRESULT CGlobalCore::Teardown() {
  CQKPtr<ICommunicationCenter> center;
  CQKPtr<IThreadBody> body;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    center.Swap(m_center);
    body.Swap(m_threadBody);
  }
  if (center) center->Clear();
  return S_OK;
}

HRESULT CGlobalCore::GetContext(IThreadBody** out) const {
  if (out == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *out = CQKPtr<IThreadBody>(m_threadBody).Detach();
  return S_OK;
}

HRESULT CGlobalCore::GetCommunicationCenter(ICommunicationCenter** out) const {
  if (out == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *out = CQKPtr<ICommunicationCenter>(m_center).Detach();
  return S_OK;
}

HRESULT CreateGlobalCore(CQKPtr<CGlobalCore>* out) {
  if (out == nullptr) return E_POINTER;
  *out = CreatePooled<CGlobalCore>();
  return S_OK;
}
