// ISampleSink and ISampleSinkManager: where a sample stream's ordered media
// goes. A sink manager keeps a set of sinks and offers one broadcasting sink
// that passes every call on to all of them.
#pragma once

#include "shared/channelrecord.h"
#include "shared/qkunknown.h"

// A consumer of one paced, ordered stream. Results are not read by the
// stream or by the broadcasting side of a sink manager.
struct ISampleSink : IQKUnknown {
  QK_INTERFACE(ISampleSink)

  virtual HRESULT OnStart(uint32_t firstSequence, uint32_t bufferLimit, uint32_t startDelayMs) = 0;
  // The stream opened with this media header's data.
  virtual HRESULT OnHeader(const ChannelRecord* record, IQKUnknown* headerData) = 0;
  // From the next sample on, this media header applies.
  virtual HRESULT OnHeaderChange(const ChannelRecord* record, IQKUnknown* headerData) = 0;
  // One package, in package-id order.
  virtual HRESULT OnSample(uint32_t packageId, uint32_t timeStamp, IQKUnknown* data) = 0;
  virtual HRESULT OnStop(int32_t code) = 0;
  virtual HRESULT OnStopAt(uint32_t nextSequence) = 0;

 protected:
  ~ISampleSink() = default;
};

// A set of sinks (references held, ordered by address) behind one
// broadcasting sink. No lock: used under the kernel's process-wide lock.
struct ISampleSinkManager : IQKUnknown {
  QK_INTERFACE(ISampleSinkManager)

  // S_OK when added; E_UNEXPECTED when already present.
  virtual HRESULT AddSampleSink(ISampleSink* sink) = 0;
  // S_OK when present, E_UNEXPECTED otherwise.
  virtual HRESULT HasSampleSink(ISampleSink* sink) = 0;
  // The broadcasting sink (a reference added).
  virtual HRESULT GetSampleSink(ISampleSink** out) = 0;
  // Every sink released and removed.
  virtual HRESULT ClearSampleSinks() = 0;

 protected:
  ~ISampleSinkManager() = default;
};
