/*
 * Presents the codec parameters of each stream through the Windows Media profile interfaces. A
 * stream configuration takes its own copy of the parameters and builds its media type once, at
 * creation; its getters then answer from that stored state. The profile holds referenced
 * configurations in the order they were added, and lookup by stream number is turned into lookup
 * by index. ProfileFrom goes the other way, from a public interface pointer back to the concrete
 * class.
 */
#include "platform/wmf/profile.h"

extern "C" {
#include <libavcodec/codec_par.h>
}

#include "platform/wmf/mediatype.h"

namespace wmf {

namespace {
// Answered only by this runtime's profiles: 3E1C6F52-8D0A-4B7E-9C41-6A2F0D5B8E17.
constexpr IID kIidRuntimeProfile = {0x3E1C6F52, 0x8D0A, 0x4B7E, {0x9C, 0x41, 0x6A, 0x2F, 0x0D, 0x5B, 0x8E, 0x17}};
}  // namespace

CWMStreamConfig* CWMStreamConfig::Create(WORD number, const AVCodecParameters& params) {
  CWMStreamConfig* config = new (std::nothrow) CWMStreamConfig();
  if (config == nullptr) return nullptr;
  config->number_ = number;
  config->params_ = avcodec_parameters_alloc();
  // Each step runs only if the one before it succeeded, so the media type is never built for a
  // configuration without parameters.
  bool ok = config->params_ != nullptr && avcodec_parameters_copy(config->params_, &params) >= 0;
  try {
    ok = ok && BuildMediaType(params, &config->mediaType_);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) {
    // Releasing the half-built object runs the destructor, which copes with params_ still being
    // null.
    config->Release();
    return nullptr;
  }
  return config;
}

CWMStreamConfig::~CWMStreamConfig() { avcodec_parameters_free(&params_); }

HRESULT CWMStreamConfig::QueryInterface(REFIID iid, void** object) {
  // The class has two interface bases, so each IID needs the pointer to its own base; the casts
  // pick it.
  return QueryFromTable(iid, object,
                        {{&IID_IWMStreamConfig, static_cast<IWMStreamConfig*>(this)},
                         {&IID_IWMMediaProps, static_cast<IWMMediaProps*>(this)}});
}

HRESULT CWMStreamConfig::GetStreamType(GUID* type) {
  if (type == nullptr) return E_POINTER;
  *type = MajorTypeOf(*params_);
  return S_OK;
}

HRESULT CWMStreamConfig::GetStreamNumber(WORD* number) {
  if (number == nullptr) return E_POINTER;
  *number = number_;
  return S_OK;
}

HRESULT CWMStreamConfig::GetBitrate(DWORD* bitsPerSecond) {
  if (bitsPerSecond == nullptr) return E_POINTER;
  // The 64-bit rate is clamped to the DWORD range instead of wrapping: -1 gives 0, and 5000000000
  // gives 4294967295.
  const int64_t rate = params_->bit_rate;
  *bitsPerSecond = rate < 0 ? 0 : rate > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<DWORD>(rate);
  return S_OK;
}

HRESULT CWMStreamConfig::GetType(GUID* type) { return GetStreamType(type); }

HRESULT CWMStreamConfig::GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) {
  return CopyMediaType(mediaType_, type, size);
}

// The configuration describes the stream as it was read; it is not changed.
HRESULT CWMStreamConfig::SetMediaType(WM_MEDIA_TYPE* /*type*/) { return E_NOTIMPL; }

CWMProfile* CWMProfile::Create(DWORD packetSize) { return new (std::nothrow) CWMProfile(packetSize); }

HRESULT CWMProfile::QueryInterface(REFIID iid, void** object) {
  return QueryFromTable(iid, object, {{&IID_IWMProfile, this}, {&kIidRuntimeProfile, this}});
}

HRESULT CWMProfile::GetStreamCount(DWORD* count) {
  if (count == nullptr) return E_POINTER;
  *count = static_cast<DWORD>(streams_.size());
  return S_OK;
}

HRESULT CWMProfile::GetStream(DWORD index, IWMStreamConfig** config) {
  if (config == nullptr) return E_POINTER;
  *config = nullptr;
  // *config is already null here, so a caller that ignores the error holds no stale pointer.
  if (index >= streams_.size()) return E_INVALIDARG;
  *config = streams_[index].Get();
  (*config)->AddRef();
  return S_OK;
}

HRESULT CWMProfile::GetStreamByNumber(WORD number, IWMStreamConfig** config) {
  if (config == nullptr) return E_POINTER;
  *config = nullptr;
  const int index = IndexOf(number);
  if (index < 0) return E_INVALIDARG;
  return GetStream(static_cast<DWORD>(index), config);
}

bool CWMProfile::Add(CWMStreamConfig* stream) {
  try {
    // If growing the vector throws, the streams already held stay as they were.
    streams_.emplace_back(stream);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

int CWMProfile::IndexOf(WORD number) const {
  // Should two streams share a number, the one added first is found.
  for (size_t i = 0; i < streams_.size(); ++i)
    if (streams_[i]->Number() == number) return static_cast<int>(i);
  return -1;
}

CWMProfile* ProfileFrom(IWMProfile* profile) {
  if (profile == nullptr) return nullptr;
  void* found = nullptr;
  // On success the reference taken here passes to the caller, who must release it.
  if (FAILED(profile->QueryInterface(kIidRuntimeProfile, &found))) return nullptr;
  return static_cast<CWMProfile*>(static_cast<IWMProfile*>(found));
}

}  // namespace wmf
