// Entry points of the proxy/stub module.
#include "plexor/plexorconnecter.h"
#include "plexor/plexorfactory.h"
#include "shared/module.h"

namespace {
CModuleUseCount g_useCount;
}  // namespace

// Loads nothing: the transport comes with the first operation that needs it.
QK_MODULE_EXPORT HRESULT Initialize(const wchar_t*, const wchar_t*) { return g_useCount.Enter(); }

QK_MODULE_EXPORT HRESULT CreateInstance(const QKCLSID* clsid, const QKIID* iid, void** out) {
  return CreatePlexorInstance(clsid, iid, out);
}

QK_MODULE_EXPORT HRESULT Terminate() {
  if (g_useCount.Leave() != S_OK) return S_FALSE;
  PlexorShutdown();
  return S_OK;
}
