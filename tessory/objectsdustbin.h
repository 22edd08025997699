// CObjectsDustbin: objects thrown in are held for their delay, then released
// by a purge on the dustbin's timer thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "shared/iobjectsdustbin.h"
#include "shared/qkptr.h"
#include "tessory/common/timerrunner.h"

class CObjectsDustbin : public IObjectsDustbin {
 public:
  QK_CLASS(CObjectsDustbin)

  // How often the purge runs.
  static constexpr DWORD kPurgeIntervalMs = 1000;

  CObjectsDustbin();
  ~CObjectsDustbin();

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Throw(IQKUnknown* obj, int32_t delayMs) override;

 private:
  struct Entry {
    DWORD thrown;     // tick of the throw
    int32_t delay;    // ms
    CQKPtr<IQKUnknown> obj;
  };
  // Due ticks are kept on a 64-bit time line that keeps counting across the
  // wrap of the 32-bit tick, so the table's order and the due test stay
  // right when the tick passes 0xFFFFFFFF.
  using Table = std::multimap<uint64_t, Entry>;

  void Purge();
  // The 64-bit time line at tick `now`. Needs m_lock.
  uint64_t Extend(DWORD now);
  // Releases `taken` (in table order) from the latest due back to the earliest.
  static void ReleaseLatestFirst(std::vector<CQKPtr<IQKUnknown>>& taken);

  CTimerRunner m_timer{true};
  std::mutex m_lock;
  bool m_started = false;  // Throw is taken only while started
  DWORD m_lastTick = 0;
  uint64_t m_line = 0;
  Table m_table;
};
