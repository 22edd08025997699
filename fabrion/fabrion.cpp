/*
 * Hands out the module's shared objects and creates new ones on request, holding no state itself.
 * Getters pass on whatever the module currently has, even null. Makers that depend on a shared
 * object fetch it first and stop if it is absent, while the others go straight to the creating
 * function.
 */
#include "fabrion/fabrion.h"

#include "fabrion/communicationcenter.h"
#include "fabrion/communicationfactory.h"
#include "fabrion/fabrionstate.h"
#include "fabrion/requestcomm.h"
#include "fabrion/samplesinkmanager.h"
#include "fabrion/samplestream.h"

HRESULT CFabrion::QueryInterface(const QKIID& iid, void** out) { return QkQueryInterface<IFabrion>(this, iid, out); }

// Detach passes the reference on to the caller, who must release it.
HRESULT CFabrion::GetTessory(ITessory** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = FabrionTessory().Detach();
  return S_OK;
}

HRESULT CFabrion::GetConnecter(IConnecter** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = FabrionConnecter().Detach();
  return S_OK;
}

HRESULT CFabrion::GetThreadBody(IThreadBody** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = static_cast<IThreadBody*>(FabrionThreadBody().Detach());
  return S_OK;
}

HRESULT CFabrion::CreateCommunicationFactory(ICommunicationFactory** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // The local reference keeps the connecter alive through the creation, even if the module drops
  // its own meanwhile.
  CQKPtr<IConnecter> connecter = FabrionConnecter();
  if (!connecter) return E_UNEXPECTED;
  // The leading :: is required, because inside the class the plain name finds the member of the
  // same name.
  return ::CreateCommunicationFactory(connecter.Get(), out);
}

HRESULT CFabrion::CreateCommunicationCenter(ICommunicationCenter** out) {
  // Checked here because the free function would answer a null `out` with E_POINTER, not this
  // class's E_INVALIDARG.
  if (out == nullptr) return E_INVALIDARG;
  return ::CreateCommunicationCenter(out);
}

HRESULT CFabrion::CreateComm(ICommunicationCenter* center, int32_t connectionType, const IpEndPoint& target,
                             ICommEvent* events, IQKUnknown* context, IComm** out, uint16_t version,
                             uint16_t minVersion) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  CQKPtr<CThreadBody> body = FabrionThreadBody();
  // Only the thread body is checked here; `center` is passed on as given.
  if (!body) return E_UNEXPECTED;
  return ::CreateRequestComm(body.Get(), center, connectionType, target, events, context, out, version,
                             minVersion);
}

HRESULT CFabrion::CreateSampleSinkManager(ISampleSinkManager** out) {
  if (out == nullptr) return E_INVALIDARG;
  return ::CreateSampleSinkManager(out);
}

HRESULT CFabrion::CreateSampleStream(ISampleStream** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  CQKPtr<CThreadBody> body = FabrionThreadBody();
  // `out` is already null at this point, so a refused caller is not left with a stale pointer.
  if (!body) return E_UNEXPECTED;
  return ::CreateSampleStream(body.Get(), out);
}
