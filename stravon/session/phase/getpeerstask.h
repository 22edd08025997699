// CGetPeersTask: one peer-list request (code 47) and its answer.
#pragma once

#include <cstdint>

#include "shared/icomm.h"
#include "shared/qkptr.h"
#include "stravon/core/net/nettask.h"
#include "stravon/core/net/playchannelcore.h"
#include "stravon/session/phase/getpeersmessages.h"

class CGetPeersTask : public CNetTask {
 public:
  QK_CLASS(CGetPeersTask)

  static HRESULT Create(CQKPtr<CGetPeersTask>* out);

  // Attaches to the play channel and the connection and sends `request` as
  // code 47 with the time-out.
  HRESULT Begin(CPlayChannelCore* playChannel, IComm* comm, const CGetPeersRequest& request, uint32_t timeoutMs);

  // The answer of the last successful run.
  const CGetPeersResponse& Response() const { return m_response; }

  HRESULT OnBegin() override;
  // A code-47 reply whose body reads into the answer ends the task well;
  // anything else ends it with failure.
  HRESULT ProcessResponse(IMessage* reply) override;

 protected:
  CGetPeersTask() = default;
  ~CGetPeersTask() = default;

 private:
  CGetPeersResponse m_response;
};

// Builds a code-47 request toward the node behind `comm` (the play
// channel's request header, the addresses toward the connection's target,
// ExpectPeerCount_FromServer or _FromSeed peers wanted) and begins a task
// with RequestTimeout_LongTime. On success *task is the running task; on
// failure it is left as it was.
HRESULT SendGetPeers(CPlayChannelCore* playChannel, IComm* comm, bool fromServer, CQKPtr<CGetPeersTask>* task);
