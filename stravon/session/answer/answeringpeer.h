// A peer on loopback that answers what other nodes of a channel ask it (peer
// list, sample status, media headers and packages) through the kernel's own
// peer answering, from the owner it is opened with. It holds the
// connections it accepts while they are open (a closed one is dropped at
// once) and counts the answers by message code, so what it keeps does not
// grow with the number of connections or requests it has served.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "shared/icomm.h"
#include "shared/iconnecter.h"
#include "shared/qkptr.h"
#include "stravon/core/comm/icommunicationowner.h"

class CAnsweringPeer : public ICommEvent, public IRequestionSink2 {
 public:
  QK_COUNTED_ACROSS_INTERFACES
  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // Listens on `address` (host order; 127.0.0.1 by default), on `port`
  // (0: any port).
  HRESULT Open(IConnecter* connecter, ICommunicationOwner* owner, uint16_t port = 0,
               uint32_t address = 0x7F000001u);
  // Stops listening and closes the accepted connections; later ones are
  // refused.
  void Close();
  uint16_t Port() const;
  // How many requests of `code` were answered.
  size_t Answered(uint16_t code) const;
  // How many accepted connections are held: the ones not yet closed.
  size_t Held() const;

  // ICommEvent (the listener's accepted connections)
  HRESULT OnAttached(IComm* comm) override;
  HRESULT OnDetached(IComm* comm, int32_t reason) override;
  // IRequestionSink2
  HRESULT OnRequest(IComm* comm, IMessage* request, bool* handled) override;
  HRESULT OnRequestRejected(IComm*, uint32_t, int32_t, bool* stop) override;
  HRESULT OnClosed(IComm* comm, int32_t reason) override;

 protected:
  ~CAnsweringPeer() = default;

 private:
  // Drops `comm` from the held connections (released after the lock).
  void Drop(IComm* comm);

  mutable std::mutex m_lock;
  CQKPtr<IConnecter> m_connecter;
  CQKPtr<ICommunicationOwner> m_owner;
  IpEndPoint m_bound{0, 0};
  std::vector<CQKPtr<IComm>> m_comms;
  std::map<uint16_t, size_t> m_answered;  // per message code
};
