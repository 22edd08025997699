/*
 * Pairs each successful AddHandshakeUse with one ReleaseHandshakeUse on the same session, with
 * m_holds as the record.
 */
#include "stravon/session/play/sessionuseholder.h"

HRESULT CSessionUseHolder::Attach(CChannelCore* channelCore) {
  if (channelCore == nullptr) return E_UNEXPECTED;
  CQKPtr<CChannelSession> session;
  const HRESULT hr = channelCore->GetSession(session.Put());
  if (FAILED(hr)) return hr;
  if (!session) return E_UNEXPECTED;
  // Done once the new session is in hand, so a failure keeps the old binding and use, and before
  // m_session changes, so the release reaches the session that was used.
  GiveBack();
  m_session = session;
  return S_OK;
}

HRESULT CSessionUseHolder::TakeUse() {
  if (!m_session) return E_UNEXPECTED;
  if (m_holds) return S_FALSE;
  const HRESULT hr = m_session->AddHandshakeUse();
  if (FAILED(hr)) return hr;
  m_holds = true;
  return S_OK;
}

void CSessionUseHolder::GiveBack() {
  if (!m_holds) return;
  m_holds = false;
  if (m_session) m_session->ReleaseHandshakeUse();
}
