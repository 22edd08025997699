// Making a getter of class T bound to an entity.
#pragma once

#include "shared/pooled.h"
#include "shared/qkptr.h"

template <class T, class Out, class Core, class Source>
HRESULT CreateBoundGetter(Core* core, Source* source, Out** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  CQKPtr<T> getter = CreatePooled<T>();
  const HRESULT hr = getter->Init(core, source);
  if (FAILED(hr)) return hr;
  *out = static_cast<Out*>(getter.Detach());
  return S_OK;
}
