/*
 * Holds the process's one factory front and the transport links made from it. Starting or keeping
 * a front runs under the start/stop lock from the check to the links, while the state lock covers
 * just the copying of members. Stopping goes the opposite way: links off, front released, module
 * terminated. The getters and KernelCreateComm work on their own reference, so a stop on another
 * thread cannot release the front under them.
 */
#include "stravon/core/kernel/kernelfabrion.h"

#include <mutex>
#include <utility>

#include "shared/loader.h"
#include "stravon/core/net/netlinks.h"

namespace {

const wchar_t kFabrionModule[] = L"Fabrion.dll";
const QKCLSID kFabrionClass{"CFabrion!QKCLSID"};

struct KernelState {
  std::mutex lock;  // held only to copy or swap members
  std::wstring folder;
  bool folderSet = false;
  CQKPtr<IFabrion> fabrion;
  bool moduleInitialized = false;  // the front's module took an Initialize from StartFabrion
};

KernelState& State() {
  static KernelState* state = new KernelState;  // never destroyed: read until the process ends
  return *state;
}

// Only one start or stop runs at a time.
std::mutex& StartStopLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

}  // namespace

std::wstring KernelModuleFolder() {
  KernelState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  // A flag, not an empty string, marks the folder as set, so an empty folder given by a caller is
  // kept.
  if (!s.folderSet) {
    s.folder = ThisModuleFolder();
    s.folderSet = true;
  }
  return s.folder;
}

void SetKernelModuleFolder(const std::wstring& folder) {
  KernelState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.folder = folder;
  s.folderSet = true;
}

namespace {

// Keeps `front` unless one is held; then connects the seam. Runs under the
// start/stop lock.
HRESULT Keep(IFabrion* front, bool moduleInitialized) {
  {
    KernelState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.fabrion) return E_UNEXPECTED;
    s.fabrion = CQKPtr<IFabrion>(front);
    s.moduleInitialized = moduleInitialized;
  }
  // The state lock is free again here: it is not recursive, so a call from the front back into
  // GetFabrion would deadlock under it.
  CQKPtr<IConnecter> connecter;
  front->GetConnecter(connecter.Put());
  SetNetLinks(connecter.Get(), &KernelCreateComm);
  return S_OK;
}

}  // namespace

HRESULT StartFabrion() {
  std::lock_guard<std::mutex> serial(StartStopLock());
  // Checked before loading, so a refused start takes no Initialize that would have to be given
  // back.
  if (GetFabrion()) return E_UNEXPECTED;
  const std::wstring folder = KernelModuleFolder();
  HRESULT hr = LoadModuleAndInitialize(kFabrionModule, folder.c_str());
  if (FAILED(hr)) return hr;
  CQKPtr<IFabrion> made;
  hr = CreateModuleInstance(kFabrionModule, kFabrionClass, IFabrion::Iid(), made.PutVoid());
  // Success without an object counts as a failure, so StartFabrion never keeps a null front.
  if (SUCCEEDED(hr) && !made) hr = E_UNEXPECTED;
  if (FAILED(hr)) {
    // The factory module took a user; it gets it back at once.
    made = nullptr;
    TerminateModule(kFabrionModule);
    return hr;
  }
  return Keep(made.Get(), true);
}

HRESULT KeepFabrion(IFabrion* front) {
  if (front == nullptr) return E_INVALIDARG;
  std::lock_guard<std::mutex> serial(StartStopLock());
  return Keep(front, false);
}

HRESULT StopFabrion() {
  std::lock_guard<std::mutex> serial(StartStopLock());
  CQKPtr<IFabrion> held;
  bool moduleInitialized = false;
  {
    KernelState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    // Swapped out under the lock and released outside it; a second stop then finds null and gives
    // no second Terminate.
    held.Swap(s.fabrion);
    moduleInitialized = std::exchange(s.moduleInitialized, false);
  }
  if (!held) return S_FALSE;
  SetNetLinks(nullptr, nullptr);
  held = nullptr;
  if (moduleInitialized) TerminateModule(kFabrionModule);
  return S_OK;
}

CQKPtr<IFabrion> GetFabrion() {
  KernelState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.fabrion;
}

CQKPtr<ITessory> GetTessory() {
  CQKPtr<ITessory> out;
  if (CQKPtr<IFabrion> f = GetFabrion()) f->GetTessory(out.Put());
  return out;
}

CQKPtr<IConnecter> GetConnecter() {
  CQKPtr<IConnecter> out;
  if (CQKPtr<IFabrion> f = GetFabrion()) f->GetConnecter(out.Put());
  return out;
}

HRESULT KernelCreateComm(ICommunicationCenter* center, int32_t connectionType, const IpEndPoint& target,
                         IComm** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  CQKPtr<IFabrion> f = GetFabrion();
  if (!f || center == nullptr) return E_UNEXPECTED;
  return f->CreateComm(center, connectionType, target, nullptr, nullptr, out, 1, 1);
}
