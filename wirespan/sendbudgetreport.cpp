/*
 * Copies the send budget's limits and counters, plus the block allocator's bytes in use, into one
 * struct for the caller, and passes a peak reset on to that same budget.
 */
#include "wirespan/sendbudgetreport.h"

#include "wirespan/bufferallocator.h"
#include "wirespan/sendbudget.h"

HRESULT CSendBudgetReport::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ISendBudgetReport>(this, iid, out);
}

HRESULT CSendBudgetReport::GetFigures(SendBudgetFigures* out) {
  if (out == nullptr) return E_POINTER;
  const CSendBudget& budget = CSendBudget::Instance();
  // The counters come from one call; both limits and the allocator figure are read separately.
  const CSendBudget::Stats s = budget.GetStats();
  *out = SendBudgetFigures{budget.Budget(), budget.Ceiling(), s.charged,        s.peak,
                           s.holders,       s.refused,        s.stallCloses, CBufferAllocator::Instance().GetBytesInUse()};
  return S_OK;
}

HRESULT CSendBudgetReport::ResetPeak() {
  CSendBudget::Instance().ResetPeak();
  return S_OK;
}
