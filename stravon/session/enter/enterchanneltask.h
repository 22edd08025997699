// CEnterChannelTask: one enter-channel request (code 45) and its answer. A
// code-45 reply whose body reads into the answer ends the task well;
// anything else ends it with failure. The phase judges the answer itself.
#pragma once

#include "shared/qkunknown.h"
#include "stravon/core/session/sessiontasks.h"
#include "stravon/session/enter/enterchannelmessages.h"

class CEnterChannelTask : public CSessionTask<CEnterChannelResponse> {
 public:
  QK_CLASS(CEnterChannelTask)
  static constexpr uint16_t kCode = kEnterChannelCode;
};
