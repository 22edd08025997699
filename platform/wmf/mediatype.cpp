/*
 * Translates the codec parameters of a stream into one contiguous block and hands out copies of
 * it. BuildMediaType lays down the record, the audio or video format structure and the codec data,
 * in that order and without gaps. CopyMediaType later copies the block into the caller's memory
 * and only there sets the pointer to the format part, because an address inside the vector would
 * be wrong for the copy.
 */
#include "platform/wmf/mediatype.h"

#include <cstring>

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace wmf {

namespace {

// The audio limit is the largest value that cbSize, a WORD, can hold.
constexpr size_t kMaxAudioCodecData = 0xFFFF;
constexpr size_t kMaxVideoCodecData = 1u << 20;

// Out-of-range values stick to the nearest end instead of wrapping: 0x100000000 becomes
// 0xFFFFFFFF, where a plain cast would give 0.
DWORD ClampToDword(int64_t value) {
  if (value < 0) return 0;
  if (value > 0xFFFFFFFFll) return 0xFFFFFFFFu;
  return static_cast<DWORD>(value);
}

}  // namespace

GUID MajorTypeOf(const AVCodecParameters& params) {
  if (params.codec_type == AVMEDIA_TYPE_AUDIO) return WMMEDIATYPE_Audio;
  if (params.codec_type == AVMEDIA_TYPE_VIDEO) return WMMEDIATYPE_Video;
  return GUID_NULL;
}

bool BuildMediaType(const AVCodecParameters& params, std::vector<BYTE>* block) {
  // Codec data counts only when both size and pointer are present, so the copy at the end never
  // reads from null.
  const size_t extra = params.extradata_size > 0 && params.extradata != nullptr
                           ? static_cast<size_t>(params.extradata_size) : 0;
  WM_MEDIA_TYPE type{};
  type.majortype = MajorTypeOf(params);
  type.subtype = WMMediaSubtype(params.codec_tag);
  if (params.codec_type == AVMEDIA_TYPE_AUDIO) {
    // Refused before the block is resized, so a failed call leaves the caller's vector as it was.
    if (extra > kMaxAudioCodecData) return false;
    WAVEFORMATEX wave{};
    wave.wFormatTag = static_cast<WORD>(params.codec_tag);
    wave.nChannels = static_cast<WORD>(params.ch_layout.nb_channels);
    wave.nSamplesPerSec = ClampToDword(params.sample_rate);
    // Bits to bytes: 128000 bits per second give 16000.
    wave.nAvgBytesPerSec = ClampToDword(params.bit_rate / 8);
    wave.nBlockAlign = static_cast<WORD>(params.block_align);
    wave.wBitsPerSample = static_cast<WORD>(params.bits_per_coded_sample);
    wave.cbSize = static_cast<WORD>(extra);
    type.bFixedSizeSamples = TRUE;
    type.bTemporalCompression = FALSE;
    type.lSampleSize = wave.nBlockAlign;
    type.formattype = WMFORMAT_WaveFormatEx;
    type.cbFormat = static_cast<ULONG>(sizeof(wave) + extra);
    block->resize(sizeof(type) + type.cbFormat);
    std::memcpy(block->data() + sizeof(type), &wave, sizeof(wave));
  } else if (params.codec_type == AVMEDIA_TYPE_VIDEO) {
    if (extra > kMaxVideoCodecData) return false;
    WMVIDEOINFOHEADER video{};
    video.rcSource = RECT{0, 0, params.width, params.height};
    video.rcTarget = video.rcSource;
    video.dwBitRate = ClampToDword(params.bit_rate);
    // biSize covers the codec data as well as the header, which is how a reader of the format
    // learns its length.
    video.bmiHeader.biSize = static_cast<DWORD>(sizeof(BITMAPINFOHEADER) + extra);
    video.bmiHeader.biWidth = params.width;
    video.bmiHeader.biHeight = params.height;
    video.bmiHeader.biPlanes = 1;
    // A stream that states no depth is given as 24 bits.
    video.bmiHeader.biBitCount = static_cast<WORD>(params.bits_per_coded_sample ? params.bits_per_coded_sample : 24);
    video.bmiHeader.biCompression = params.codec_tag;
    type.bFixedSizeSamples = FALSE;
    type.bTemporalCompression = TRUE;
    type.formattype = WMFORMAT_VideoInfo;
    type.cbFormat = static_cast<ULONG>(sizeof(video) + extra);
    block->resize(sizeof(type) + type.cbFormat);
    std::memcpy(block->data() + sizeof(type), &video, sizeof(video));
  } else {
    return false;
  }
  // The codec data fills the tail of the block, so its place is counted back from the end and one
  // line serves both audio and video.
  if (extra > 0) std::memcpy(block->data() + block->size() - extra, params.extradata, extra);
  // The record goes in last, once the branch above has settled cbFormat and the format type.
  std::memcpy(block->data(), &type, sizeof(type));
  return true;
}

HRESULT CopyMediaType(const std::vector<BYTE>& block, WM_MEDIA_TYPE* type, DWORD* size) {
  if (size == nullptr) return E_POINTER;
  const DWORD needed = static_cast<DWORD>(block.size());
  // A null type only asks for the size; a buffer that is too small gets the needed size along with
  // the error.
  if (type == nullptr) {
    *size = needed;
    return S_OK;
  }
  if (*size < needed) {
    *size = needed;
    return ASF_E_BUFFERTOOSMALL;
  }
  std::memcpy(type, block.data(), block.size());
  // The pointer leads into the caller's own copy, so it must be set again if those bytes are
  // moved.
  type->pbFormat = reinterpret_cast<BYTE*>(type) + sizeof(WM_MEDIA_TYPE);
  *size = needed;
  return S_OK;
}

}  // namespace wmf
