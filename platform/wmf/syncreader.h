// The synchronous reader: the ASF demuxer of the media library over a COM
// stream, handing out compressed samples in stream order.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/wmf/comobject.h"
#include "platform/wmf/profile.h"
#include "platform/wmf/streaminput.h"
#include "platform/wmf/wmsdk.h"

struct AVFormatContext;
struct AVPacket;

namespace wmf {

class CWMSyncReader final : public IWMSyncReader {
 public:
  // Samples of other streams held back while one stream is asked for; beyond
  // this the oldest are dropped.
  static constexpr size_t kMaxHeldSamples = 1024;

  static CWMSyncReader* Create();

  HRESULT QueryInterface(REFIID iid, void** object) override;
  HRESULT OpenStream(IStream* stream) override;
  HRESULT Close() override;
  HRESULT SetReadStreamSamples(WORD streamNumber, BOOL compressed) override;
  HRESULT GetReadStreamSamples(WORD streamNumber, BOOL* compressed) override;
  HRESULT GetNextSample(WORD streamNumber, INSSBuffer** sample, QWORD* sampleTime, QWORD* duration, DWORD* flags,
                        DWORD* outputNumber, WORD* sampleStreamNumber) override;
  WMF_REFCOUNTED

 private:
  CWMSyncReader() = default;
  ~CWMSyncReader();
  void CloseLocked();
  bool BuildProfile();
  // The next packet of `streamNumber` (0: any) into packet_: from the held
  // ones first, then from the demuxer. A failure result at the end of data.
  HRESULT NextPacket(WORD streamNumber);
  HRESULT HandOut(INSSBuffer** sample, QWORD* sampleTime, QWORD* duration, DWORD* flags, DWORD* outputNumber,
                  WORD* sampleStreamNumber);

  std::mutex lock_;
  std::unique_ptr<CStreamInput> input_;
  AVFormatContext* format_ = nullptr;
  CComPtr<CWMProfile> profile_;
  // Per demuxer stream: its index in the profile, or -1 when not offered.
  std::vector<int> profileIndex_;
  std::deque<AVPacket*> held_;
  AVPacket* packet_ = nullptr;
  bool atEnd_ = false;
};

}  // namespace wmf
