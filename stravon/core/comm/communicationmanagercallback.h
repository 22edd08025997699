// CCommunicationManagerCallback: decides whether a connection that opened
// may stay (outgoing ones always; incoming ones while the manager holds no
// more than TotalPeerCapability connections), sets its idle limit and hangs
// the sink on it that answers the peer's requests.
#pragma once

#include "shared/qkptr.h"
#include "stravon/core/comm/icommunicationowner.h"

class CCommunicationManagerCallback : public ICommunicationManagerCallback {
 public:
  QK_CLASS(CCommunicationManagerCallback)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT OnCommunicationOpened(IComm* comm) override;
  HRESULT OnCommunicationClosed(IComm* comm, int32_t reason) override;

  // The owner (reference kept). S_OK.
  HRESULT Init(ICommunicationOwner* owner);

 protected:
  CCommunicationManagerCallback() = default;
  ~CCommunicationManagerCallback() = default;

 private:
  CQKPtr<ICommunicationOwner> m_owner;
};

CQKPtr<CCommunicationManagerCallback> CreateCommunicationManagerCallback(ICommunicationOwner* owner);
