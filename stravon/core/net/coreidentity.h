// CCoreIdentity: what every entity core of the kernel has, its identity
// (the GUID its requests carry as RequesterId). Cores are pooled objects
// that answer QueryInterface only for IQKUnknown; their operations are plain
// member functions used inside the kernel.
#pragma once

#include <mutex>

#include "platform/win32/types.h"
#include "shared/qkunknown.h"

class CCoreIdentity : public IQKUnknown {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // The identity (all zero until one is made or copied in).
  HRESULT GetId(GUID* out) const;
  GUID Id() const;

 protected:
  CCoreIdentity() = default;
  ~CCoreIdentity() = default;

  // A fresh random identity; on failure the old one stays.
  HRESULT MakeNewId();
  void SetId(const GUID& id);

 private:
  mutable std::mutex m_idLock;
  GUID m_id{};
};
