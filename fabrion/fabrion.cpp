#include "fabrion/fabrion.h"

#include "fabrion/fabrionstate.h"
#include "fabrion/samplesinkmanager.h"
#include "fabrion/samplestream.h"

HRESULT CFabrion::QueryInterface(const QKIID& iid, void** out) { return QkQueryInterface<IFabrion>(this, iid, out); }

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
  return E_NOTIMPL;
}

HRESULT CFabrion::CreateCommunicationCenter(ICommunicationCenter** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  return E_NOTIMPL;
}

HRESULT CFabrion::CreateComm(ICommunicationCenter*, int32_t, const IpEndPoint&, ICommEvent*, IQKUnknown*,
                             IComm** out, uint16_t, uint16_t) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  return E_NOTIMPL;
}

HRESULT CFabrion::CreateSampleSinkManager(ISampleSinkManager** out) {
  if (out == nullptr) return E_INVALIDARG;
  return ::CreateSampleSinkManager(out);
}

HRESULT CFabrion::CreateSampleStream(ISampleStream** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  CQKPtr<CThreadBody> body = FabrionThreadBody();
  if (!body) return E_UNEXPECTED;
  return ::CreateSampleStream(body.Get(), out);
}
