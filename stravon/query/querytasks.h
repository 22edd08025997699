// The net tasks of the getters: one request out, its answer read into the
// task's response record. Any readable answer with the request's code ends
// the task with success; the getter judges the answer itself.
#pragma once

#include "shared/qkunknown.h"
#include "stravon/core/session/sessiontasks.h"
#include "stravon/query/querymessages.h"

class CGetChannelInfoTask : public CSessionTask<CGetChannelInfoResponse> {
 public:
  QK_CLASS(CGetChannelInfoTask)
  static constexpr uint16_t kCode = kGetChannelInfoCode;
};

class CGetPlaybillTask : public CSessionTask<CGetPlaybillResponse> {
 public:
  QK_CLASS(CGetPlaybillTask)
  static constexpr uint16_t kCode = kGetPlaybillCode;
};

class CGetChannelNowStatusTask : public CSessionTask<CGetChannelNowStatusResponse> {
 public:
  QK_CLASS(CGetChannelNowStatusTask)
  static constexpr uint16_t kCode = kGetChannelNowStatusCode;
};

class CGetUniversalInfoTask : public CSessionTask<CGetUniversalInfoResponse> {
 public:
  QK_CLASS(CGetUniversalInfoTask)
  static constexpr uint16_t kCode = kGetUniversalInfoCode;
};
