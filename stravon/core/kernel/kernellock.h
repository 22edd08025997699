// CKernelLock: the kernel lock held for one scope. It is the thread body's
// process-wide recursive mutex (the one the 200 ms tick also holds), taken
// through CAutoLock, which keeps a reference to the thread body while it
// holds it. Every public method of the kernel's entity, play-channel and
// getter objects runs inside one, on the thread body of its global core.
#pragma once

#include "shared/autolock.h"
#include "shared/ithreadbody.h"
#include "shared/qkptr.h"
#include "stravon/core/net/entitycore.h"
#include "stravon/core/net/globalcore.h"

class CKernelLock {
 public:
  explicit CKernelLock(IThreadBody* threadBody) : m_body(threadBody), m_lock(m_body.Get()) {}
  // The thread body of `globalCore` (nothing is locked when it has none).
  explicit CKernelLock(const CGlobalCore* globalCore) : m_body(BodyOf(globalCore)), m_lock(m_body.Get()) {}
  // The thread body of the entity's global core.
  explicit CKernelLock(const CEntityCore* entityCore) : m_body(BodyOf(entityCore)), m_lock(m_body.Get()) {}

  CKernelLock(const CKernelLock&) = delete;
  CKernelLock& operator=(const CKernelLock&) = delete;

  // Whether a thread body is held (and locked).
  bool Holds() const { return static_cast<bool>(m_body); }

 private:
  static CQKPtr<IThreadBody> BodyOf(const CGlobalCore* globalCore);
  static CQKPtr<IThreadBody> BodyOf(const CEntityCore* entityCore);

  CQKPtr<IThreadBody> m_body;
  CAutoLock<IThreadBody> m_lock;
};
