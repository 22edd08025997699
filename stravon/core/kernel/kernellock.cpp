/*
 * Finds the thread body to lock by going from entity core to global core to body; a null on the
 * way gives null.
 */
#include "stravon/core/kernel/kernellock.h"

CQKPtr<IThreadBody> CKernelLock::BodyOf(const CGlobalCore* globalCore) {
  CQKPtr<IThreadBody> body;
  if (globalCore != nullptr) globalCore->GetContext(body.Put());
  return body;
}

CQKPtr<IThreadBody> CKernelLock::BodyOf(const CEntityCore* entityCore) {
  CQKPtr<CGlobalCore> global;
  if (entityCore != nullptr) entityCore->GetContext(global.Put());
  return BodyOf(global.Get());
}
