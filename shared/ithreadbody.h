// The kernel's clock and lock: time pieces visited on the transport's tick
// under one process-wide recursive mutex.
#pragma once

#include "shared/qkunknown.h"

// One unit of periodic work. The caller presets *hint to 0 and does not read
// it. A negative result removes the piece from the thread body's table.
struct ITimePiece : IQKUnknown {
  QK_INTERFACE(ITimePiece)

  virtual int32_t OnTimePiece(uint32_t* hint) = 0;

 protected:
  ~ITimePiece() = default;
};

// Piece classes: 1 and 2 are visited on every tick; any other value only on
// ticks whose count is divisible by 3.
enum TimePieceClass : int32_t {
  TIMEPIECE_SLOW = 0,
  TIMEPIECE_EVERY_TICK = 1,
  TIMEPIECE_EVERY_TICK_2 = 2,
};

struct IThreadBody : IQKUnknown {
  QK_INTERFACE(IThreadBody)

  // Re-attaches to the current runner with the new period; without a runner
  // nothing happens.
  virtual HRESULT SetPeriod(uint32_t ms) = 0;
  // Adds (reference taken) or re-classes the piece; a piece marked dropped is
  // kept again.
  virtual HRESULT AddTimePiece(ITimePiece* piece, int32_t pieceClass) = 0;
  // Marks the piece dropped: not called again, gone at the end of the tick.
  virtual HRESULT RemoveTimePiece(ITimePiece* piece) = 0;
  // The process-wide kernel lock (recursive).
  virtual HRESULT Lock() = 0;
  virtual HRESULT Unlock() = 0;
  // Every piece leaves the table. Not to be called from inside a piece.
  virtual HRESULT Clear() = 0;

 protected:
  ~IThreadBody() = default;
};
