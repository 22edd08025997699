/*
 * Ties the factory front's start and stop to a user count, with one lock held across both the
 * counting and the work.
 */
#include "stravon/core/kernel/kernelentry.h"

#include <mutex>

#include "shared/module.h"
#include "stravon/core/kernel/kernelfabrion.h"

namespace {

CModuleUseCount g_useCount;
std::mutex g_lifeLock;

}  // namespace

HRESULT KernelInitialize() {
  std::lock_guard<std::mutex> life(g_lifeLock);
  if (g_useCount.Enter() != S_OK) return S_FALSE;
  const HRESULT hr = StartFabrion();
  if (FAILED(hr)) {
    g_useCount.Undo();
    return hr;
  }
  return S_OK;
}

HRESULT KernelTerminate() {
  std::lock_guard<std::mutex> life(g_lifeLock);
  if (g_useCount.Leave() != S_OK) return S_FALSE;
  StopFabrion();
  return S_OK;
}

// Takes no life lock, so it may count a first user whose start is still running.
LONG KernelUseCount() { return g_useCount.Count(); }
