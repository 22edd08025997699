#include "plexor/commonstub.h"

#include "shared/pooled.h"

CCommonStub::CCommonStub() : m_link(CreatePooled<CStubLink>()) {}

CCommonStub::~CCommonStub() { m_link->Shutdown(); }

HRESULT CCommonStub::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ICommonStub>(this, iid, out);
}
