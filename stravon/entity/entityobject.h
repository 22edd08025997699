// What the station and channel objects share: their core, the process's
// thread body (used only as the kernel lock), the session source their
// getters are bound with, and the operations that are alike in both
// (QueryObject, Start, Stop, Close, SetPermissionData, making a getter).
//
// Every operation after the three base slots holds the kernel lock for its
// whole duration; Close calls Stop before taking it. Start, Stop and
// QueryObject take no lock.
#pragma once

#include <new>

#include "shared/iinformation.h"
#include "shared/ithreadbody.h"
#include "shared/qkptr.h"
#include "stravon/core/entity/sessionsources.h"
#include "stravon/core/kernel/kernellock.h"

inline HRESULT MakeSessionSource(CStationCore* core, CQKPtr<CStationSessionSource>* out) {
  return CreateStationSessionSource(core, out);
}
inline HRESULT MakeSessionSource(CChannelCore* core, CQKPtr<CChannelSessionSource>* out) {
  return CreateChannelSessionSource(core, out);
}

template <class Interface, class Core, class Source>
class CEntityObject : public Interface {
 public:
  // IEntityObjBase
  HRESULT QueryObject(const QKIID&, void**) override { return E_NOINTERFACE; }
  HRESULT Start() override { return S_OK; }
  HRESULT Stop() override { return S_OK; }

  HRESULT Close() override {
    Stop();
    CKernelLock lock(m_threadBody.Get());
    if (m_core) m_core->Close();
    return S_OK;
  }

  // A clone of `permission` becomes the core's permission data (null
  // clears); a failing clone is returned and the previous data stays.
  HRESULT SetPermissionData(IPermissionData* permission) override {
    CKernelLock lock(m_threadBody.Get());
    if (!m_core) return E_UNEXPECTED;
    CQKPtr<IPermissionData> clone;
    if (permission != nullptr) {
      try {
        const HRESULT hr = permission->Clone(clone.Put());
        if (FAILED(hr)) return hr;
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
      if (!clone) return E_UNEXPECTED;
    }
    return m_core->SetPermission(clone.Get());
  }

  // Keeps the core, the thread body and a session source over the core
  // (which registers as the core's user). Once.
  HRESULT Init(Core* core, IThreadBody* threadBody) {
    if (core == nullptr) return E_INVALIDARG;
    if (m_core) return E_UNEXPECTED;
    CQKPtr<Source> source;
    const HRESULT hr = MakeSessionSource(core, &source);
    if (FAILED(hr)) return hr;
    m_core = CQKPtr<Core>(core);
    m_threadBody = CQKPtr<IThreadBody>(threadBody);
    m_source = source;
    return S_OK;
  }

  Core* GetCore() const { return m_core.Get(); }

 protected:
  CEntityObject() = default;
  // The source goes first: when it was the core's last user, the core
  // closes itself (its session ends).
  ~CEntityObject() { m_source = nullptr; }

  // A getter from `create`, bound to this entity's core, under the lock.
  template <class Out, class SourceInterface>
  HRESULT MakeGetter(HRESULT (*create)(Core*, SourceInterface*, Out**), Out** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    CKernelLock lock(m_threadBody.Get());
    if (!m_core || !m_source) return E_UNEXPECTED;
    try {
      return create(m_core.Get(), m_source.Get(), out);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  CQKPtr<Core> m_core;
  CQKPtr<IThreadBody> m_threadBody;
  CQKPtr<Source> m_source;
};
