// The transport's connection as its clients see it (IComm), and the sinks
// clients hand to it: connection events (ICommEvent), answers to requests
// (IResponseSink2) and incoming requests (IRequestionSink2).
#pragma once

#include <cstdint>

#include "shared/endpoint.h"
#include "shared/imessage.h"

struct IComm;

// The connection became usable or closed.
struct ICommEvent : IQKUnknown {
  QK_INTERFACE(ICommEvent)

  // The connection was accepted or connected; a negative result closes it.
  virtual HRESULT OnAttached(IComm* comm) = 0;
  // The connection closed (reason is always 0).
  virtual HRESULT OnDetached(IComm* comm, int32_t reason) = 0;

 protected:
  ~ICommEvent() = default;
};

// The end of one request sent with SendRequest: exactly one of OnResponse
// (without keepPending), OnRejected, OnTimeout or OnAborted ends it.
struct IResponseSink2 : IQKUnknown {
  QK_INTERFACE(IResponseSink2)

  // *keepPending is preset false; set it to wait for a further reply.
  virtual HRESULT OnResponse(IComm* comm, IMessage* reply, bool* keepPending) = 0;
  // The peer refused the request (status 1 version refused, 2 not handled).
  virtual HRESULT OnRejected(IComm* comm, uint32_t sequence, int32_t reason) = 0;
  virtual HRESULT OnTimeout(IComm* comm, uint32_t sequence) = 0;
  // The connection closed with the request still pending (reason 0).
  virtual HRESULT OnAborted(IComm* comm, uint32_t sequence, int32_t reason) = 0;

 protected:
  ~IResponseSink2() = default;
};

// Incoming requests of a connection.
struct IRequestionSink2 : IQKUnknown {
  QK_INTERFACE(IRequestionSink2)

  // *handled is preset false; a sink that takes the request sets it.
  virtual HRESULT OnRequest(IComm* comm, IMessage* request, bool* handled) = 0;
  // The connection answered the request itself with `status`; *stop is
  // preset false and ends the round when set.
  virtual HRESULT OnRequestRejected(IComm* comm, uint32_t sequence, int32_t status, bool* stop) = 0;
  virtual HRESULT OnClosed(IComm* comm, int32_t reason) = 0;

 protected:
  ~IRequestionSink2() = default;
};

// Connection states of IComm::GetState.
constexpr int32_t COMM_STATE_CONNECTING = 0;
constexpr int32_t COMM_STATE_CONNECTED = 1;
constexpr int32_t COMM_STATE_CLOSED = 3;
constexpr int32_t COMM_STATE_OTHER = 4;

// One TCP connection as a request/response channel.
struct IComm : IQKUnknown {
  QK_INTERFACE(IComm)

  // Keeps `obj` for the client (reference added, the previous one released).
  virtual HRESULT SetContext(IQKUnknown* obj) = 0;
  // The kept object with a reference added, or null.
  virtual HRESULT GetContext(IQKUnknown** out) = 0;
  // 1 accepted by a listener, 0 connected by this side.
  virtual HRESULT GetDirection(int32_t* direction) = 0;
  // COMM_STATE_*.
  virtual HRESULT GetState(int32_t* state) = 0;
  virtual bool IsConnected() = 0;
  virtual HRESULT GetLocalEndPoint(IpEndPoint* out) = 0;
  virtual HRESULT GetPeerEndPoint(IpEndPoint* out) = 0;
  virtual HRESULT GetTargetEndPoint(IpEndPoint* out) = 0;
  // Sends a finalized request; with a sink, remembers it by its sequence
  // until the reply, a rejection, the time-out (timeoutMs, 0 = never) or the
  // close ends it. Returns the send result.
  virtual HRESULT SendRequest(IMessage* msg, IResponseSink2* sink, uint32_t timeoutMs) = 0;
  // S_OK when a pending request was forgotten (its sink not called), else
  // S_FALSE.
  virtual HRESULT CancelRequest(uint32_t sequence) = 0;
  // Sends without remembering anything (replies).
  virtual HRESULT Send(IMessage* msg) = 0;
  // The most recently added sink is offered requests first.
  virtual HRESULT AddRequestSink(IRequestionSink2* sink) = 0;
  virtual HRESULT RemoveRequestSink(IRequestionSink2* sink) = 0;
  // Asks for the close; it completes later on an I/O worker.
  virtual HRESULT Close() = 0;
  // Writes 10000.
  virtual HRESULT GetReservedValue(int32_t* value) = 0;
  virtual HRESULT HasPendingRequests(bool* pending) = 0;
  // Idle limit of data traffic in ms, 0 = off.
  virtual HRESULT SetIdleTimeout(uint32_t ms) = 0;

 protected:
  ~IComm() = default;
};
