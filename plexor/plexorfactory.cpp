/*
 * Picks the class for a class id and has it created pooled and queried for the interface asked
 * for; a null argument or an unknown class id fails without writing to out.
 */
#include "plexor/plexorfactory.h"

#include "plexor/commonproxy.h"
#include "plexor/commonstub.h"
#include "plexor/syncaccesscasing.h"
#include "shared/pooled.h"

HRESULT CreatePlexorInstance(const QKCLSID* clsid, const QKIID* iid, void** out) {
  if (clsid == nullptr || iid == nullptr || out == nullptr) return E_INVALIDARG;
  if (*clsid == CCommonProxy::Clsid()) return CreatePooledAndQuery<CCommonProxy>(*iid, out);
  if (*clsid == CCommonStub::Clsid()) return CreatePooledAndQuery<CCommonStub>(*iid, out);
  if (*clsid == CSyncAccessCasing::Clsid()) return CreatePooledAndQuery<CSyncAccessCasing>(*iid, out);
  return E_UNEXPECTED;
}
