// A sample sink for tests that takes every call and does nothing with it.
#pragma once

#include <cstdint>

#include "shared/isamplesink.h"

namespace testfakes {

class CNullSampleSink : public ISampleSink {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override { return QkQueryInterface<ISampleSink>(this, iid, out); }
  HRESULT OnStart(uint32_t, uint32_t, uint32_t) override { return S_OK; }
  HRESULT OnHeader(const ChannelRecord*, IQKUnknown*) override { return S_OK; }
  HRESULT OnHeaderChange(const ChannelRecord*, IQKUnknown*) override { return S_OK; }
  HRESULT OnSample(uint32_t, uint32_t, IQKUnknown*) override { return S_OK; }
  HRESULT OnStop(int32_t) override { return S_OK; }
  HRESULT OnStopAt(uint32_t) override { return S_OK; }
};

}  // namespace testfakes
