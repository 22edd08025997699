// The play channel as an in-channel part's owner sees it, for tests: the
// communication owner of commowner.h, and the part's owner interface
// `PartOwner` (one with GetCommunicationOwner and SetRejectionMark) answers
// with this object and records the rejection mark.
#pragma once

#include <cstdint>

#include "testing/fakes/commowner.h"

namespace testfakes {

template <class PartOwner, class Manager>
class CPartOwner : public CCommOwner<Manager>, public PartOwner {
 public:
  QK_COUNTED_ACROSS_INTERFACES
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommunicationOwner, PartOwner>(this, iid, out);
  }
  HRESULT GetCommunicationOwner(ICommunicationOwner** out) override {
    *out = CQKPtr<ICommunicationOwner>(static_cast<ICommunicationOwner*>(this)).Detach();
    return S_OK;
  }
  void SetRejectionMark(uint32_t mark) override { rejection = mark; }

  uint32_t rejection = 0;
};

}  // namespace testfakes
