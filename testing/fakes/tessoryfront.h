// A factory-module front for tests: it hands out a real utility factory and
// whatever connecter the test puts in it; the thread body is null and
// nothing else is made.
#pragma once

#include "shared/iconnecter.h"
#include "shared/pooled.h"
#include "shared/qkptr.h"
#include "tessory/tessory.h"
#include "testing/fakes/refusingfront.h"

namespace testfakes {

class CTessoryFront : public CRefusingFront {
 public:
  HRESULT GetTessory(ITessory** out) override {
    *out = CQKPtr<ITessory>(tessory).Detach();
    return S_OK;
  }
  HRESULT GetConnecter(IConnecter** out) override {
    *out = CQKPtr<IConnecter>(connecter).Detach();
    return S_OK;
  }

  CQKPtr<ITessory> tessory = CreatePooled<CTessory>();
  CQKPtr<IConnecter> connecter;
};

}  // namespace testfakes
