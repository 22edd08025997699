// ICommunicationManager: a play channel's pool of connections to peers and
// media servers, and ICommunicationManagerCallback, which decides whether an
// opened connection may stay.
#pragma once

#include <cstdint>

#include "shared/endpoint.h"
#include "shared/icomm.h"
#include "stravon/core/comm/icommunicationtraits.h"

struct ICommunicationManager : IQKUnknown {
  QK_INTERFACE(ICommunicationManager)

  // The manager's own ICommEvent, reference added.
  virtual HRESULT GetCommEvent(ICommEvent** out) = 0;
  // Re-activates free connections up to the target; *needMore is set when
  // there were not enough of them.
  virtual HRESULT Replenish(bool* needMore) = 0;
  // S_OK: queued; S_FALSE: the address belonged to a free connection, which
  // is re-activated instead; E_ACCESSDENIED: the address is already known.
  virtual HRESULT AddPendingPeer(int32_t connectionType, const IpEndPoint& address, uint32_t delayMs,
                                 bool pushBack, ICommunicationTraits* traits) = 0;
  virtual HRESULT HasFreeCapacity(bool* free) = 0;
  virtual HRESULT GetPendingPeerCount(uint32_t* count) = 0;
  // Either out pointer may be null; E_UNEXPECTED for an index at or beyond
  // the count.
  virtual HRESULT GetPendingPeer(uint32_t index, int32_t* connectionType, IpEndPoint* address) = 0;
  // The getters by index add a reference; an index at or beyond the count
  // gives E_UNEXPECTED (E_FAIL for GetReActivating).
  virtual HRESULT GetPreparingCount(uint32_t* count) = 0;
  virtual HRESULT GetPreparing(uint32_t index, IComm** out) = 0;
  virtual HRESULT GetUnusedCount(uint32_t* count) = 0;
  virtual HRESULT GetUnused(uint32_t index, IComm** out) = 0;
  virtual HRESULT GetUsingCount(uint32_t* count) = 0;
  virtual HRESULT GetUsing(uint32_t index, IComm** out) = 0;
  virtual HRESULT GetFreeCount(uint32_t* count) = 0;
  virtual HRESULT GetFree(uint32_t index, IComm** out) = 0;
  virtual HRESULT GetReActivatingCount(uint32_t* count) = 0;
  virtual HRESULT GetReActivating(uint32_t index, IComm** out) = 0;
  // Unused -> Using, Using -> Free, Free -> ReActivating; E_UNEXPECTED (and
  // nothing moves) when the connection is not in the expected list.
  virtual HRESULT UseCommunication(IComm* comm) = 0;
  virtual HRESULT FreeCommunication(IComm* comm) = 0;
  virtual HRESULT ReactivateCommunication(IComm* comm, uint32_t delayMs) = 0;
  // Leaves the tick, closes every connection and drops every pending peer.
  virtual HRESULT Stop() = 0;

 protected:
  ~ICommunicationManager() = default;
};

struct ICommunicationManagerCallback : IQKUnknown {
  QK_INTERFACE(ICommunicationManagerCallback)

  // A negative result refuses the connection (the transport closes it).
  virtual HRESULT OnCommunicationOpened(IComm* comm) = 0;
  virtual HRESULT OnCommunicationClosed(IComm* comm, int32_t reason) = 0;

 protected:
  ~ICommunicationManagerCallback() = default;
};
