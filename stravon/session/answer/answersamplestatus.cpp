// Code 62: what this node holds, from its sample manager.
#include "shared/qkptr.h"
#include "stravon/session/answer/answercommon.h"
#include "stravon/session/answer/peeranswers.h"
#include "stravon/session/answer/statusfit.h"
#include "stravon/session/samples/samplestatus.h"

// The status is built in place inside the answer, then fitted, then sent; fitting has to come last
// because it may rewrite the window, the bitmap and the coded flag together.
HRESULT AnswerSampleStatus(ICommunicationOwner* owner, IComm* comm, IMessage* request) {
  CGetSampleStatusRequest asked;
  HRESULT hr = ReadPeerRequest(request, kGetSampleStatusCode, &asked);
  if (FAILED(hr)) return hr;
  hr = CheckPeerSession(owner, asked);
  if (FAILED(hr)) return hr;
  CQKPtr<ISampleManager> samples;
  if (FAILED(owner->GetSampleManager(samples.Put())) || !samples) return E_UNEXPECTED;

  CQKPtr<ISampleExistence> existence;
  hr = samples->GetExistence(existence.Put());
  if (FAILED(hr)) return hr;
  if (!existence) return E_UNEXPECTED;
  CGetSampleStatusResponse answer;
  EchoRequestHeader(asked, &answer);
  hr = WriteSampleStatus(existence.Get(), &answer.Status);
  if (FAILED(hr)) return hr;
  // S_FALSE means the bitmap fitted already and passes this test like S_OK; only a real failure
  // keeps the answer from being sent.
  hr = FitStatusToWire(&answer.Status);
  if (FAILED(hr)) return hr;
  return SendPeerAnswer(comm, request, answer);
}
