// CManagedPart: the managed part every managed object carries (its IManaged
// view, lock, reference count and manager link). The object's other
// interfaces share this count; the class names QK_MANAGED_COUNT once.
#pragma once

#include <atomic>
#include <mutex>

#include "wirespan/imanaged.h"

class CObjectManager;

class CManagedPart : public IManaged {
 public:
  CManagedPart(const CManagedPart&) = delete;
  CManagedPart& operator=(const CManagedPart&) = delete;

  HRESULT SetManager(IManager* manager) override;
  HRESULT GetManager(IManager** out) override;
  int32_t GetRefCount() override;

  // Adds a reference only while a client holds the object (count above 1),
  // as one atomic step, so that a release racing with it cannot recycle the
  // object in between.
  bool AddRefIfInUse();

 protected:
  CManagedPart() = default;
  virtual ~CManagedPart();

  ULONG ManagedAddRef();
  // From 2 to 1 with a manager: the object goes back to it (Recycle, called
  // after the lock is left). After the manager cut the object loose, the
  // last client reference destroys it. From 1 to 0: destroyed.
  ULONG ManagedRelease();

 private:
  friend class CObjectManager;
  // The manager cuts its link for good; returns the link's reference for the
  // caller to release.
  IManager* Orphan();

  // The count is atomic: adding and dropping a client reference above the
  // last one takes no lock. The lock guards the manager link and the step
  // from the last client reference to the recycle or the destruction.
  std::mutex m_lock;  // a leaf lock: nothing is called while it is held but a manager's AddRef
  std::atomic<int32_t> m_count{1};
  IManager* m_manager = nullptr;  // reference held
  CObjectManager* m_ownManager = nullptr;  // m_manager when it is a CObjectManager
  bool m_orphaned = false;
  bool m_free = false;  // on its manager's free stack; guarded by that manager's lock
};

// The count operations of a managed class, for all its interfaces at once.
#define QK_MANAGED_COUNT                            \
  ULONG AddRef() override { return ManagedAddRef(); } \
  ULONG Release() override { return ManagedRelease(); }
