// ICommunicationFactory and ICommunicationCenter: how the kernel opens
// connections and listening entries. A center keeps one factory per
// connection type (the end-point modes: 16 TCP) and forwards to it; a
// factory opens connections through the transport and hangs the caller's
// context object on every connection it makes.
#pragma once

#include <cstdint>

#include "shared/endpoint.h"
#include "shared/icomm.h"

struct ICommunicationFactory : IQKUnknown {
  QK_INTERFACE(ICommunicationFactory)

  // Opens a connection to `target`; on success *comm carries `context`
  // (IComm::SetContext) and the caller owns its reference. A failure closes
  // and drops whatever connection was made.
  virtual HRESULT Connect(const IpEndPoint& target, ICommEvent* events, IQKUnknown* context, IComm** comm,
                          uint16_t version, uint16_t minVersion) = 0;
  // Listens on `entry`; every accepted connection carries `context` before
  // `events` hears of it. *bound is the address actually bound.
  virtual HRESULT Listen(const IpEndPoint& entry, ICommEvent* events, IQKUnknown* context, IpEndPoint* bound,
                         uint16_t version, uint16_t minVersion) = 0;
  virtual HRESULT StopListen(const IpEndPoint& entry) = 0;
  // Called when the center it is registered with is cleared.
  virtual HRESULT Close() = 0;

 protected:
  ~ICommunicationFactory() = default;
};

struct ICommunicationCenter : IQKUnknown {
  QK_INTERFACE(ICommunicationCenter)

  // Keeps `factory` for the type (reference added); a factory registered
  // earlier for the type is released.
  virtual HRESULT RegisterFactory(int32_t connectionType, ICommunicationFactory* factory) = 0;
  // Releases the type's factory; an unknown type is ignored.
  virtual HRESULT UnregisterFactory(int32_t connectionType) = 0;
  // E_UNEXPECTED for a type without factory; else the factory's result.
  virtual HRESULT Connect(int32_t connectionType, const IpEndPoint& target, ICommEvent* events,
                          IQKUnknown* context, IComm** comm, uint16_t version, uint16_t minVersion) = 0;
  virtual HRESULT Listen(int32_t connectionType, const IpEndPoint& entry, ICommEvent* events, IQKUnknown* context,
                         IpEndPoint* bound, uint16_t version, uint16_t minVersion) = 0;
  virtual HRESULT StopListen(int32_t connectionType, const IpEndPoint& entry) = 0;
  // Every factory's Close, in type order; then all are released.
  virtual HRESULT Clear() = 0;

 protected:
  ~ICommunicationCenter() = default;
};
