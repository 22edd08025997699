// CCommonStub: the server end of the request/response link. It listens on an
// entry, keeps the connected peers in the order they attached, hands every
// peer's request to the host's IAsyncAccess with a peer record, and sends the
// replies the host gives back (through the stub's IAsyncAccessCallback) to
// the right peer. It answers nothing by itself.
//
// The transport's workers call ICommEvent and IRequestionSink2; the host
// calls ICommonStub and, from any thread, the callback. The peer list is the
// only shared state under a lock; every walk works on a copy, and transport
// calls are made outside it. The listener holds the stub while it listens
// and the access object holds its callback while it is opened: the host
// closes the stub before releasing it.
#pragma once

#include <mutex>
#include <vector>

#include "shared/iplexor.h"
#include "shared/qkptr.h"

class CCommonStub : public ICommonStub,
                    public IAsyncAccessCallback,
                    public ICommEvent,
                    public IRequestionSink2 {
 public:
  QK_CLASS(CCommonStub)
  QK_COUNTED_ACROSS_INTERFACES

  CCommonStub() = default;
  ~CCommonStub();

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // ICommonStub
  HRESULT SetAccess(IAsyncAccess* access) override;
  HRESULT SetEntry(const ModeEndPoint* entry) override;
  HRESULT Open() override;
  HRESULT Close() override;
  HRESULT IsOpened(bool* out) override;
  HRESULT GetPeerCount(uint32_t* out) override;
  HRESULT GetProperties(IStringDictionary** out) override;
  HRESULT GetFlatProperties(IStringDictionary** out) override;
  HRESULT GetRealEntry(ModeEndPoint* out) override;

  // IAsyncAccessCallback (GetVersion: E_UNEXPECTED)
  HRESULT GetVersion(uint16_t* version, uint16_t* minVersion) override;
  HRESULT OnResponse(const PeerInfo* peer, IMessage* message) override;
  HRESULT OnStatus(const PeerInfo* peer, uint32_t sequence, int32_t status) override;

  // ICommEvent
  HRESULT OnAttached(IComm* comm) override;
  HRESULT OnDetached(IComm* comm, int32_t reason) override;

  // IRequestionSink2
  HRESULT OnRequest(IComm* comm, IMessage* request, bool* handled) override;
  HRESULT OnRequestRejected(IComm* comm, uint32_t sequence, int32_t status, bool* stop) override;
  HRESULT OnClosed(IComm* comm, int32_t reason) override;

 private:
  std::vector<CQKPtr<IComm>> Peers();
  void SetAccepting(bool accepting);
  CQKPtr<IAsyncAccess> Access();

  // Set by the host, read by the workers: a short lock of its own.
  std::mutex m_accessLock;
  CQKPtr<IAsyncAccess> m_access;
  CQKPtr<IAsyncAccess> m_callbackHolder;  // the object Open handed the stub's callback to
  ModeEndPoint m_entry = kNullModeEndPoint;
  ModeEndPoint m_realEntry = kNullModeEndPoint;

  std::mutex m_peersLock;
  std::vector<CQKPtr<IComm>> m_peers;
  bool m_accepting = false;  // between the start of Open's listen and Close
};
