// Entry points of the transport module.
#include "shared/module.h"
#include "shared/pooled.h"
#include "wirespan/connecter.h"
#include "wirespan/engine.h"
#include "wirespan/sendbudgetreport.h"

namespace {
CModuleUseCount g_useCount;
}

QK_MODULE_EXPORT HRESULT Initialize(const wchar_t*, const wchar_t*) {
  g_useCount.Enter();
  return S_OK;
}

QK_MODULE_EXPORT HRESULT CreateInstance(const QKCLSID* clsid, const QKIID* iid, void** out) {
  if (clsid == nullptr || iid == nullptr || out == nullptr) return E_POINTER;
  try {
    if (*clsid == CSendBudgetReport::Clsid()) return CreatePooledAndQuery<CSendBudgetReport>(*iid, out);
    if (*clsid != CConnecter::Clsid()) return E_NOINTERFACE;
    return CreatePooledAndQuery<CConnecter>(*iid, out);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

QK_MODULE_EXPORT HRESULT Terminate() {
  // The last user tears the engine down; a later start makes it anew.
  if (g_useCount.Leave() == S_OK) CEngine::Instance().Stop();
  return S_OK;
}
