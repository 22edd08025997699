// Test support: a play channel that hands out a real sample manager and
// records the sinks it is given, and feeds them as the channel's sample
// stream would (start, header, packages in id order, stop).
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "shared/iplaychannel.h"
#include "shared/isamplemanager.h"
#include "shared/qkptr.h"

namespace mediatest {

class CFakePlayChannel : public IPlayChannel {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT QueryObject(const QKIID* iid, void** out) override;
  HRESULT GetChannelState(uint32_t* out) override;
  HRESULT Start() override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  HRESULT Close() override { return S_OK; }
  HRESULT AddServerEntry(const ModeEndPoint*, ModeEndPoint*) override { return E_NOTIMPL; }
  HRESULT RemoveServerEntry(const ModeEndPoint*) override { return S_FALSE; }
  HRESULT AddSampleSink(ISampleSink* sink) override;
  HRESULT HasSampleSink(ISampleSink* sink) override;
  HRESULT GetSampleStatus(uint32_t* windowSize, bool* hasHeader, IdRange* range, uint32_t* realPackageCount,
                          uint32_t* occupiedCount) override;
  HRESULT GetStreamStatus(uint32_t*, uint32_t*) override { return E_UNEXPECTED; }

  // Without a manager QueryObject answers E_UNEXPECTED.
  void SetManagerAvailable(bool available) { m_managerAvailable = available; }
  void FailAddSampleSink(HRESULT hr) { m_addResult = hr; }
  ISampleManager* Manager() const { return m_manager.Get(); }
  std::vector<CQKPtr<ISampleSink>> Sinks();
  void ClearSinks();

  // Calls on every registered sink.
  void FeedHeader(const std::vector<uint8_t>& header, uint32_t windowSize = 0);
  // Stores the package in the manager and hands it to the sinks.
  void FeedPackage(uint32_t id, const std::vector<uint8_t>& bytes, bool toSinks = true);
  void FeedStop();

 protected:
  CFakePlayChannel();
  ~CFakePlayChannel() = default;

 private:
  CQKPtr<ISampleManager> m_manager;
  std::atomic<bool> m_managerAvailable{true};
  std::atomic<HRESULT> m_addResult{S_OK};
  std::mutex m_lock;
  std::vector<CQKPtr<ISampleSink>> m_sinks;
};

CQKPtr<CFakePlayChannel> MakeFakePlayChannel();

}  // namespace mediatest
