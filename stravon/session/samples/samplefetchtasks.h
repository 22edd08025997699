// The net tasks of the sample-fetch requests: code 63 (headers) and code 64
// (packages).
#pragma once

#include "shared/qkunknown.h"
#include "stravon/session/samples/sampleanswertask.h"
#include "stravon/session/samples/samplefetchmessages.h"

class CGetHeadersTask : public CSampleAnswerTask<CGetHeadersResponse> {
 public:
  QK_CLASS(CGetHeadersTask)
  static constexpr uint16_t kCode = kGetHeadersCode;

 protected:
  ~CGetHeadersTask() = default;
};

class CGetPackagesTask : public CSampleAnswerTask<CGetPackagesResponse> {
 public:
  QK_CLASS(CGetPackagesTask)
  static constexpr uint16_t kCode = kGetPackagesCode;

 protected:
  ~CGetPackagesTask() = default;
};
