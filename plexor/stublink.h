// CStubLink: everything of a common stub that the transport and the host's
// server object call. It listens on an entry, keeps the connected peers in
// the order they attached, hands every peer's request to the host's
// IAsyncAccess with a peer record, and sends the replies the host gives back
// (through its IAsyncAccessCallback) to the right peer. It answers nothing by
// itself.
//
// The transport's workers call ICommEvent and IRequestionSink2; the host
// calls the stub and, from any thread, the callback. The peer list is the
// only shared state under a lock; every walk works on a copy, and transport
// calls are made outside it.
//
// The listener and the peers' connections hold the link, and so does the
// host's server object (as its callback) while the stub is open; the link
// never holds the stub the host sees (it knows it weakly, to answer for it), so the host's last release of the stub
// closes the link (Shutdown), which lets go of the server object, and the
// link goes once the transport has let go of it too.
#pragma once

#include <mutex>
#include <vector>

#include "shared/iplexor.h"
#include "shared/qkptr.h"

class CStubLink : public IAsyncAccessCallback, public ICommEvent, public IRequestionSink2 {
 public:
  QK_COUNTED_ACROSS_INTERFACES

  CStubLink() = default;
  virtual ~CStubLink();

  // While the stub lives: what the stub answers (ICommonStub, IQKUnknown);
  // then IQKUnknown. IAsyncAccessCallback always, as this link.
  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // The stub the host sees, without a reference (null as it goes), and how
  // to take one unless its last one has gone.
  using TryAddRefFunction = bool (*)(ICommonStub* stub);
  void SetStub(ICommonStub* stub, TryAddRefFunction tryAddRef);

  // What CCommonStub passes on (ICommonStub).
  HRESULT SetAccess(IAsyncAccess* access);
  HRESULT SetEntry(const ModeEndPoint* entry);
  HRESULT Open();
  HRESULT Close();
  HRESULT IsOpened(bool* out);
  HRESULT GetPeerCount(uint32_t* out);
  HRESULT GetProperties(IStringDictionary** out);
  HRESULT GetFlatProperties(IStringDictionary** out);
  HRESULT GetRealEntry(ModeEndPoint* out);

  // The host let go of the stub: closed (the listener stopped, every peer
  // closed and released, the callback taken back) and the server object
  // released.
  void Shutdown();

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
  // The stub with a reference while it lives, else null.
  CQKPtr<ICommonStub> LiveStub();
  void SetAccepting(bool accepting);
  CQKPtr<IAsyncAccess> Access();

  // Set by the host, read by the workers: a short lock of its own.
  std::mutex m_accessLock;
  CQKPtr<IAsyncAccess> m_access;
  CQKPtr<IAsyncAccess> m_callbackHolder;  // the object Open handed the stub's callback to
  ModeEndPoint m_entry = kNullModeEndPoint;
  ModeEndPoint m_realEntry = kNullModeEndPoint;

  std::mutex m_stubLock;  // guards the two below, never held in a call but TryAddRef
  ICommonStub* m_stub = nullptr;
  TryAddRefFunction m_tryAddRef = nullptr;

  std::mutex m_peersLock;
  std::vector<CQKPtr<IComm>> m_peers;
  bool m_accepting = false;  // between the start of Open's listen and Close
};
