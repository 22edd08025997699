// The profile a reader gives: one stream configuration per audio or video
// stream of the ASF header, with its stream number and codec parameters. A
// writer of this runtime takes it back (through ProfileFrom).
#pragma once

#include <vector>

#include "platform/com/comptr.h"
#include "platform/wmf/comobject.h"
#include "platform/wmf/wmsdk.h"

struct AVCodecParameters;

namespace wmf {

class CWMStreamConfig final : public IWMStreamConfig, public IWMMediaProps {
 public:
  // Copies `params`; null when the copy or the media type cannot be made.
  static CWMStreamConfig* Create(WORD number, const AVCodecParameters& params);

  HRESULT QueryInterface(REFIID iid, void** object) override;
  HRESULT GetStreamType(GUID* type) override;
  HRESULT GetStreamNumber(WORD* number) override;
  HRESULT GetBitrate(DWORD* bitsPerSecond) override;
  HRESULT GetType(GUID* type) override;
  HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override;
  HRESULT SetMediaType(WM_MEDIA_TYPE* type) override;
  WMF_REFCOUNTED

  WORD Number() const { return number_; }
  const AVCodecParameters& Params() const { return *params_; }

 private:
  CWMStreamConfig() = default;
  ~CWMStreamConfig();
  WORD number_ = 0;
  AVCodecParameters* params_ = nullptr;
  std::vector<BYTE> mediaType_;
};

class CWMProfile final : public IWMProfile {
 public:
  static CWMProfile* Create(DWORD packetSize);

  HRESULT QueryInterface(REFIID iid, void** object) override;
  HRESULT GetStreamCount(DWORD* count) override;
  HRESULT GetStream(DWORD index, IWMStreamConfig** config) override;
  HRESULT GetStreamByNumber(WORD number, IWMStreamConfig** config) override;
  WMF_REFCOUNTED

  // Adds a stream (the profile keeps its own reference). False when memory
  // runs out.
  bool Add(CWMStreamConfig* stream);
  size_t Count() const { return streams_.size(); }
  CWMStreamConfig& At(size_t index) const { return *streams_[index].Get(); }
  // Index of the stream with this number, or -1.
  int IndexOf(WORD number) const;
  // The ASF data packet size of the source, 0 when unknown.
  DWORD PacketSize() const { return packetSize_; }

 private:
  explicit CWMProfile(DWORD packetSize) : packetSize_(packetSize) {}
  ~CWMProfile() = default;
  std::vector<CComPtr<CWMStreamConfig>> streams_;
  DWORD packetSize_;
};

// The runtime's own profile behind `profile` with a reference added; null for
// a profile from elsewhere.
CWMProfile* ProfileFrom(IWMProfile* profile);

}  // namespace wmf
