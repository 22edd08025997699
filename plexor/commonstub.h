// CCommonStub: the server end of the request/response link, as the host sees
// it (ICommonStub). The work is done by its link (CStubLink), which the
// transport (the listener, the peers' connections) and the host's server
// object (as its callback) call and hold; the link never holds the stub.
//
// Releasing the stub's last reference closes it, also while it listens with
// peers connected: the listener is stopped (its port is free again), every
// peer still listed is closed and released, the server object gets its
// callback taken back and is released; the link goes as soon as the
// transport has let go of it.
//
// The stub and its callback answer for each other: the stub answers
// IAsyncAccessCallback with its link, and the link, while the stub lives,
// answers ICommonStub and IQKUnknown with the stub (a weak link: the stub
// clears it when its last reference goes, before its destruction begins,
// and the link holds no reference to it).
#pragma once

#include "plexor/stublink.h"
#include "shared/iplexor.h"
#include "shared/qkptr.h"

class CCommonStub : public ICommonStub {
 public:
  QK_CLASS(CCommonStub)

  CCommonStub();
  virtual ~CCommonStub();

  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  // The last reference went (the pooled layer calls it before destroying
  // the stub): the link stops answering for it.
  void OnLastRelease();

  // ICommonStub
  HRESULT SetAccess(IAsyncAccess* access) override { return m_link->SetAccess(access); }
  HRESULT SetEntry(const ModeEndPoint* entry) override { return m_link->SetEntry(entry); }
  HRESULT Open() override { return m_link->Open(); }
  HRESULT Close() override { return m_link->Close(); }
  HRESULT IsOpened(bool* out) override { return m_link->IsOpened(out); }
  HRESULT GetPeerCount(uint32_t* out) override { return m_link->GetPeerCount(out); }
  HRESULT GetProperties(IStringDictionary** out) override { return m_link->GetProperties(out); }
  HRESULT GetFlatProperties(IStringDictionary** out) override { return m_link->GetFlatProperties(out); }
  HRESULT GetRealEntry(ModeEndPoint* out) override { return m_link->GetRealEntry(out); }

 private:
  const CQKPtr<CStubLink> m_link;
};
