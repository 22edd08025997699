/*
 * Sorts an incoming peer request by its message code to the function that answers it, and
 * registers that dispatcher with, or removes it from, the peer request sink.
 */
#include "stravon/session/answer/peeranswer.h"

#include "stravon/core/comm/peerrequestsink.h"
#include "stravon/session/answer/peeranswers.h"
#include "stravon/session/phase/getpeersmessages.h"
#include "stravon/session/samples/samplefetchmessages.h"
#include "stravon/session/samples/samplestatusmessages.h"

HRESULT OnPeerRequest(ICommunicationOwner* owner, IComm* comm, IMessage* request, bool* handled) {
  if (comm == nullptr || request == nullptr || handled == nullptr) return E_POINTER;
  if (request->IsReply()) return E_UNEXPECTED;
  uint16_t code = 0;
  const HRESULT hr = request->GetCode(&code);
  if (FAILED(hr)) return hr;
  *handled = true;
  // The request counts as taken from here on, so a failing answer function still leaves handled
  // true; only an unknown code takes that back. The earlier returns leave the caller's flag
  // untouched.
  switch (code) {
    case kGetPeersCode:
      return AnswerPeerList(owner, comm, request);
    case kGetSampleStatusCode:
      return AnswerSampleStatus(owner, comm, request);
    case kGetHeadersCode:
      return AnswerHeaders(owner, comm, request);
    case kGetPackagesCode:
      return AnswerPackages(owner, comm, request);
    default:
      *handled = false;
      return S_FALSE;
  }
}

void InstallPeerAnswering() { SetPeerRequestHandler(&OnPeerRequest); }

void RemovePeerAnswering() { SetPeerRequestHandler(nullptr); }
