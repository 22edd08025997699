// CFabrion: the module's one creatable class, a stateless front over the
// module's process-wide objects (the utility factory, the connecter and the
// thread body) and the maker of the module's other objects.
//
// The getters hand out the module's objects (null, S_OK, while the module is
// not initialised). The makers that need a module object refuse with
// E_UNEXPECTED while it is missing, so a front kept past the last Terminate
// fails cleanly. A null out pointer is refused with E_INVALIDARG.
#pragma once

#include "shared/ifabrion.h"

class CFabrion : public IFabrion {
 public:
  QK_CLASS(CFabrion)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT GetTessory(ITessory** out) override;
  HRESULT GetConnecter(IConnecter** out) override;
  HRESULT GetThreadBody(IThreadBody** out) override;
  HRESULT CreateCommunicationFactory(ICommunicationFactory** out) override;
  HRESULT CreateCommunicationCenter(ICommunicationCenter** out) override;
  HRESULT CreateComm(ICommunicationCenter* center, int32_t connectionType, const IpEndPoint& target,
                     ICommEvent* events, IQKUnknown* context, IComm** out, uint16_t version,
                     uint16_t minVersion) override;
  HRESULT CreateSampleSinkManager(ISampleSinkManager** out) override;
  HRESULT CreateSampleStream(ISampleStream** out) override;

 protected:
  CFabrion() = default;
  virtual ~CFabrion() = default;
};
