// The answer about a getter's own entity (channel or station information):
// the answer's header checked against the entity core, the server value
// taken from the session's handshake answer (which must carry Result 0),
// and `build` (answer, the entity's own record, server value, out) making the
// result from the entity's record.
#pragma once

#include "shared/iinformation.h"
#include "shared/qkptr.h"
#include "stravon/core/net/headerfill.h"

template <class Handshake, class Info, class Core, class Session, class Answer, class Build>
HRESULT BuildEntityAnswer(Core* core, Session* session, const Answer& answer, Build build, CQKPtr<Info>* out) {
  HRESULT hr = ValidateResponseHeader(&answer, core, core, true);
  if (FAILED(hr)) return hr;
  Handshake handshake;
  hr = session->CopyHandshake(&handshake);
  if (FAILED(hr)) return hr;
  if (handshake.Result.Get() != 0) return E_FAIL;
  CQKPtr<IInformationBase> own;
  hr = core->GetInformation(own.Put());
  if (FAILED(hr)) return hr;
  CQKPtr<Info> entity = own.template Query<Info>();
  if (!entity) return E_UNEXPECTED;
  return build(answer, entity.Get(), handshake.EntityValue.Get(), out);
}
