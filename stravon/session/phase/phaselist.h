// CPhaseList: the ordered children of a composite phase, each held with a
// reference. Polling replaces each finished child by its successor, or
// drops it when none follows. Runs under the kernel lock like every phase.
#pragma once

#include <cstddef>
#include <list>

#include "shared/qkptr.h"
#include "stravon/session/phase/iphase.h"

class CPhaseList {
 public:
  CPhaseList() = default;
  CPhaseList(const CPhaseList&) = delete;
  CPhaseList& operator=(const CPhaseList&) = delete;
  // Polls, finishes every phase left as abandoned and releases them.
  ~CPhaseList();

  // Visits the phases in order. A finished phase with a successor gives its
  // place to the successor (first inspected at the next poll); a finished
  // phase without one (false, an error or none made) is dropped.
  HRESULT Poll();
  // Polls, then appends `phase` (reference added). E_POINTER for null.
  HRESULT Add(IPhase* phase);
  // Polls, then IPhase::Finish(ok) on every phase still listed, in order.
  HRESULT FinishAll(bool ok);
  // Polls, then whether the list is empty.
  HRESULT IsEmpty(bool* out);

  size_t Count() const { return m_phases.size(); }

 private:
  std::list<CQKPtr<IPhase>> m_phases;
};
