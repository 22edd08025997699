// CSendBudgetReport: ISendBudgetReport over this module's send budget and
// block allocator.
#pragma once

#include "wirespan/isendbudgetreport.h"

class CSendBudgetReport : public ISendBudgetReport {
 public:
  QK_CLASS(CSendBudgetReport)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT GetFigures(SendBudgetFigures* out) override;
  HRESULT ResetPeak() override;

 protected:
  CSendBudgetReport() = default;
  virtual ~CSendBudgetReport() = default;
};
