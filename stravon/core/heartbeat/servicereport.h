// The service report (code 48): a play channel tells its channel server its
// addresses, its service type and the end points on which it takes peers.
// The answer carries nothing but the response header, and any readable
// answer counts as success.
#pragma once

#include <cstdint>

#include "shared/icomm.h"
#include "shared/qkptr.h"
#include "stravon/core/comm/iserverentrymanager.h"
#include "stravon/core/heartbeat/heartbeatrecords.h"
#include "stravon/core/net/msgheaders.h"
#include "stravon/core/net/nettask.h"
#include "stravon/core/net/playchannelcore.h"

class CServiceReportRequest : public CMsgRequestHeader {
 public:
  CHeartbeatAddressesRecord Addresses{this};
  CHeartbeatEntriesRecord Entries{this};
};

class CServiceReportResponse : public CMsgResponseHeader {};

class CServiceReportTask : public CNetTask {
 public:
  QK_CLASS(CServiceReportTask)

  // A new idle task.
  static HRESULT Create(CQKPtr<CServiceReportTask>* out);

  // Attaches to the play channel and the connection and sends `request` as
  // code 48 with the time-out.
  HRESULT Begin(CPlayChannelCore* playChannel, IComm* comm, const CServiceReportRequest& request,
                uint32_t timeoutMs);

  // The answer of the last successful run.
  const CServiceReportResponse& Response() const { return m_response; }

  HRESULT OnBegin() override;
  HRESULT ProcessResponse(IMessage* reply) override;

 protected:
  CServiceReportTask() = default;
  ~CServiceReportTask() = default;

 private:
  CServiceReportResponse m_response;
};

// A report request for the server behind `comm`: the request header of the
// play channel, the addresses toward the connection's target, then
// `serviceType` and the entries of `entries`. The first failure is returned.
HRESULT BuildServiceReportRequest(CServiceReportRequest* request, const CPlayChannelCore* playChannel, IComm* comm,
                                  uint32_t serviceType, IServerEntryManager* entries);

// The whole sending of a report: E_UNEXPECTED without a connection; builds
// the request, makes a task and begins it with RequestTimeout_WithRelaxComm.
// On success *task is the running task (the caller keeps it and polls its
// state); on failure *task is left as it was.
HRESULT SendServiceReport(CPlayChannelCore* playChannel, IComm* comm, uint32_t serviceType,
                          IServerEntryManager* entries, CQKPtr<CServiceReportTask>* task);
