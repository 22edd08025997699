// Entry points of the live-update module Borrix: it makes the live-update
// control (CBorrixCtrl, interface IQKControl) with the build's settings. The
// control belongs to the thread that creates it.
#include "shared/module.h"

#include <new>

#include "borrix/borrixctrl.h"
#include "shared/pooled.h"

namespace {

CModuleUseCount g_useCount;

}  // namespace

QK_MODULE_EXPORT HRESULT Initialize(const wchar_t*, const wchar_t*) { return g_useCount.Enter(); }

QK_MODULE_EXPORT HRESULT CreateInstance(const QKCLSID* clsid, const QKIID* iid, void** out) {
  if (clsid == nullptr || iid == nullptr || out == nullptr) return E_INVALIDARG;
  if (g_useCount.Count() == 0) return E_UNEXPECTED;
  if (*clsid != CBorrixCtrl::Clsid()) return E_NOINTERFACE;
  try {
    return CreatePooledAndQuery<CBorrixCtrl>(*iid, out);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

QK_MODULE_EXPORT HRESULT Terminate() { return g_useCount.Leave(); }
