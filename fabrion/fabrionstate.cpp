/*
 * Builds, shares and tears down one process-wide set of objects. Start-up fills a set owned by the
 * caller, which is moved into the global only once complete. For shut-down the set is first
 * swapped out of the global and then dismantled as a local. Start-up and tear-down calls therefore
 * run without g_lock, and readers see either a whole set or null pointers.
 */
#include "fabrion/fabrionstate.h"

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

#include "shared/loader.h"
#include "shared/pooled.h"

namespace {

const wchar_t kTessoryModule[] = L"Tessory.dll";
const wchar_t kWirespanModule[] = L"Wirespan.dll";

std::mutex g_lock;  // guards g_objects; held only to copy or swap pointers
FabrionObjects g_objects;
std::atomic<bool> g_running{false};

template <class I>
HRESULT CreateSideObject(const wchar_t* module, const char* clsid, CQKPtr<I>& out) {
  I* made = nullptr;
  const HRESULT hr = CreateModuleInstance(module, QKCLSID{clsid}, I::Iid(), reinterpret_cast<void**>(&made));
  if (FAILED(hr)) return hr;
  // A success code with no object counts as a failure, because RunStartUp calls through the
  // connecter without a null check.
  if (made == nullptr) return E_UNEXPECTED;
  out = CQKPtr<I>::Adopt(made);
  return S_OK;
}

HRESULT RunStartUp(const std::wstring& folder, FabrionObjects& made) {
  HRESULT hr = LoadModuleAndInitialize(kTessoryModule, folder.c_str());
  if (FAILED(hr)) return hr;
  // Set only after the module accepted its initialisation: if the Wirespan load fails next, the
  // tear-down terminates Tessory alone.
  made.tessoryInitialized = true;
  hr = LoadModuleAndInitialize(kWirespanModule, folder.c_str());
  if (FAILED(hr)) return hr;
  made.wirespanInitialized = true;

  if (FAILED(hr = CreateSideObject(kTessoryModule, "CTessory!QKCLSID", made.tessory))) return hr;
  if (FAILED(hr = CreateSideObject(kWirespanModule, "CConnecter!QKCLSID", made.connecter))) return hr;
  try {
    made.threadBody = CreatePooled<CThreadBody>();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (FAILED(hr = made.connecter->Start(kFabrionWorkerCount))) return hr;
  return made.threadBody->AttachRunner(made.connecter.Get(), kFabrionTickPeriodMs);
}

}  // namespace

HRESULT FabrionStartUp(const std::wstring& folder, FabrionObjects& made) {
  const HRESULT hr = RunStartUp(folder, made);
  if (FAILED(hr)) {
    FabrionShutDown(made);
    return hr;
  }
  return S_OK;
}

void FabrionShutDown(FabrionObjects& objects) {
  // Each member is moved or exchanged out as it is handled, so a partly built set skips what it
  // lacks and a second call does nothing.
  if (CQKPtr<CThreadBody> body = std::move(objects.threadBody)) {
    body->Clear();
    // Worker 0 stops calling it now, not only when the transport ends.
    body->AttachRunner(nullptr, 0xFFFFFFFFu);
  }
  // The local pointer ends with this statement, before the Wirespan module is terminated.
  if (CQKPtr<IConnecter> connecter = std::move(objects.connecter)) connecter->Stop();
  if (std::exchange(objects.wirespanInitialized, false)) TerminateModule(kWirespanModule);
  objects.tessory = nullptr;
  if (std::exchange(objects.tessoryInitialized, false)) TerminateModule(kTessoryModule);
}

void FabrionPublish(FabrionObjects&& objects) {
  // Declared outside the locked block so that a replaced set is released after g_lock is free.
  FabrionObjects old;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    old = std::exchange(g_objects, std::move(objects));
    g_running.store(true);
  }
}

FabrionObjects FabrionWithdraw() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_running.store(false);
  return std::exchange(g_objects, FabrionObjects{});
}

// Takes no lock, so a getter called after a true result can still return null.
bool FabrionIsRunning() { return g_running.load(); }

CQKPtr<ITessory> FabrionTessory() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_objects.tessory;
}

CQKPtr<IConnecter> FabrionConnecter() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_objects.connecter;
}

CQKPtr<CThreadBody> FabrionThreadBody() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_objects.threadBody;
}
