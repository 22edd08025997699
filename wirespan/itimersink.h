// A target of the transport's timers: called with the timer's id each time
// the timer falls due.
#pragma once

#include <cstdint>

#include "shared/qkunknown.h"

struct ITimerSink : IQKUnknown {
  QK_INTERFACE(ITimerSink)

  virtual HRESULT OnTimer(uint32_t timerId) = 0;

 protected:
  ~ITimerSink() = default;
};
