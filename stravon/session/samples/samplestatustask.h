// CGetSampleStatusTask: the net task of code 62; its answer is the party's
// sample status.
#pragma once

#include "shared/qkunknown.h"
#include "stravon/session/samples/sampleanswertask.h"
#include "stravon/session/samples/samplestatusmessages.h"

class CGetSampleStatusTask : public CSampleAnswerTask<CGetSampleStatusResponse> {
 public:
  QK_CLASS(CGetSampleStatusTask)
  static constexpr uint16_t kCode = kGetSampleStatusCode;

 protected:
  ~CGetSampleStatusTask() = default;
};
