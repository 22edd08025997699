// CCommunicationCenter: the registry of communication factories by
// connection type, forwarding Connect, Listen and StopListen to the factory
// of the type asked for.
//
// A small lock guards the map; a factory is always called outside it, held
// by a reference of its own for the call, so a factory may re-enter the
// center (or be unregistered) while it works.
#pragma once

#include <map>
#include <mutex>

#include "shared/icommunicationcenter.h"
#include "shared/qkptr.h"

class CCommunicationCenter : public ICommunicationCenter {
 public:
  QK_CLASS(CCommunicationCenter)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT RegisterFactory(int32_t connectionType, ICommunicationFactory* factory) override;
  HRESULT UnregisterFactory(int32_t connectionType) override;
  HRESULT Connect(int32_t connectionType, const IpEndPoint& target, ICommEvent* events, IQKUnknown* context,
                  IComm** comm, uint16_t version, uint16_t minVersion) override;
  HRESULT Listen(int32_t connectionType, const IpEndPoint& entry, ICommEvent* events, IQKUnknown* context,
                 IpEndPoint* bound, uint16_t version, uint16_t minVersion) override;
  HRESULT StopListen(int32_t connectionType, const IpEndPoint& entry) override;
  HRESULT Clear() override;

  size_t FactoryCount();

 protected:
  CCommunicationCenter() = default;
  virtual ~CCommunicationCenter() = default;

 private:
  // The type's factory with a reference for the caller, or null.
  CQKPtr<ICommunicationFactory> Find(int32_t connectionType);

  std::mutex m_lock;
  std::map<int32_t, CQKPtr<ICommunicationFactory>> m_factories;
};

// A new, empty center.
HRESULT CreateCommunicationCenter(ICommunicationCenter** out);
