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
  // From 2 to 1 with a manager: the object goes back to it (Recycle). After
  // the manager cut the object loose, the last client reference destroys
  // it. From 1 to 0: destroyed. No lock is taken: the manager link does not
  // change while a client holds the object (it is set before the object is
  // first handed out), and the link's reference keeps the manager alive
  // until the object is destroyed, so it is held during the recycle.
  ULONG ManagedRelease();

 private:
  friend class CObjectManager;
  // The manager cuts its link for good: from now on the object never goes
  // back to it, GetManager answers none, and the link's reference goes with
  // the object.
  void Orphan();

  // The count is atomic: adding and dropping a client reference takes no
  // lock. The lock guards changes of the manager link (SetManager and
  // GetManager); the link is also read without it on the way back.
  std::mutex m_lock;  // a leaf lock: nothing is called while it is held but a manager's AddRef
  std::atomic<int32_t> m_count{1};
  std::atomic<IManager*> m_manager{nullptr};  // reference held
  std::atomic<CObjectManager*> m_ownManager{nullptr};  // m_manager when it is a CObjectManager
  std::atomic<bool> m_orphaned{false};
  bool m_free = false;  // on its manager's free stack; guarded by that manager's lock
};

// The count operations of a managed class, for all its interfaces at once.
#define QK_MANAGED_COUNT                            \
  ULONG AddRef() override { return ManagedAddRef(); } \
  ULONG Release() override { return ManagedRelease(); }
