// A concrete net task for the tests: sends a header-only request of code 45
// when asked, reads answers into a response header, counts its endings.
#pragma once

#include <atomic>
#include <functional>

#include "stravon/core/net/headerfill.h"
#include "stravon/core/net/nettask.h"

namespace nettest {

constexpr uint16_t kTestCode = 45;

class CTestTask : public CNetTask {
 public:
  CMsgResponseHeader response;
  std::atomic<int> completes{0};
  std::atomic<int> successes{0};
  std::function<HRESULT(CTestTask*)> onBegin;  // none: S_OK
  std::atomic<int> answersWanted{1};           // answers that end one request
  std::atomic<int> answersSeen{0};
  bool useBaseProcess = false;

  HRESULT OnBegin() override { return onBegin ? onBegin(this) : S_OK; }
  HRESULT OnComplete(bool success) override {
    ++completes;
    if (success) ++successes;
    return S_FALSE;
  }
  HRESULT WantsMoreResponses(IMessage*, bool* more) override {
    *more = answersSeen.load() < answersWanted.load();
    return S_OK;
  }
  HRESULT ProcessResponse(IMessage* reply) override {
    if (useBaseProcess) return CNetTask::ProcessResponse(reply);
    const HRESULT hr = ReadAnswer(reply, &response);
    if (FAILED(hr)) return hr;
    if (++answersSeen < answersWanted.load()) return S_OK;
    return Complete(true);
  }

  // A header-only request from the attached channel core.
  HRESULT SendRequest(uint32_t timeoutMs = 5000) {
    CMsgRequestHeader request;
    CQKPtr<CChannelCore> channel = GetChannelCore();
    HRESULT hr = FillRequestHeader(&request, channel.Get(), channel.Get());
    if (FAILED(hr)) return hr;
    return SendMessage(request, kTestCode, timeoutMs);
  }
  int32_t State() {
    int32_t s = -1;
    GetState(&s);
    return s;
  }
};

}  // namespace nettest
