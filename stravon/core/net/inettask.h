// INetTask: one request/response exchange of the kernel protocol, as its
// owner (a getter, a phase, a server session) sees it.
#pragma once

#include <cstdint>

#include "shared/icomm.h"
#include "shared/qkunknown.h"

// Task states of INetTask::GetState.
constexpr int32_t NETTASK_RUNNING = 0;    // wait
constexpr int32_t NETTASK_DONE = 1;       // the answer is in the task's response record
constexpr int32_t NETTASK_ABORTING = 2;   // seen only while an abort is in progress
constexpr int32_t NETTASK_IDLE = 3;       // failed, or never started

struct INetTask : IQKUnknown {
  QK_INTERFACE(INetTask)

  // The connection the task sends through (reference added), null when not
  // attached; S_OK.
  virtual HRESULT GetCommunication(IComm** out) = 0;
  virtual HRESULT GetState(int32_t* state) = 0;
  // Ends a running task with failure and cancels its pending requests;
  // E_UNEXPECTED when it is not running.
  virtual HRESULT Abort() = 0;

 protected:
  ~INetTask() = default;
};
