// CSampleAnswerTask<Response>: the net task of one sample request between
// parties (codes 62, 63, 64). A reply with the request's code whose body
// reads into the task's answer ends the task with success; any other reply
// ends it with failure (E_UNEXPECTED, or E_FAIL for an unreadable body).
// Whether the answer is good is judged by its user (ValidateResponseHeader).
#pragma once

#include "stravon/core/net/nettask.h"

template <class Response>
class CSampleAnswerTask : public CNetTask {
 public:
  // The answer of the run that ended with success.
  const Response& Answer() const { return m_response; }

  // The owner sends right after attaching.
  HRESULT OnBegin() override { return S_FALSE; }
  HRESULT ProcessResponse(IMessage* reply) override {
    // A new answer never mixes with the members of an earlier one.
    m_response.ResetAll();
    const HRESULT hr = ReadAnswer(reply, &m_response);
    if (FAILED(hr)) return hr;
    return Complete(true);
  }

 protected:
  CSampleAnswerTask() = default;
  ~CSampleAnswerTask() = default;

 private:
  Response m_response;
};
