// ISampleManager2: what a sample manager offers beyond ISampleManager, under
// an identity of its own, so that ISampleManager keeps its shape and a sample
// manager without it (an older module) is simply asked for it in vain.
// Callers get it with QueryInterface on an ISampleManager and go without
// when it is not answered.
#pragma once

#include "shared/isamplemanager.h"

struct ISampleManager2 : ISampleManager {
  QK_INTERFACE(ISampleManager2)

  // Removes that very package (the object given, not merely its id) from
  // the store, so its id is missing again: S_OK; S_FALSE when it is not
  // the one stored under its id.
  virtual HRESULT RemovePackage(IMediaPackage* package) = 0;

 protected:
  ~ISampleManager2() = default;
};
