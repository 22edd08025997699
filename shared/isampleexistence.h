// IdRange and ISampleExistence: which media a party holds, as a set of header
// ids and one presence bit per package id over a window.
#pragma once

#include "shared/qkunknown.h"

// A run (or window) of package ids: first .. first + count - 1. The same
// eight bytes travel in the kernel's messages.
struct IdRange {
  uint32_t first;
  uint32_t count;
};
static_assert(sizeof(IdRange) == 8, "IdRange is eight bytes on the wire");

// An id is in the window when base <= id < base + count. A window's count is
// capped (kMaxWindowCount) and base + count never passes 0xFFFFFFFF, since a
// window usually comes from a peer. No lock: filled by one thread, then read.
struct ISampleExistence : IQKUnknown {
  QK_INTERFACE(ISampleExistence)

  // The most package ids a window may span (a 512 KiB bitmap).
  static constexpr uint32_t kMaxWindowCount = 1u << 22;

  virtual HRESULT SetHeader(uint32_t headerId, bool present) = 0;
  virtual HRESULT ClearHeaders() = 0;
  virtual HRESULT HasHeader(uint32_t headerId, bool* out) = 0;
  virtual HRESULT GetHeaderCount(int32_t* out) = 0;
  // E_INVALIDARG (nothing written) when capacity is below the set's size;
  // else the ids ascending into ids and *count = size.
  virtual HRESULT GetHeaders(int32_t capacity, uint32_t* ids, int32_t* count) = 0;
  // A new window with every bit clear. E_INVALIDARG (nothing changes) when
  // the count exceeds kMaxWindowCount or base + count passes 0xFFFFFFFF.
  virtual HRESULT SetWindow(const IdRange* window) = 0;
  virtual HRESULT GetWindow(IdRange* out) = 0;
  // E_INVALIDARG when the id is outside the window.
  virtual HRESULT SetPackage(uint32_t packageId, bool present) = 0;
  // E_INVALIDARG when the run is empty or does not lie inside the window.
  virtual HRESULT SetPackages(const IdRange* run, bool present) = 0;
  virtual HRESULT SetAllPackages(bool present) = 0;
  // S_FALSE with false when the id is outside the window.
  virtual HRESULT HasPackage(uint32_t packageId, bool* out) = 0;
  // S_FALSE with false when the run is empty or not inside the window; else
  // whether every id of the run is present.
  virtual HRESULT HasPackages(const IdRange* run, bool* out) = 0;
  // The first maximal run of present ids; E_FAIL when none is present.
  virtual HRESULT GetFirstRun(IdRange* out) = 0;
  // The run beginning at the first present id after after's last id;
  // E_INVALIDARG when that last id is outside the window, E_FAIL when no
  // later id is present.
  virtual HRESULT GetNextRun(const IdRange* after, IdRange* out) = 0;

 protected:
  ~ISampleExistence() = default;
};
