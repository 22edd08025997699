// Entry points of the utility module.
#include "shared/module.h"
#include "tessory/tessory.h"

namespace {
// One count shared by Initialize and Terminate; creating an instance neither reads nor changes it,
// so only those two calls move it.
CModuleUseCount g_useCount;
}

QK_MODULE_EXPORT HRESULT Initialize(const wchar_t*, const wchar_t*) { return g_useCount.Enter(); }

QK_MODULE_EXPORT HRESULT CreateInstance(const QKCLSID* clsid, const QKIID* iid, void** out) {
  return TessoryCreateInstance(clsid, iid, out);
}

QK_MODULE_EXPORT HRESULT Terminate() { return g_useCount.Leave(); }
