/*
 * Keeps a set of sinks and passes every stream event it receives on to them. A producer obtains
 * the broadcasting side through GetSampleSink and calls its event methods, each of which wraps its
 * arguments in a lambda and hands it to Broadcast. Registration works on m_sinks, whose key is the
 * sink's address and whose value holds the reference.
 */
#include "fabrion/samplesinkmanager.h"

#include <utility>
#include <vector>

#include "shared/pooled.h"

HRESULT CSampleSinkManager::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ISampleSinkManager, ISampleSink>(this, iid, out);
}

HRESULT CSampleSinkManager::AddSampleSink(ISampleSink* sink) {
  // The manager's own broadcasting side would call itself without end.
  if (sink == nullptr || sink == static_cast<ISampleSink*>(this)) return E_INVALIDARG;
  // A sink has one entry at most, so it hears each event once; a second add fails and leaves the
  // set as it was.
  if (m_sinks.count(sink) != 0) return E_UNEXPECTED;
  m_sinks.emplace(sink, CQKPtr<ISampleSink>(sink));
  return S_OK;
}

HRESULT CSampleSinkManager::HasSampleSink(ISampleSink* sink) {
  return m_sinks.count(sink) != 0 ? S_OK : E_UNEXPECTED;
}

HRESULT CSampleSinkManager::GetSampleSink(ISampleSink** out) {
  if (out == nullptr) return E_INVALIDARG;
  // The class has two interface bases, so the conversion picks the ISampleSink one. The caller
  // owns the reference added here.
  ISampleSink* self = this;
  self->AddRef();
  *out = self;
  return S_OK;
}

HRESULT CSampleSinkManager::ClearSampleSinks() {
  // Released after the set is empty, so a sink's destructor sees a
  // consistent manager.
  std::map<ISampleSink*, CQKPtr<ISampleSink>> gone;
  gone.swap(m_sinks);
  return S_OK;
}

template <class F>
HRESULT CSampleSinkManager::Broadcast(F call) {
  std::vector<CQKPtr<ISampleSink>> sinks;
  sinks.reserve(m_sinks.size());
  for (const auto& entry : m_sinks) sinks.push_back(entry.second);
  // With sinks A and B, if A clears the set during its call, B still gets this event because the
  // copy holds a reference. A sink added meanwhile first hears the next one.
  for (const auto& sink : sinks) call(sink.Get());
  return S_OK;
}

HRESULT CSampleSinkManager::OnStart(uint32_t firstSequence, uint32_t bufferLimit, uint32_t startDelayMs) {
  return Broadcast([&](ISampleSink* s) { s->OnStart(firstSequence, bufferLimit, startDelayMs); });
}

HRESULT CSampleSinkManager::OnHeader(const ChannelRecord* record, IQKUnknown* headerData) {
  return Broadcast([&](ISampleSink* s) { s->OnHeader(record, headerData); });
}

HRESULT CSampleSinkManager::OnHeaderChange(const ChannelRecord* record, IQKUnknown* headerData) {
  return Broadcast([&](ISampleSink* s) { s->OnHeaderChange(record, headerData); });
}

HRESULT CSampleSinkManager::OnSample(uint32_t packageId, uint32_t timeStamp, IQKUnknown* data) {
  return Broadcast([&](ISampleSink* s) { s->OnSample(packageId, timeStamp, data); });
}

HRESULT CSampleSinkManager::OnStop(int32_t code) {
  return Broadcast([&](ISampleSink* s) { s->OnStop(code); });
}

HRESULT CSampleSinkManager::OnStopAt(uint32_t nextSequence) {
  return Broadcast([&](ISampleSink* s) { s->OnStopAt(nextSequence); });
}

HRESULT CreateSampleSinkManager(ISampleSinkManager** out) {
  if (out == nullptr) return E_INVALIDARG;
  return CreatePooledAndQuery<CSampleSinkManager>(ISampleSinkManager::Iid(), reinterpret_cast<void**>(out));
}
