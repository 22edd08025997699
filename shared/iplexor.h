// The proxy/stub module Plexor as its hosts see it: generic request/response
// access over the transport. A proxy (ICommonProxy) is the client end of a
// link to one server, a stub (ICommonStub) the server end that hands requests
// to a host object, and a casing (ISyncAccessCasing) a blocking call on top
// of an asynchronous access.
//
// Module "Plexor.dll", classes "CCommonProxy!QKCLSID", "CCommonStub!QKCLSID"
// and "CSyncAccessCasing!QKCLSID".
#pragma once

#include <cstdint>

#include "shared/endpoint.h"
#include "shared/icomm.h"
#include "shared/imessage.h"
#include "shared/istringdictionary.h"

// The far end of one request; passed by pointer and never kept by the callee
// beyond the call. The connection comes without a reference.
struct PeerInfo {
  IComm* comm;       // null when there is none
  uint32_t address;  // IPv4, host order; 0xFFFFFFFF when unknown
  uint32_t reserved; // always 0
};

constexpr PeerInfo kEmptyPeerInfo{nullptr, 0xFFFFFFFFu, 0};

struct IAsyncAccessCallback;

// Sends requests and creates messages: a proxy, or the host's server object
// behind a stub (there SendRequest receives a peer's request).
struct IAsyncAccess : IQKUnknown {
  QK_INTERFACE(IAsyncAccess)

  // The version pair of the transport connections made for this object.
  virtual HRESULT GetVersion(uint16_t* version, uint16_t* minVersion) = 0;
  // The receiver of the outcomes (reference held); null detaches.
  virtual HRESULT SetCallback(IAsyncAccessCallback* callback) = 0;
  virtual HRESULT CreateMessage(const PeerInfo* peer, IMessage** out) = 0;
  virtual HRESULT CreateReply(const PeerInfo* peer, IMessage* request, IMessage** reply) = 0;
  // The request must be finalized (it carries its sequence number).
  virtual HRESULT SendRequest(const PeerInfo* peer, IMessage* request) = 0;

 protected:
  ~IAsyncAccess() = default;
};

// Status of IAsyncAccessCallback::OnStatus when no reply will come because
// of a time-out or a closed connection; otherwise the transport's reason.
constexpr int32_t ACCESS_STATUS_NO_REPLY = -1;

struct IAsyncAccessCallback : IQKUnknown {
  QK_INTERFACE(IAsyncAccessCallback)

  // Either pointer may be null.
  virtual HRESULT GetVersion(uint16_t* version, uint16_t* minVersion) = 0;
  // A reply for a request sent through the access object, or (server side)
  // the reply the host hands back for a peer's request.
  virtual HRESULT OnResponse(const PeerInfo* peer, IMessage* message) = 0;
  // No reply will come for the request with `sequence`.
  virtual HRESULT OnStatus(const PeerInfo* peer, uint32_t sequence, int32_t status) = 0;

 protected:
  ~IAsyncAccessCallback() = default;
};

// The client end of a link to one TCP server, reconnecting once a second
// while it holds no connection.
struct ICommonProxy : IQKUnknown {
  QK_INTERFACE(ICommonProxy)

  // The proxy's own IAsyncAccess, with a reference.
  virtual HRESULT GetAccess(IAsyncAccess** out) = 0;
  // Takes effect at the next Open.
  virtual HRESULT SetEndPoint(const ModeEndPoint* endPoint) = 0;
  // E_UNEXPECTED for a mode other than TCP or when already opened.
  virtual HRESULT Open() = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT IsOpened(bool* out) = 0;
  virtual HRESULT IsReady(bool* out) = 0;
  // "EndPoint", "IsOpened", "IsReady" under typed keys.
  virtual HRESULT GetProperties(IStringDictionary** out) = 0;
  // The same with plain keys.
  virtual HRESULT GetFlatProperties(IStringDictionary** out) = 0;
  // For later requests; 0: no time-out.
  virtual HRESULT SetRequestTimeout(uint32_t ms) = 0;

 protected:
  ~ICommonProxy() = default;
};

// The server end: listens on an entry and hands every peer's request to the
// host's IAsyncAccess; the host answers through the stub's callback.
struct ICommonStub : IQKUnknown {
  QK_INTERFACE(ICommonStub)

  // Takes effect at the next Open.
  virtual HRESULT SetAccess(IAsyncAccess* access) = 0;
  // Port 0 asks the system for a free port.
  virtual HRESULT SetEntry(const ModeEndPoint* entry) = 0;
  virtual HRESULT Open() = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT IsOpened(bool* out) = 0;
  virtual HRESULT GetPeerCount(uint32_t* out) = 0;
  // "Entry", "RealEntry", "IsOpened", "PeerCount" and the nested "Peers".
  virtual HRESULT GetProperties(IStringDictionary** out) = 0;
  virtual HRESULT GetFlatProperties(IStringDictionary** out) = 0;
  // The end point actually bound; the null end point while closed.
  virtual HRESULT GetRealEntry(ModeEndPoint* out) = 0;

 protected:
  ~ICommonStub() = default;
};

// A blocking call on top of an asynchronous access: the casing is the access
// object's callback and matches replies by sequence number.
struct ISyncAccessCasing : IQKUnknown {
  QK_INTERFACE(ISyncAccessCasing)

  // The version pair handed to the access object for its connections.
  virtual HRESULT SetVersion(uint16_t version, uint16_t minVersion) = 0;
  // Detaches the former access object's callback and attaches its own to
  // the new one. The host breaks the pair with SetAsyncAccess(null).
  virtual HRESULT SetAsyncAccess(IAsyncAccess* access) = 0;
  virtual HRESULT CreateMessage(IMessage** out) = 0;
  // Sends the finalized request and waits up to timeoutMs (0xFFFFFFFF: no
  // limit) on the process tick for its reply: S_OK with *reply; the send's
  // failure at once; E_FAIL when no reply came.
  virtual HRESULT Call(IMessage* request, uint32_t timeoutMs, IMessage** reply) = 0;

 protected:
  ~ISyncAccessCasing() = default;
};
