#include "stravon/session/phase/phaselist.h"

#include <utility>

CPhaseList::~CPhaseList() {
  Poll();
  std::list<CQKPtr<IPhase>> left;
  left.swap(m_phases);
  for (CQKPtr<IPhase>& phase : left) phase->Finish(false);
  left.clear();
}

HRESULT CPhaseList::Poll() {
  auto it = m_phases.begin();
  while (it != m_phases.end()) {
    const auto next = std::next(it);
    // Held for the visit: the calls below may reach back into this list.
    CQKPtr<IPhase> phase = *it;
    bool finished = false;
    if (FAILED(phase->IsFinished(&finished)) || !finished) {
      it = next;
      continue;
    }
    bool hasNext = false;
    CQKPtr<IPhase> successor;
    if (SUCCEEDED(phase->HasNextPhase(&hasNext)) && hasNext) {
      if (FAILED(phase->CreateNextPhase(successor.Put()))) successor = nullptr;
    }
    if (successor) {
      *it = std::move(successor);
    } else {
      m_phases.erase(it);
    }
    it = next;
  }
  return S_OK;
}

HRESULT CPhaseList::Add(IPhase* phase) {
  if (phase == nullptr) return E_POINTER;
  Poll();
  m_phases.push_back(CQKPtr<IPhase>(phase));
  return S_OK;
}

HRESULT CPhaseList::FinishAll(bool ok) {
  Poll();
  // A snapshot: finishing a phase may poll lists of its own, never this one.
  std::list<CQKPtr<IPhase>> snapshot(m_phases.begin(), m_phases.end());
  for (CQKPtr<IPhase>& phase : snapshot) phase->Finish(ok);
  return S_OK;
}

HRESULT CPhaseList::IsEmpty(bool* out) {
  if (out == nullptr) return E_POINTER;
  Poll();
  *out = m_phases.empty();
  return S_OK;
}
