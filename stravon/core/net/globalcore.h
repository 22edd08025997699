// CGlobalCore: the core behind one global object: its identity, the
// process-wide thread body and its own communication center.
#pragma once

#include <mutex>

#include "shared/icommunicationcenter.h"
#include "shared/ithreadbody.h"
#include "shared/qkptr.h"
#include "stravon/core/net/coreidentity.h"

class CGlobalCore : public CCoreIdentity {
 public:
  QK_CLASS(CGlobalCore)

  // A new identity; from the factory module's front (E_UNEXPECTED when the
  // kernel holds none) the thread body, a communication center of its own
  // and a communication factory, which the center serves connection type 16
  // (TCP) with. The first failure releases what was obtained and is
  // returned. The core keeps the thread body and the center; the factory is
  // held by the center only. Defined by the entity layer
  // (stravon/core/entity), which knows the kernel's hold on that front.
  HRESULT Build();
  // A new identity, then the given thread body and communication center are
  // kept (references added). The identity's failure is returned and keeps
  // nothing.
  HRESULT Build(IThreadBody* threadBody, ICommunicationCenter* center);
  // Clears the communication center (every registered factory is closed)
  // and lets it go; the shared thread body is released, never cleared.
  HRESULT Teardown();

  HRESULT GetContext(IThreadBody** out) const;
  HRESULT GetCommunicationCenter(ICommunicationCenter** out) const;

 protected:
  ~CGlobalCore();

 private:
  mutable std::mutex m_lock;
  CQKPtr<IThreadBody> m_threadBody;
  CQKPtr<ICommunicationCenter> m_center;
};

HRESULT CreateGlobalCore(CQKPtr<CGlobalCore>* out);
