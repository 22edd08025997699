#include "plexor/commonstub.h"

#include "shared/pooled.h"

CCommonStub::CCommonStub() : m_link(CreatePooled<CStubLink>()) {
  // Stubs are only made pooled (plexorfactory.cpp): the reference count is
  // the pooled layer's. The link calls this only while the stub is whole
  // (OnLastRelease cuts the link before destruction begins).
  m_link->SetStub(this, [](ICommonStub* stub) {
    return static_cast<CPooledObject<CCommonStub>*>(static_cast<CCommonStub*>(stub))->TryAddRef();
  });
}

CCommonStub::~CCommonStub() {
  m_link->SetStub(nullptr, nullptr);
  m_link->Shutdown();
}

void CCommonStub::OnLastRelease() { m_link->SetStub(nullptr, nullptr); }

HRESULT CCommonStub::QueryInterface(const QKIID& iid, void** out) {
  if (out != nullptr && IsEqualQKIID(iid, IAsyncAccessCallback::Iid())) {
    IAsyncAccessCallback* callback = m_link.Get();
    callback->AddRef();
    *out = callback;
    return S_OK;
  }
  return QkQueryInterface<ICommonStub>(this, iid, out);
}
