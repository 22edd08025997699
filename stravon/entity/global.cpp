/*
 * Builds the global object and, from it, stations and channels. CreateGlobalObject hands out a
 * CGlobal only after Initialize has given it a built core and thread body. Creation then takes the
 * kernel lock and goes through MakeEntity, which clones the information, links a new core to the
 * global one and binds the entity to it.
 */
#include "stravon/entity/global.h"

#include <new>

#include "shared/iinformation.h"
#include "shared/pooled.h"
#include "stravon/core/kernel/kernellock.h"
#include "stravon/core/net/entitycore.h"
#include "stravon/entity/channel.h"
#include "stravon/entity/station.h"

namespace {

// An entity object of class `Object` over a new core of class `Core`, which
// keeps `global` and a clone of `info`.
template <class Object, class Core, class Info, class Out>
HRESULT MakeEntity(CGlobalCore* global, IThreadBody* body, Info* info, Out** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // *out is already null here, so a refused call leaves no stale pointer.
  if (info == nullptr) return E_INVALIDARG;
  try {
    CQKPtr<Object> object = CreatePooled<Object>();
    CQKPtr<Info> clone;
    HRESULT hr = info->Clone(clone.Put());
    if (FAILED(hr)) return hr;
    if (!clone) return E_UNEXPECTED;
    CQKPtr<Core> core = CreatePooled<Core>();
    if (FAILED(hr = core->Init(global, clone.Get()))) return hr;
    if (FAILED(hr = object->Init(core.Get(), body))) {
      // The core has been initialised by now, so it is closed explicitly and not merely released.
      core->Close();
      return hr;
    }
    *out = object.Detach();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

HRESULT CGlobal::QueryInterface(const QKIID& iid, void** out) { return QkQueryInterface<IGlobal>(this, iid, out); }

HRESULT CGlobal::QueryObject(const QKIID&, void**) { return E_NOINTERFACE; }
HRESULT CGlobal::Start() { return S_OK; }
HRESULT CGlobal::Stop() { return S_OK; }

HRESULT CGlobal::Close() {
  Stop();
  CKernelLock lock(m_threadBody.Get());
  // The core is torn down but kept, so a second Close reaches Teardown again.
  if (m_core) m_core->Teardown();
  return S_OK;
}

HRESULT CGlobal::CreateStation(IStationInformation* info, IStation** out) {
  CKernelLock lock(m_threadBody.Get());
  if (!m_core) return E_UNEXPECTED;
  return MakeEntity<CStation, CStationCore>(m_core.Get(), m_threadBody.Get(), info, out);
}

HRESULT CGlobal::CreateChannel(IChannelInformation* info, IChannel** out) {
  CKernelLock lock(m_threadBody.Get());
  if (!m_core) return E_UNEXPECTED;
  return MakeEntity<CChannel, CChannelCore>(m_core.Get(), m_threadBody.Get(), info, out);
}

HRESULT CGlobal::Initialize() {
  if (m_core) return E_UNEXPECTED;
  CQKPtr<CGlobalCore> core;
  HRESULT hr = CreateGlobalCore(&core);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = core->Build())) return hr;
  CQKPtr<IThreadBody> body;
  core->GetContext(body.Put());
  // Both members are set only after Build succeeds; a failed Initialize leaves the object empty.
  m_core = core;
  m_threadBody = body;
  return S_OK;
}

HRESULT CreateGlobalObject(IGlobal** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  try {
    CQKPtr<CGlobal> global = CreatePooled<CGlobal>();
    const HRESULT hr = global->Initialize();
    if (FAILED(hr)) return hr;
    *out = global.Detach();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
