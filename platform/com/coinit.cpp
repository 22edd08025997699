#include "platform/com/objbase.h"

namespace {

// Per thread: how many successful initialisations are open, and their model.
thread_local ULONG tInitCount = 0;
thread_local DWORD tModel = 0;

constexpr DWORD kModelMask = COINIT_APARTMENTTHREADED;

}  // namespace

HRESULT CoInitializeEx(void* /*reserved*/, DWORD coInit) {
  const DWORD model = coInit & kModelMask;
  if (tInitCount == 0) {
    tModel = model;
    tInitCount = 1;
    return S_OK;
  }
  if (model != tModel) return RPC_E_CHANGED_MODE;
  ++tInitCount;
  return S_FALSE;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (tInitCount > 0) --tInitCount;
}
