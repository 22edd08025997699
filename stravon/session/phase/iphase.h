// IPhase: one step of a play channel's work. A phase is ticked by the
// thread body while it runs, finishes once with an outcome and may name the
// phase that follows it.
#pragma once

#include "shared/qkunknown.h"

struct IPhase : IQKUnknown {
  QK_INTERFACE(IPhase)

  // Ends the phase: `ok` finishes it successfully, otherwise it is
  // abandoned (no successor). E_UNEXPECTED when it is already finished.
  virtual HRESULT Finish(bool ok) = 0;
  // Finished and let go of everything it runs.
  virtual HRESULT IsFinished(bool* out) = 0;
  // Whether a successor follows; E_UNEXPECTED while the phase runs.
  virtual HRESULT HasNextPhase(bool* out) = 0;
  // The successor, already attached and started, with a reference for the
  // caller; E_UNEXPECTED while the phase runs or when it was abandoned.
  virtual HRESULT CreateNextPhase(IPhase** out) = 0;

 protected:
  ~IPhase() = default;
};
