// CGlobalCore::Build over the kernel's front on the factory module.
#include "shared/icommunicationcenter.h"
#include "shared/iconnecter.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "stravon/core/net/globalcore.h"
#include "stravon/core/net/newguid.h"
#include "stravon/core/peerentryaddress.h"

HRESULT CGlobalCore::Build() {
  GUID id;
  HRESULT hr = NewGuid(&id);
  if (FAILED(hr)) return hr;
  CQKPtr<IFabrion> fabrion = GetFabrion();
  if (!fabrion) return E_UNEXPECTED;
  CQKPtr<IThreadBody> body;
  if (FAILED(hr = fabrion->GetThreadBody(body.Put()))) return hr;
  if (!body) return E_UNEXPECTED;
  CQKPtr<ICommunicationCenter> center;
  if (FAILED(hr = fabrion->CreateCommunicationCenter(center.Put()))) return hr;
  if (!center) return E_UNEXPECTED;
  CQKPtr<ICommunicationFactory> factory;
  if (FAILED(hr = fabrion->CreateCommunicationFactory(factory.Put()))) return hr;
  if (!factory) return E_UNEXPECTED;
  // Type 16: TCP. The center holds the factory from here on.
  if (FAILED(hr = center->RegisterFactory(16, factory.Get()))) {
    center->Clear();
    return hr;
  }
  // A process pinned to one peer address connects from it too, so that its
  // peers and servers see the address its peer entry listens on.
  if (const uint32_t pinned = PeerEntryAddress()) {
    if (CQKPtr<IConnecter> connecter = GetConnecter())
      connecter->SetSockSettings(SOCK_SETTINGS_LOCAL_ADDRESS, IpEndPoint{pinned, 0}, nullptr, nullptr);
  }
  SetId(id);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_threadBody.Swap(body);
    m_center.Swap(center);
  }
  // A core built a second time lets the previous center go, cleared.
  if (center) center->Clear();
  return S_OK;
}
