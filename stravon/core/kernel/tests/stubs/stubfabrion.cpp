// A module named like the factory module that counts its users but never
// makes a front, for the kernel's start-up tests.
#include "shared/module.h"

namespace {

CModuleUseCount g_uses;

}  // namespace

QK_MODULE_EXPORT HRESULT Initialize(const wchar_t*, const wchar_t*) { return g_uses.Enter(); }

QK_MODULE_EXPORT HRESULT CreateInstance(const QKCLSID*, const QKIID*, void**) { return E_FAIL; }

QK_MODULE_EXPORT HRESULT Terminate() { return g_uses.Leave(); }
