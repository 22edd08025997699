// IProcessor: what sits between a socket and its connection (or between a
// timer message and its target), and the links the connecter and the
// listener set up between a processor and its connection.
#pragma once

#include <cstdint>

#include "shared/icomm.h"
#include "shared/imessage.h"

struct ISock;

struct IProcessor : IQKUnknown {
  QK_INTERFACE(IProcessor)

  virtual HRESULT SetTarget(IQKUnknown* target) = 0;
  // Reference added (null when none).
  virtual HRESULT GetTarget(IQKUnknown** out) = 0;
  virtual HRESULT SetSock(ISock* sock) = 0;
  // Immediate handling of a message made inside the process (control
  // events, timers); E_NOTIMPL defers it to the task pool.
  virtual HRESULT HandleMessage(IMessage* msg) = 0;
  // Handling on a task-pool thread; a timer message comes here once the
  // pool has held it for its period.
  virtual HRESULT HandleDeferred(IMessage* msg) = 0;
  virtual HRESULT SendMessage(IMessage* msg) = 0;
  // A message received from the peer: only data and keep-alive messages are
  // taken; anything else closes the connection (negative result).
  virtual HRESULT HandleReceived(IMessage* msg) = 0;

 protected:
  ~IProcessor() = default;
};

// The connection as its processor and its makers see it.
struct ICommLink : IQKUnknown {
  QK_INTERFACE(ICommLink)

  // The socket the connection sends through (reference held).
  virtual HRESULT SetTransport(ISock* sock) = 0;
  // Stamped on every message the connection sends.
  virtual HRESULT SetVersionPair(uint16_t version, uint16_t minVersion) = 0;
  // Every message and control event of the connection.
  virtual HRESULT OnMessage(IMessage* msg) = 0;

 protected:
  ~ICommLink() = default;
};

// The links of a connection's processor.
struct IProcessorLink : IQKUnknown {
  QK_INTERFACE(IProcessorLink)

  // The connection (it must answer IComm and ICommLink), reference held.
  virtual HRESULT SetComm(IQKUnknown* comm) = 0;
  virtual HRESULT SetEventSink(ICommEvent* sink) = 0;
  // Drops the target, the connection, the socket and the event sink.
  virtual HRESULT Unlink() = 0;

 protected:
  ~IProcessorLink() = default;
};
