// The three entry points every component module exports.
#pragma once

#include <atomic>

#include "shared/qkunknown.h"

#define QK_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// Initialize(moduleFileName, folder): counts users; 0 for the first, 1 after.
using PFN_QKInitialize = HRESULT (*)(const wchar_t* moduleFileName, const wchar_t* folder);
// CreateInstance(class, interface, out).
using PFN_QKCreateInstance = HRESULT (*)(const QKCLSID* clsid, const QKIID* iid, void** out);
// Terminate(): 1 while users remain, 0 after the last.
using PFN_QKTerminate = HRESULT (*)();

// A module's use counter, shared by the Initialize/Terminate pair of a module.
// Initialize: 0 when the counter went from 0 to 1, else 1. Terminate: 1 while
// the counter stays above 0, 0 when it reaches 0, and S_FALSE without change
// when it already was 0.
class CModuleUseCount {
 public:
  HRESULT Enter() { return m_count.fetch_add(1) == 0 ? S_OK : S_FALSE; }
  HRESULT Leave() {
    LONG cur = m_count.load();
    do {
      if (cur <= 0) return S_FALSE;
    } while (!m_count.compare_exchange_weak(cur, cur - 1));
    return cur - 1 == 0 ? S_OK : S_FALSE;
  }
  // Takes one use back after a failed first Initialize.
  void Undo() { Leave(); }
  LONG Count() const { return m_count.load(); }

 private:
  std::atomic<LONG> m_count{0};
};
