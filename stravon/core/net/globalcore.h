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
