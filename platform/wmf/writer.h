// The writer: compressed samples in, through the ASF muxer, out to its sinks
// as the header and data units.
#pragma once

#include <mutex>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/wmf/asfmuxer.h"
#include "platform/wmf/comobject.h"
#include "platform/wmf/profile.h"
#include "platform/wmf/wmsdk.h"

namespace wmf {

class CWMWriter final : public IWMWriter, public IWMWriterAdvanced {
 public:
  static constexpr size_t kMaxSinks = 16;

  static CWMWriter* Create();

  HRESULT QueryInterface(REFIID iid, void** object) override;
  HRESULT SetProfile(IWMProfile* profile) override;
  HRESULT GetInputCount(DWORD* count) override;
  HRESULT SetInputProps(DWORD inputNumber, IWMInputMediaProps* props) override;
  HRESULT BeginWriting() override;
  HRESULT EndWriting() override;
  HRESULT GetSinkCount(DWORD* count) override;
  HRESULT AddSink(IWMWriterSink* sink) override;
  HRESULT RemoveSink(IWMWriterSink* sink) override;
  HRESULT WriteStreamSample(WORD streamNumber, QWORD sampleTime, DWORD sendTime, QWORD duration, DWORD flags,
                            INSSBuffer* sample) override;
  HRESULT IsRealTime(BOOL* realTime) override;
  WMF_REFCOUNTED

 private:
  using Bytes = CAsfMuxer::Bytes;
  CWMWriter() = default;
  ~CWMWriter() = default;
  // Hands the packets to the sinks (called without the lock held).
  static void Deliver(const std::vector<CComPtr<IWMWriterSink>>& sinks, std::vector<Bytes>& packets);

  std::mutex lock_;
  CComPtr<CWMProfile> profile_;
  std::vector<CComPtr<IWMWriterSink>> sinks_;
  CAsfMuxer muxer_;
};

}  // namespace wmf
