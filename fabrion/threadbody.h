// CThreadBody: the kernel's clock and lock. It keeps a table of time pieces
// and is the tick sink of the transport's worker 0: on each tick it calls
// the due pieces under one recursive mutex, which is also the process-wide
// kernel lock of Lock/Unlock.
//
// Classes 1 and 2 are visited on every tick, all others on ticks whose
// count is divisible by 3. A visited piece is called up to twice per tick,
// the second time only after a non-negative result; a negative result
// removes it at the end of the tick; an exception counts as one call and
// keeps it. The mutex is held for the whole visit and released whatever a
// piece does.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "fabrion/recursivemutex.h"
#include "shared/iconnecter.h"
#include "shared/ithreadbody.h"
#include "shared/qkptr.h"

class CThreadBody : public IThreadBody, public ITickSink {
 public:
  QK_CLASS(CThreadBody)
  QK_COUNTED_ACROSS_INTERFACES

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // IThreadBody
  HRESULT SetPeriod(uint32_t ms) override;
  HRESULT AddTimePiece(ITimePiece* piece, int32_t pieceClass) override;
  HRESULT RemoveTimePiece(ITimePiece* piece) override;
  // Waits without limit; a wait on a mutex whose owner ended counts as
  // acquired.
  HRESULT Lock() override;
  // E_FAIL when the calling thread does not hold the lock.
  HRESULT Unlock() override;
  // From inside a tick the pieces are only marked dropped (they leave at
  // the tick's end).
  HRESULT Clear() override;

  // ITickSink
  HRESULT OnTick() override;

  // Detaches from the runner held (its SetTickSink(null, 0xFFFFFFFF)) and,
  // when `runner` is given, attaches to it with `ms`; the runner's error is
  // returned. The runner is called outside the thread body's locks.
  HRESULT AttachRunner(IConnecter* runner, uint32_t ms);

  uint32_t TickCount();
  size_t PieceCount();

 protected:
  CThreadBody() = default;
  virtual ~CThreadBody() = default;

 private:
  struct Entry {
    CQKPtr<ITimePiece> piece;
    int32_t pieceClass;
    bool dropped;
  };
  // Calls one piece up to twice.
  void Visit(Entry& entry);

  CRecursiveMutex m_mutex;  // the kernel lock; guards the table and the tick count
  std::map<ITimePiece*, Entry> m_table;  // ordered by the piece's address
  uint32_t m_tick = 0;
  bool m_inTick = false;

  std::mutex m_runnerLock;
  CQKPtr<IConnecter> m_runner;
};
