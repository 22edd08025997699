// The net tasks of the server sessions: one request out, its answer read
// into the task's response record. Any readable answer with the request's
// code ends the task with success; whether the answer is good is judged by
// the session (ValidateResponseHeader).
#pragma once

#include <cstdint>

#include "shared/qkunknown.h"
#include "stravon/core/net/nettask.h"
#include "stravon/core/session/sessionmessages.h"

template <class Response>
class CSessionTask : public CNetTask {
 public:
  // The answer of the run that ended with success.
  const Response& Answer() const { return m_response; }

  // The session sends right after attaching.
  HRESULT OnBegin() override { return S_FALSE; }
  HRESULT ProcessResponse(IMessage* reply) override {
    const HRESULT hr = ReadAnswer(reply, &m_response);
    if (FAILED(hr)) return hr;
    m_response.DetachAll();
    return Complete(true);
  }

 protected:
  CSessionTask() = default;
  ~CSessionTask() = default;

 private:
  Response m_response;
};

class CStationHandshakeTask : public CSessionTask<CStationHandshakeResponse> {
 public:
  QK_CLASS(CStationHandshakeTask)
  static constexpr uint16_t kCode = kStationHandshakeCode;
};

class CStationQueryDirtyIdsTask : public CSessionTask<CStationQueryDirtyIdsResponse> {
 public:
  QK_CLASS(CStationQueryDirtyIdsTask)
  static constexpr uint16_t kCode = kStationQueryDirtyIdsCode;
};

class CChannelHandshakeTask : public CSessionTask<CChannelHandshakeResponse> {
 public:
  QK_CLASS(CChannelHandshakeTask)
  static constexpr uint16_t kCode = kChannelHandshakeCode;
};

class CChannelQueryDirtyIdsTask : public CSessionTask<CChannelQueryDirtyIdsResponse> {
 public:
  QK_CLASS(CChannelQueryDirtyIdsTask)
  static constexpr uint16_t kCode = kChannelQueryDirtyIdsCode;
};
