// Entry points of the streaming kernel module.
#include "shared/loader.h"
#include "shared/module.h"
#include "stravon/core/kernel/kernelentry.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "stravon/module/stravonclasses.h"

namespace {

// The module's folder is taken when the module is loaded.
[[maybe_unused]] const bool g_folderTaken = [] {
  SetKernelModuleFolder(ThisModuleFolder());
  return true;
}();

}  // namespace

QK_MODULE_EXPORT HRESULT Initialize(const wchar_t*, const wchar_t*) { return KernelInitialize(); }

QK_MODULE_EXPORT HRESULT CreateInstance(const QKCLSID* clsid, const QKIID* iid, void** out) {
  return CreateStravonInstance(clsid, iid, out);
}

QK_MODULE_EXPORT HRESULT Terminate() { return KernelTerminate(); }
