// CSessionUseHolder: a play channel's own hold on its channel session. It is
// bound once to the channel core's session (made and bound on first use)
// and takes at most one handshake use of it, which it gives back when told
// or when it goes. Every call runs under the kernel lock.
#pragma once

#include "shared/qkptr.h"
#include "stravon/core/net/entitycore.h"
#include "stravon/core/session/serversession.h"

class CSessionUseHolder {
 public:
  CSessionUseHolder() = default;
  ~CSessionUseHolder() { GiveBack(); }
  CSessionUseHolder(const CSessionUseHolder&) = delete;
  CSessionUseHolder& operator=(const CSessionUseHolder&) = delete;

  // Binds to the channel core's session; its failure is returned and
  // nothing is bound. A holder that holds a use gives it back first.
  HRESULT Attach(CChannelCore* channelCore);
  // One handshake use, unless one is held already (S_FALSE then).
  // E_UNEXPECTED without a bound session.
  HRESULT TakeUse();
  // Gives the held use back; nothing held is fine.
  void GiveBack();

  bool HoldsUse() const { return m_holds; }
  CChannelSession* Session() const { return m_session.Get(); }

 private:
  CQKPtr<CChannelSession> m_session;
  bool m_holds = false;
};
