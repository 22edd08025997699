// The host object behind the tool's stub: answers every request with a
// reply that carries the request's body, made by a proxy object of the
// module (which makes messages without a connection).
#pragma once

#include <atomic>
#include <mutex>

#include "shared/iplexor.h"
#include "shared/qkptr.h"

class CEchoHost : public IAsyncAccess {
 public:
  explicit CEchoHost(IAsyncAccess* messageMaker) : m_maker(messageMaker) {}

  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT GetVersion(uint16_t* version, uint16_t* minVersion) override;
  HRESULT SetCallback(IAsyncAccessCallback* callback) override;
  HRESULT CreateMessage(const PeerInfo* peer, IMessage** out) override;
  HRESULT CreateReply(const PeerInfo* peer, IMessage* request, IMessage** reply) override;
  HRESULT SendRequest(const PeerInfo* peer, IMessage* request) override;

  uint64_t Answered() const { return m_answered.load(); }

 private:
  CQKPtr<IAsyncAccess> m_maker;
  std::mutex m_lock;
  CQKPtr<IAsyncAccessCallback> m_callback;
  std::atomic<uint64_t> m_answered{0};
};

// The version pair of the tool's connections.
constexpr uint16_t kToolVersion = 1;
constexpr uint16_t kToolMinVersion = 1;
