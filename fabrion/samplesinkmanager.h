// CSampleSinkManager: a set of sample sinks behind one broadcasting sink.
//
// No lock of its own: sinks are added and removed under the kernel's
// process-wide lock. A broadcast works on a snapshot of the set, so a sink
// that adds or clears sinks while it is being called does not disturb it.
#pragma once

#include <map>

#include "shared/isamplesink.h"
#include "shared/qkptr.h"

class CSampleSinkManager : public ISampleSinkManager, public ISampleSink {
 public:
  QK_CLASS(CSampleSinkManager)
  QK_COUNTED_ACROSS_INTERFACES

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // ISampleSinkManager
  HRESULT AddSampleSink(ISampleSink* sink) override;
  HRESULT HasSampleSink(ISampleSink* sink) override;
  HRESULT GetSampleSink(ISampleSink** out) override;
  HRESULT ClearSampleSinks() override;

  // ISampleSink: the broadcasting side.
  HRESULT OnStart(uint32_t firstSequence, uint32_t bufferLimit, uint32_t startDelayMs) override;
  HRESULT OnHeader(const ChannelRecord* record, IQKUnknown* headerData) override;
  HRESULT OnHeaderChange(const ChannelRecord* record, IQKUnknown* headerData) override;
  HRESULT OnSample(uint32_t packageId, uint32_t timeStamp, IQKUnknown* data) override;
  HRESULT OnStop(int32_t code) override;
  HRESULT OnStopAt(uint32_t nextSequence) override;

 private:
  // Calls `call` on every registered sink, in address order, after the set
  // was copied; results are ignored.
  template <class F>
  HRESULT Broadcast(F call);

  std::map<ISampleSink*, CQKPtr<ISampleSink>> m_sinks;
};

HRESULT CreateSampleSinkManager(ISampleSinkManager** out);
