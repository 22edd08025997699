// IConnecter: the entry object of the network transport (module Wirespan).
// It starts the process's completion-port engine, opens outgoing
// connections and listening entries, hands out messages, gives I/O worker 0
// its tick sink and runs the periodic timers of its connections.
#pragma once

#include <cstdint>

#include "shared/endpoint.h"
#include "shared/icomm.h"
#include "shared/imessage.h"
#include "shared/iticksink.h"

// The SetSockSettings mode that names the source address of outgoing
// connections.
constexpr int32_t SOCK_SETTINGS_LOCAL_ADDRESS = 1;

struct IConnecter : IQKUnknown {
  QK_INTERFACE(IConnecter)

  // S_OK when started (or already); E_INVALIDARG for a count below 1; -1
  // when the engine already runs with another worker count.
  virtual HRESULT Start(int32_t workerCount) = 0;
  // Closes this connecter's listeners and ends its timers; connections stay
  // open until their users close them.
  virtual HRESULT Stop() = 0;
  // E_FAIL when a text has 256 or more characters. Only one mode is read:
  // SOCK_SETTINGS_LOCAL_ADDRESS makes every later outgoing connection leave
  // from endPoint.address (its port is not used; address 0 lets the system
  // choose again, as before any setting). Other modes are kept, unread.
  virtual HRESULT SetSockSettings(int32_t mode, const IpEndPoint& endPoint, const wchar_t* text1,
                                  const wchar_t* text2) = 0;
  // Worker 0's tick sink (reference held) and period; (null, 0xFFFFFFFF)
  // detaches. Only after Start.
  virtual HRESULT SetTickSink(ITickSink* sink, uint32_t periodMs) = 0;
  // Starts a connect; on success *comm is the new connection at once and
  // `events` hears OnAttached or OnDetached later. On failure *comm is null.
  virtual HRESULT Connect(const IpEndPoint& target, ICommEvent* events, IComm** comm, uint16_t version,
                          uint16_t minVersion) = 0;
  // Listens on `entry` (port 0: any free port, reported in *bound). E_FAIL
  // for a port this connecter already listens on, or when bind or listen
  // fails.
  virtual HRESULT Listen(const IpEndPoint& entry, ICommEvent* events, IpEndPoint* bound, uint16_t version,
                         uint16_t minVersion) = 0;
  // S_OK when a listener on entry's port was closed, S_FALSE otherwise.
  virtual HRESULT StopListen(const IpEndPoint& entry) = 0;
  // A fresh, empty message.
  virtual HRESULT CreateMessage(IMessage** out) = 0;
  // A message with the request's header, its code and kind, status 0 and
  // the reply flag; the caller appends the body and finalizes.
  virtual HRESULT CreateReply(IMessage* request, IMessage** reply) = 0;
  // A scratch byte buffer (a fresh message's body view).
  virtual HRESULT CreateBufferBuilder(IBufferBuilder** out) = 0;

 protected:
  ~IConnecter() = default;
};
