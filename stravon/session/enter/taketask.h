// Waiting on a phase's net task: a running task is waited for, a finished
// one is taken out of its member before its answer is read.
#pragma once

#include <utility>

#include "shared/icomm.h"
#include "shared/pooled.h"
#include "shared/qkptr.h"
#include "stravon/core/net/inettask.h"
#include "stravon/core/net/playchannelcore.h"

// S_FALSE while the task in `member` runs (it stays); S_OK with the task
// moved into `taken` when it ended with an answer; E_FAIL when it ended any
// other way (failed, timed out, aborted), the task released.
template <class Task>
HRESULT TakeEndedTask(CQKPtr<Task>* member, CQKPtr<Task>* taken) {
  int32_t state = NETTASK_IDLE;
  if (FAILED((*member)->GetState(&state))) state = NETTASK_IDLE;
  if (state == NETTASK_RUNNING) return S_FALSE;
  CQKPtr<Task> ended = std::move(*member);
  if (state != NETTASK_DONE) return E_FAIL;
  *taken = std::move(ended);
  return S_OK;
}

// Makes a task of class Task, attaches it to the play channel and `comm` and
// sends `request` with Task::kCode and the time-out; *out is the running
// task on success and left as it was on failure.
template <class Task, class Request>
HRESULT BeginPlayChannelTask(CPlayChannelCore* playChannel, IComm* comm, const Request& request, uint32_t timeoutMs,
                             CQKPtr<Task>* out) {
  if (playChannel == nullptr || comm == nullptr) return E_UNEXPECTED;
  CQKPtr<Task> task = CreatePooled<Task>();
  HRESULT hr = task->AttachPlayChannel(playChannel, comm);
  if (FAILED(hr)) return hr;
  hr = task->SendMessage(request, Task::kCode, timeoutMs);
  if (FAILED(hr)) {
    task->Complete(false);
    return hr;
  }
  *out = std::move(task);
  return S_OK;
}
