/*
 * Makes objects through the held front, or through its tessory for sample managers. Each maker
 * clears *out first and holds its own reference to the object it calls. Streams and sample
 * managers stay in a local pointer until their setters have succeeded and are handed over last, so
 * a caller never gets one that is half set up.
 */
#include "stravon/core/kernel/kernelmakers.h"

#include "shared/itessory.h"
#include "shared/qkptr.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/core/net/entitycore.h"
#include "stravon/core/net/globalcore.h"

HRESULT CreateSampleSinkManager(ISampleSinkManager** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  CQKPtr<IFabrion> f = GetFabrion();
  if (!f) return E_UNEXPECTED;
  return f->CreateSampleSinkManager(out);
}

HRESULT CreateSampleStream(ISampleSinkManager* manager, ISampleStream** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  CQKPtr<IFabrion> f = GetFabrion();
  if (!f) return E_UNEXPECTED;
  if (manager == nullptr) return E_INVALIDARG;
  CQKPtr<ISampleSink> sink;
  HRESULT hr = manager->GetSampleSink(sink.Put());
  if (FAILED(hr)) return hr;
  if (!sink) return E_UNEXPECTED;
  CQKPtr<ISampleStream> stream;
  if (FAILED(hr = f->CreateSampleStream(stream.Put()))) return hr;
  if (!stream) return E_UNEXPECTED;
  if (FAILED(hr = stream->SetSuperSupplyFlag(g_kernParameters.Enable_SuperSuply_Flag.Get() ? 1 : 0))) return hr;
  if (FAILED(hr = stream->SetCarryPackageFlag(g_kernParameters.Enable_CarryPackage_Flag.Get() ? 1 : 0))) return hr;
  if (FAILED(hr = stream->SetSampleSink(sink.Get()))) return hr;
  *out = stream.Detach();
  return S_OK;
}

HRESULT CreateCommunication(CEntityCore* entityCore, int32_t connectionType, const IpEndPoint& target,
                            IComm** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Tested before the core, so a missing front answers E_UNEXPECTED even for a null core.
  // KernelCreateComm looks again, since the front can be stopped in between.
  if (!GetFabrion()) return E_UNEXPECTED;
  if (entityCore == nullptr) return E_INVALIDARG;
  CQKPtr<CGlobalCore> global;
  // The results of this getter and the next are not looked at; an empty pointer is what tells that
  // there is nothing to use.
  entityCore->GetContext(global.Put());
  if (!global) return E_UNEXPECTED;
  CQKPtr<ICommunicationCenter> center;
  global->GetCommunicationCenter(center.Put());
  if (!center) return E_UNEXPECTED;
  return KernelCreateComm(center.Get(), connectionType, target, out);
}

HRESULT CreateSampleManager(uint32_t blockSize, uint32_t windowSize, ISampleManager** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  CQKPtr<ITessory> tessory = GetTessory();
  if (!tessory) return E_UNEXPECTED;
  CQKPtr<ISampleManager> manager;
  HRESULT hr = tessory->CreateSampleManager(manager.Put());
  if (FAILED(hr)) return hr;
  if (!manager) return E_UNEXPECTED;
  // A span of -1 is 0xFFFFFFFF: that expiry is off.
  const uint32_t headerSpan = static_cast<uint32_t>(g_kernParameters.ExpiredSpan_MediaHeader.Get());
  const uint32_t packageSpan = static_cast<uint32_t>(g_kernParameters.ExpiredSpan_MediaPackage.Get());
  if (FAILED(hr = manager->SetExpiry(headerSpan, packageSpan))) return hr;
  // SetWindow takes the window first and the block second, the reverse of this function's
  // parameters; both are uint32_t, so a swap would still compile.
  if (FAILED(hr = manager->SetWindow(windowSize, blockSize))) return hr;
  *out = manager.Detach();
  return S_OK;
}
