// CObjectManager: the base of every manager. It makes its objects in batches,
// keeps every object it made in its registry and the idle ones on a free
// stack (last in, first out), hands them out and takes them back.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "wirespan/managedpart.h"

class CObjectManager : public IManager {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT GetObject(const QKIID& iid, void** out) override;
  HRESULT Recycle(IManaged* obj) override;
  // Recycle of an object known to be managed (no cast).
  HRESULT RecycleManaged(CManagedPart* obj);
  HRESULT Broadcast(int32_t a, int32_t b) override;
  // Cuts every registered object's link and empties the registry. Idle
  // objects are freed now; an object in use is freed with its last client
  // reference. GetObject fails (E_UNEXPECTED) from then on.
  HRESULT Clear() override;

  // Links the object to this manager, appends it to the registry and pushes
  // it on the free stack. E_UNEXPECTED after Clear.
  HRESULT Register(CManagedPart* obj);

  size_t GetRegisteredCount();
  size_t GetFreeCount();

 protected:
  explicit CObjectManager(uint32_t batchSize) : m_batch(batchSize == 0 ? 1 : batchSize) {}
  virtual ~CObjectManager() = default;

  // One new object of the managed class, count 1, not yet registered.
  virtual CManagedPart* MakeObject() = 0;

  // Called under the manager's lock as an object leaves the free stack to be
  // handed out, and as one comes back (`cleared`: after Clear, when it is
  // not stacked again). A class keeps what goes with its objects' hand-outs
  // here without a lock of its own; nothing may be called from them.
  virtual void OnHandOutLocked(CManagedPart*) {}
  virtual void OnTakeBackLocked(CManagedPart*, bool /*cleared*/) {}
  // The manager's lock, for a class's own state guarded by it (never held
  // while another object is called).
  std::mutex& ManagerLock() { return m_lock; }

 private:
  // Makes and registers one batch and takes one of it (not pushed).
  HRESULT MakeBatch(CManagedPart** taken);
  void PushFree(CManagedPart* obj);  // caller holds m_lock

  std::mutex m_lock;
  std::vector<CManagedPart*> m_registry;  // every object made, in making order
  std::vector<CManagedPart*> m_free;      // top at the back
  bool m_cleared = false;
  const uint32_t m_batch;
};

// The manager of one managed class T made with `new T()`, Batch at a time.
// The processor, comm and sock managers are this template over their classes.
template <class T, uint32_t Batch = 100>
class CObjectManagerFor : public CObjectManager {
 protected:
  CObjectManagerFor() : CObjectManager(Batch) {}
  CManagedPart* MakeObject() override { return new T(); }
};
