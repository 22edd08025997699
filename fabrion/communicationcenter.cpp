/*
 * Keeps one factory per connection type and forwards connection requests to the matching one. Each
 * request looks up the factory under the lock, takes a reference, and makes the call after the
 * lock is gone. Changes to the map likewise move old references out, so that their release happens
 * unlocked.
 */
#include "fabrion/communicationcenter.h"

#include <utility>
#include <vector>

#include "shared/pooled.h"

HRESULT CCommunicationCenter::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ICommunicationCenter>(this, iid, out);
}

HRESULT CCommunicationCenter::RegisterFactory(int32_t connectionType, ICommunicationFactory* factory) {
  // Refusing null keeps every map entry callable: Clear uses entries unchecked, and a null from
  // Find can only mean an unregistered type.
  if (factory == nullptr) return E_POINTER;
  CQKPtr<ICommunicationFactory> replaced;  // released after the lock
  std::lock_guard<std::mutex> hold(m_lock);
  // For a new type, operator[] first makes an empty entry, so `replaced` is null.
  replaced = std::exchange(m_factories[connectionType], CQKPtr<ICommunicationFactory>(factory));
  return S_OK;
}

HRESULT CCommunicationCenter::UnregisterFactory(int32_t connectionType) {
  // Declared before the lock guard and so destroyed after it. A last release may run the factory's
  // destructor, and a call from there into the center would deadlock on the non-recursive mutex.
  CQKPtr<ICommunicationFactory> gone;
  std::lock_guard<std::mutex> hold(m_lock);
  auto it = m_factories.find(connectionType);
  // An unknown type counts as success, so unregistering twice does no harm.
  if (it == m_factories.end()) return S_OK;
  // Moved out before the erase, which would otherwise drop the reference under the lock.
  gone = std::move(it->second);
  m_factories.erase(it);
  return S_OK;
}

CQKPtr<ICommunicationFactory> CCommunicationCenter::Find(int32_t connectionType) {
  std::lock_guard<std::mutex> hold(m_lock);
  auto it = m_factories.find(connectionType);
  // The copy adds a reference before the lock is released, so a concurrent UnregisterFactory
  // cannot destroy the factory during the caller's use.
  return it == m_factories.end() ? nullptr : it->second;
}

HRESULT CCommunicationCenter::Connect(int32_t connectionType, const IpEndPoint& target, ICommEvent* events,
                                      IQKUnknown* context, IComm** comm, uint16_t version, uint16_t minVersion) {
  CQKPtr<ICommunicationFactory> factory = Find(connectionType);
  if (!factory) return E_UNEXPECTED;
  return factory->Connect(target, events, context, comm, version, minVersion);
}

HRESULT CCommunicationCenter::Listen(int32_t connectionType, const IpEndPoint& entry, ICommEvent* events,
                                     IQKUnknown* context, IpEndPoint* bound, uint16_t version,
                                     uint16_t minVersion) {
  CQKPtr<ICommunicationFactory> factory = Find(connectionType);
  if (!factory) return E_UNEXPECTED;
  return factory->Listen(entry, events, context, bound, version, minVersion);
}

HRESULT CCommunicationCenter::StopListen(int32_t connectionType, const IpEndPoint& entry) {
  CQKPtr<ICommunicationFactory> factory = Find(connectionType);
  if (!factory) return E_UNEXPECTED;
  return factory->StopListen(entry);
}

HRESULT CCommunicationCenter::Clear() {
  std::map<int32_t, CQKPtr<ICommunicationFactory>> factories;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // The swap empties the registry in one step, so Close runs unlocked. A factory registered
    // meanwhile goes into the new map and is neither closed nor released here.
    factories.swap(m_factories);
  }
  for (auto& entry : factories) entry.second->Close();
  return S_OK;  // the factories are released here
}

size_t CCommunicationCenter::FactoryCount() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_factories.size();
}

HRESULT CreateCommunicationCenter(ICommunicationCenter** out) {
  if (out == nullptr) return E_POINTER;
  try {
    return CreatePooledAndQuery<CCommunicationCenter>(ICommunicationCenter::Iid(), reinterpret_cast<void**>(out));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
