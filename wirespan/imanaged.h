// The recycling protocol of the transport's busy objects: a managed object
// (IManaged) returns to the manager (IManager) that made it when its last
// client reference goes, instead of being destroyed.
#pragma once

#include "shared/qkunknown.h"

struct IManager;

struct IManaged : IQKUnknown {
  QK_INTERFACE(IManaged)

  // Adds a reference to the new manager (null allowed), releases the old one.
  virtual HRESULT SetManager(IManager* manager) = 0;
  // S_OK with a reference added (null when there is none).
  virtual HRESULT GetManager(IManager** out) = 0;
  // Called by the manager each time it hands the object out.
  virtual HRESULT OnReuse() = 0;
  // Called by the manager when the object comes back.
  virtual HRESULT OnRecycle() = 0;
  // Called by the manager's Broadcast while a client holds the object.
  virtual HRESULT OnBroadcast(int32_t a, int32_t b) = 0;
  virtual int32_t GetRefCount() = 0;

 protected:
  ~IManaged() = default;
};

struct IManager : IQKUnknown {
  QK_INTERFACE(IManager)

  // Hands out the most recently returned object (making a batch first when
  // none is free), asked for `iid`, with the client's reference added.
  virtual HRESULT GetObject(const QKIID& iid, void** out) = 0;
  // Takes an object back: OnRecycle, then onto the free stack.
  virtual HRESULT Recycle(IManaged* obj) = 0;
  // OnBroadcast(a, b) on every object a client holds.
  virtual HRESULT Broadcast(int32_t a, int32_t b) = 0;
  // Cuts every object loose: none comes back to this manager any more.
  virtual HRESULT Clear() = 0;

 protected:
  ~IManager() = default;
};
