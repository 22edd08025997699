// Entry points of the communication and sample-stream factory module.
#include <mutex>
#include <new>
#include <string>

#include "fabrion/fabrion.h"
#include "fabrion/fabrionstate.h"
#include "shared/loader.h"
#include "shared/module.h"
#include "shared/pooled.h"

namespace {

CModuleUseCount g_useCount;
std::mutex g_lifeLock;  // Initialize and Terminate, one at a time

// The folder of this module file, taken once.
const std::wstring& ModuleFolder() {
  static const std::wstring folder = ThisModuleFolder();
  return folder;
}

// Taken when the module is loaded.
[[maybe_unused]] const bool g_folderTaken = !ModuleFolder().empty();

}  // namespace

QK_MODULE_EXPORT HRESULT Initialize(const wchar_t*, const wchar_t*) {
  std::lock_guard<std::mutex> life(g_lifeLock);
  if (g_useCount.Enter() != S_OK) return S_FALSE;
  FabrionObjects made;
  const HRESULT hr = FabrionStartUp(ModuleFolder(), made);
  if (FAILED(hr)) {
    g_useCount.Undo();
    return hr;
  }
  FabrionPublish(std::move(made));
  return S_OK;
}

QK_MODULE_EXPORT HRESULT CreateInstance(const QKCLSID* clsid, const QKIID* iid, void** out) {
  if (clsid == nullptr || iid == nullptr || out == nullptr) return E_INVALIDARG;
  if (g_useCount.Count() == 0 || !FabrionIsRunning()) return E_UNEXPECTED;
  if (*clsid != CFabrion::Clsid()) return E_NOINTERFACE;
  try {
    return CreatePooledAndQuery<CFabrion>(*iid, out);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

QK_MODULE_EXPORT HRESULT Terminate() {
  std::lock_guard<std::mutex> life(g_lifeLock);
  if (g_useCount.Leave() != S_OK) return S_FALSE;
  FabrionObjects objects = FabrionWithdraw();
  FabrionShutDown(objects);
  return S_OK;
}
