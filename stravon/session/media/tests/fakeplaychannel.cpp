/*
 * Drives sample sinks in tests from a real sample manager and a list of registered sinks. The feed
 * calls walk a copy of that list taken under the lock, so a sink may call back into the channel
 * without deadlocking. A package enters the manager before the sinks hear of it, so one that pulls
 * in response can find it. Two presettable values make the manager lookup, the status query or the
 * registration fail.
 */
#include "stravon/session/media/tests/fakeplaychannel.h"

#include "shared/channelrecord.h"
#include "shared/pooled.h"
#include "stravon/session/media/tests/asffixture.h"
#include "tessory/mediapackage.h"
#include "tessory/samplemanager.h"

namespace mediatest {

CFakePlayChannel::CFakePlayChannel() {
  ISampleManager* manager = nullptr;
  CreateSampleManager(&manager);
  m_manager = CQKPtr<ISampleManager>::Adopt(manager);
  m_manager->SetWindow(1u << 20, 10);
}

HRESULT CFakePlayChannel::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IPlayChannel>(this, iid, out);
}

HRESULT CFakePlayChannel::QueryObject(const QKIID* iid, void** out) {
  if (iid == nullptr || out == nullptr) return E_INVALIDARG;
  if (!IsEqualQKIID(*iid, ISampleManager::Iid())) return E_NOINTERFACE;
  if (!m_managerAvailable) return E_UNEXPECTED;
  // The caller gets a reference of its own and must release it.
  m_manager->AddRef();
  *out = m_manager.Get();
  return S_OK;
}

HRESULT CFakePlayChannel::AddSampleSink(ISampleSink* sink) {
  if (sink == nullptr) return E_INVALIDARG;
  // The preset failure is answered before the list is touched, so the refused sink is not
  // registered.
  const HRESULT hr = m_addResult.load();
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> guard(m_lock);
  for (const auto& s : m_sinks) {
    if (s.Get() == sink) return E_UNEXPECTED;
  }
  // Adopt takes over a reference without adding one, so the list's own must be added first.
  sink->AddRef();
  m_sinks.push_back(CQKPtr<ISampleSink>::Adopt(sink));
  return S_OK;
}

HRESULT CFakePlayChannel::GetChannelState(uint32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = 3;  // in channel
  return S_OK;
}

HRESULT CFakePlayChannel::HasSampleSink(ISampleSink* sink) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (const auto& s : m_sinks) {
    if (s.Get() == sink) return S_OK;
  }
  return E_UNEXPECTED;
}

// Null out pointers are skipped. The first failing query ends the call, leaving the values already
// written in place.
HRESULT CFakePlayChannel::GetSampleStatus(uint32_t* windowSize, bool* hasHeader, IdRange* range,
                                          uint32_t* realPackageCount, uint32_t* occupiedCount) {
  if (!m_managerAvailable) return E_UNEXPECTED;
  HRESULT hr = S_OK;
  if (windowSize != nullptr && FAILED(hr = m_manager->GetWindow(windowSize, nullptr))) return hr;
  if (hasHeader != nullptr) {
    IMediaHeader* header = nullptr;
    *hasHeader = SUCCEEDED(m_manager->GetCurrentHeader(&header)) && header != nullptr;
    if (header != nullptr) header->Release();
  }
  if (range != nullptr && FAILED(hr = m_manager->GetRange(range))) return hr;
  if (realPackageCount != nullptr && FAILED(hr = m_manager->GetPackageInfo(false, nullptr, nullptr, realPackageCount)))
    return hr;
  if (occupiedCount != nullptr) {
    uint32_t headers = 0;
    uint32_t packages = 0;
    if (FAILED(hr = m_manager->GetOccupiedCounts(false, &headers, &packages))) return hr;
    *occupiedCount = headers + packages;
  }
  return S_OK;
}

std::vector<CQKPtr<ISampleSink>> CFakePlayChannel::Sinks() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_sinks;
}

void CFakePlayChannel::ClearSinks() {
  // The swapped-out references are released after the lock is gone. A sink destroyed by its last
  // release could otherwise call back into the channel and block on the non-recursive mutex.
  std::vector<CQKPtr<ISampleSink>> sinks;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    sinks.swap(m_sinks);
  }
}

void CFakePlayChannel::FeedHeader(const std::vector<uint8_t>& header, uint32_t windowSize) {
  ChannelRecord record{};
  // Stored low byte first: a window of 0x12345 becomes 45 23 01 00.
  for (int i = 0; i < 4; ++i) record.block[CRO_WINDOW_SIZE + i] = static_cast<uint8_t>(windowSize >> (8 * i));
  CQKPtr<IBuffer> data = BufferOf(header);
  for (const auto& sink : Sinks()) {
    // The start comes before the header for each sink. The header goes to the sinks alone and is
    // not added to the manager.
    sink->OnStart(0, 0, 0);
    sink->OnHeader(&record, data.Get());
  }
}

void CFakePlayChannel::FeedPackage(uint32_t id, const std::vector<uint8_t>& bytes, bool toSinks) {
  CQKPtr<IBuffer> data = BufferOf(bytes);
  IMediaPackage* package = nullptr;
  CreateMediaPackage(id, 1, id, id, data.Get(), &package);
  CQKPtr<IMediaPackage> held = CQKPtr<IMediaPackage>::Adopt(package);
  m_manager->AddPackage(held.Get());
  // Without this hand-over the package can be reached only by pulling it from the manager.
  if (!toSinks) return;
  for (const auto& sink : Sinks()) sink->OnSample(id, id, data.Get());
}

void CFakePlayChannel::FeedStop() {
  // Sinks stay registered after a stop, so a later FeedHeader starts them again.
  for (const auto& sink : Sinks()) {
    sink->OnStop(0);
    sink->OnStopAt(0);
  }
}

CQKPtr<CFakePlayChannel> MakeFakePlayChannel() { return CreatePooled<CFakePlayChannel>(); }

}  // namespace mediatest
