// CGlobal: the kernel's global object, one per kernel session of a host.
// It holds its global core (identity, the process's thread body, a
// communication center of its own) and makes the station and channel
// objects, each over a clone of the information it is given and a new core
// linked to this one.
#pragma once

#include "shared/ientityobjects.h"
#include "shared/ithreadbody.h"
#include "shared/qkptr.h"
#include "stravon/core/net/globalcore.h"

class CGlobal : public IGlobal {
 public:
  QK_CLASS(CGlobal)

  // Answers IGlobal and IQKUnknown.
  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT QueryObject(const QKIID& iid, void** out) override;
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Close() override;
  // E_INVALIDARG for a null information object.
  HRESULT CreateStation(IStationInformation* info, IStation** out) override;
  HRESULT CreateChannel(IChannelInformation* info, IChannel** out) override;

  // A new global core built from the factory module (its failure is
  // returned), and its thread body.
  HRESULT Initialize();

  CGlobalCore* GetCore() const { return m_core.Get(); }

 protected:
  CGlobal() = default;
  ~CGlobal() = default;

 private:
  CQKPtr<CGlobalCore> m_core;
  CQKPtr<IThreadBody> m_threadBody;
};

// A global object, initialised; Initialize's failure is returned and
// nothing is handed out. A pool that cannot grow gives E_OUTOFMEMORY.
HRESULT CreateGlobalObject(IGlobal** out);
