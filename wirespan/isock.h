// ISock: one TCP connection of the transport on the completion port.
#pragma once

#include <cstdint>

#include "shared/endpoint.h"
#include "shared/imessage.h"
#include "wirespan/imanaged.h"

struct IProcessor;
struct IComm;
struct IResponseSink2;

struct ISock : IQKUnknown {
  QK_INTERFACE(ISock)

  // Reference added, the old one released.
  virtual HRESULT SetProcessor(IProcessor* processor) = 0;
  // Reference added; E_POINTER for a null out.
  virtual HRESULT GetProcessor(IProcessor** out) = 0;
  // S_OK while the connect is under way, E_FAIL when it failed at once.
  virtual HRESULT Connect(const IpEndPoint& target) = 0;
  // Closes the socket now; the processor hears control code 1 once.
  virtual HRESULT Close() = 0;
  // The socket handle of the network layer (a SOCKET).
  virtual HRESULT GetHandle(uintptr_t* out) = 0;
  // 0 sent, WIRE_SEND_NOT_CONNECTED, WIRE_NOT_SENT, WIRE_OVER_WINDOW,
  // WIRE_OVER_BUDGET (CSendBudget), or a negated socket error (the
  // connection is then closed).
  virtual HRESULT Send(IMessage* msg) = 0;
  // Posts the next receive into `msg` (or the current message for null).
  virtual HRESULT Receive(IMessage* msg) = 0;
  virtual HRESULT GetDirection(int32_t* out) = 0;
  // 0 connecting or waiting in an accept, 1 connected or accepted, 3 closed,
  // 4 any other state.
  virtual HRESULT GetState(int32_t* out) = 0;
  virtual HRESULT GetLocalEndPoint(IpEndPoint* out) = 0;
  virtual HRESULT GetPeerEndPoint(IpEndPoint* out) = 0;
  virtual HRESULT GetTargetEndPoint(IpEndPoint* out) = 0;
  // Where received messages, control messages and replies come from.
  virtual HRESULT SetMessageFactory(IManager* factory) = 0;

 protected:
  ~ISock() = default;
};

// What a connection and its processor ask of their socket beyond ISock: the
// messages the socket makes and the packets it posts.
struct ISockControl : IQKUnknown {
  QK_INTERFACE(ISockControl)

  // A finalized reply to `request` (its header, status 0, reply flag 1).
  virtual HRESULT CreateReply(IMessage** out, IMessage* request, const void* body, uint32_t length) = 0;
  // A finalized message of `kind` with `code` and `body`.
  virtual HRESULT CreateControlMessage(IMessage** out, uint16_t code, const void* body, uint32_t length,
                                       uint8_t kind) = 0;
  // A kind-1 message dispatched to the socket's processor; its result.
  virtual HRESULT SendControl(uint16_t code, const void* body, uint32_t length) = 0;
  // Posts the close to the completion port.
  virtual HRESULT PostClose() = 0;
  // Posts a time-out completion; S_FALSE when nothing could be posted (the
  // caller then completes the time-out itself).
  virtual HRESULT PostTimeout(IResponseSink2* sink, IComm* comm, uint32_t sequence) = 0;

 protected:
  ~ISockControl() = default;
};

// The backlog of a socket's sends against the process's send budget
// (CSendBudget).
struct ISendBacklog : IQKUnknown {
  QK_INTERFACE(ISendBacklog)

  // The memory its waiting sends pin.
  virtual uint64_t GetUnsentBytes() = 0;
  // It holds more than its fair share of the budget and nothing of its
  // backlog has gone out for CSendBudget::kDrainStallMs at `now`.
  virtual bool IsSendStalled(uint32_t now) = 0;

 protected:
  ~ISendBacklog() = default;
};
