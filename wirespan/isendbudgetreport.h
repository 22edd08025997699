// ISendBudgetReport: what the connections of the transport module hold
// unsent against the process's send budget, for reports and load tests
// (the module's CreateInstance makes it under CSendBudgetReport's class id,
// "CSendBudgetReport!QKCLSID").
#pragma once

#include <cstdint>

#include "shared/qkunknown.h"

struct SendBudgetFigures {
  uint64_t budget;           // the bytes all connections may hold unsent
  uint64_t ceiling;          // what a drained connection may still take past it
  uint64_t charged;          // held unsent now
  uint64_t peak;             // the most held at once since the last ResetPeak
  uint32_t holders;          // connections holding bytes
  uint64_t refused;          // sends refused by the budget
  uint64_t stallCloses;      // connections closed for holding over their share without draining
  uint64_t blockBytesInUse;  // the bytes of the transport's message blocks in use (sent, received or built)
};

struct ISendBudgetReport : IQKUnknown {
  QK_INTERFACE(ISendBudgetReport)

  virtual HRESULT GetFigures(SendBudgetFigures* out) = 0;
  // The peak starts again from what is held now.
  virtual HRESULT ResetPeak() = 0;

 protected:
  ~ISendBudgetReport() = default;
};
