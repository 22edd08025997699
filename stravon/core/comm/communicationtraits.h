// CCommunicationTraits and the operations on the traits a connection carries
// as its context.
#pragma once

#include <atomic>
#include <cstdint>

#include "shared/icomm.h"
#include "shared/qkptr.h"
#include "stravon/core/comm/icommunicationtraits.h"

class CCommunicationTraits : public ICommunicationTraits {
 public:
  QK_CLASS(CCommunicationTraits)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT GetConnectionType(int32_t* out) override;
  HRESULT GetPeerTraits(PeerTraits* out) override;
  HRESULT Reserved(void* unused) override;
  HRESULT AddRequestWorkload(uint32_t n) override;
  HRESULT GetLastRequestTick(uint32_t* out) override;
  HRESULT GetRequestWorkload(uint32_t* out) override;
  HRESULT SetServerFlag(uint8_t flag) override;
  HRESULT GetServerFlag(uint8_t* out) override;
  HRESULT SetLimit(int32_t limit) override;
  HRESULT GetLimit(int32_t* out) override;
  HRESULT SetValue(uint32_t value) override;
  HRESULT GetValue(uint32_t* out) override;
  HRESULT Clone(ICommunicationTraits** out) override;

  // ConnectionType := type; PeerTraits := *peer when given (zero otherwise);
  // LastRequestTick := now; workload 0, server flag 0, limit 0x7FFFFFFF,
  // value 0. The third argument is not used.
  HRESULT Init(int32_t connectionType, const PeerTraits* peer, const void* unused = nullptr);

 protected:
  CCommunicationTraits() = default;
  ~CCommunicationTraits() = default;

 private:
  // Relaxed atomics: the tick and the I/O worker read them without a lock.
  std::atomic<int32_t> m_connectionType{-1};
  PeerTraits m_peer{};
  std::atomic<uint32_t> m_lastRequestTick{0};
  std::atomic<uint32_t> m_requestWorkload{0};
  std::atomic<uint8_t> m_serverFlag{0};
  std::atomic<int32_t> m_limit{0x7FFFFFFF};
  std::atomic<uint32_t> m_value{0};
};

// A new traits object, Init'ed with the type and peer block.
CQKPtr<CCommunicationTraits> CreateCommunicationTraits(int32_t connectionType, const PeerTraits* peer);

// The connection's context as traits: IComm::GetContext's failure is
// returned; a null context or one that is not traits gives E_UNEXPECTED.
HRESULT GetCommunicationTraits(IComm* comm, ICommunicationTraits** out);
// Reads only what is asked (each pointer may be null), in this order; the
// first failure is returned.
HRESULT GetCommunicationTraitsInfo(IComm* comm, int32_t* connectionType, PeerTraits* peer, void* reserved);
// GetValue / SetValue of the connection's traits; E_UNEXPECTED without.
HRESULT GetCommunicationTraitsValue(IComm* comm, uint32_t* value);
HRESULT SetCommunicationTraitsValue(IComm* comm, uint32_t value);
