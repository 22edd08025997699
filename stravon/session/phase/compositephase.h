// CCompositePhase: a phase that runs a list of child phases (the top phase
// of a play channel and the in-channel phase). Each child registers with
// the thread body itself; the composite only polls its list, counts as done
// once the list has emptied and finishes itself when it empties while it
// runs. Finishing it finishes every child, successfully unless abandoned.
#pragma once

#include "stravon/session/phase/phase.h"
#include "stravon/session/phase/phaselist.h"

class CCompositePhase : public CPhase {
 public:
  HRESULT OnFinish(bool success, bool abandoned) override;
  HRESULT OnTick() override;
  HRESULT IsDone(bool* out) override;

  // Adds an attached child to the list.
  HRESULT AddChild(IPhase* child) { return m_list.Add(child); }
  CPhaseList& List() { return m_list; }

 protected:
  CCompositePhase() = default;
  ~CCompositePhase() override = default;

 private:
  CPhaseList m_list;
};
