#include "zeptractrl/session/kernelmodule.h"

#include "shared/loader.h"

HRESULT CNamedKernelModule::Load(const wchar_t* folder) {
  const HRESULT hr = LoadModuleAndInitialize(m_fileName.c_str(), folder);
  if (FAILED(hr)) return hr;
  // A module without Initialize (S_FALSE) has no use to give back either,
  // but Terminate then answers S_FALSE: counting it keeps Load and Terminate
  // paired.
  ++m_uses;
  return hr;
}

HRESULT CNamedKernelModule::CreateInstance(const QKCLSID& clsid, const QKIID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (m_uses == 0) return E_UNEXPECTED;
  return CreateModuleInstance(m_fileName.c_str(), clsid, iid, out);
}

HRESULT CNamedKernelModule::Terminate() {
  if (m_uses == 0) return S_FALSE;
  --m_uses;
  // Found by file name among the loaded modules, never loaded again.
  return TerminateModule(m_fileName.c_str());
}
