// IFabrion: the factory module's front. It hands out the process's single
// utility factory, connecter and thread body, and makes communication
// factories and centers, request-tracking connections, sample sink managers
// and sample streams. Every out object comes with one reference owned by
// the caller.
#pragma once

#include <cstdint>

#include "shared/endpoint.h"
#include "shared/qkunknown.h"

struct ITessory;
struct IConnecter;
struct IThreadBody;
struct ICommunicationFactory;
struct ICommunicationCenter;
struct ICommEvent;
struct IComm;
struct ISampleSinkManager;
struct ISampleStream;

struct IFabrion : IQKUnknown {
  QK_INTERFACE(IFabrion)

  // S_OK; null while the module is not initialised.
  virtual HRESULT GetTessory(ITessory** out) = 0;
  virtual HRESULT GetConnecter(IConnecter** out) = 0;
  virtual HRESULT GetThreadBody(IThreadBody** out) = 0;
  // A new factory bound to the module's connecter.
  virtual HRESULT CreateCommunicationFactory(ICommunicationFactory** out) = 0;
  // A new, empty center.
  virtual HRESULT CreateCommunicationCenter(ICommunicationCenter** out) = 0;
  // A new request-tracking connection that connects through `center` on
  // demand; E_FAIL when it cannot be set up.
  virtual HRESULT CreateComm(ICommunicationCenter* center, int32_t connectionType, const IpEndPoint& target,
                             ICommEvent* events, IQKUnknown* context, IComm** out, uint16_t version,
                             uint16_t minVersion) = 0;
  virtual HRESULT CreateSampleSinkManager(ISampleSinkManager** out) = 0;
  // A new stream that ticks on the module's thread body.
  virtual HRESULT CreateSampleStream(ISampleStream** out) = 0;

 protected:
  ~IFabrion() = default;
};
