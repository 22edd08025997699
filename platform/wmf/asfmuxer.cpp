/*
 * Drives libavformat's "asf" muxer through a custom output context whose callback, WriteOut,
 * gathers the bytes in out_. Begin has to come first and hands over what the header write
 * produced. Write then muxes one sample at a time and TakePackets cuts out_ into packetSize_
 * pieces, a shorter rest waiting there for the next call. End flushes the trailer the same way and
 * frees everything, after which Begin may run again.
 */
#include "platform/wmf/asfmuxer.h"

#include <algorithm>
#include <cstring>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "platform/wmf/profile.h"
#include "platform/wmf/wmsdk.h"

namespace wmf {

namespace {

// Packet sizes the muxer takes; others fall back to the default.
constexpr uint32_t kMinPacketSize = 100;
constexpr uint32_t kMaxPacketSize = 65536;
constexpr uint32_t kDefaultPacketSize = 3200;
// The header is patched in place while it is written, so it has to stay in
// the output buffer until it is complete.
constexpr int kOutputBufferSize = 1 << 20;
// The first byte of every data packet the muxer writes (error correction
// present, two bytes of it); an object after the packets starts otherwise.
constexpr uint8_t kPacketLeadByte = 0x82;

}  // namespace

CAsfMuxer::~CAsfMuxer() { Free(); }

// Also cleans up a half-finished Begin, so each pointer may still be null. packetSize_ is left
// alone and PacketSize() keeps its answer after End.
void CAsfMuxer::Free() {
  if (format_ != nullptr) {
    avformat_free_context(format_);
    format_ = nullptr;
  }
  if (io_ != nullptr) {
    // avio_context_free does not free the buffer, and the library may have replaced the one Begin
    // allocated, so it is taken from the context.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  av_packet_free(&packet_);
  out_.clear();
  outFailed_ = false;
  last_.clear();
  latest_ = -1;
  shift_ = 0;
}

// Called from C code, which an exception must not cross: a failed allocation becomes an error code
// and is kept in outFailed_.
int CAsfMuxer::WriteOut(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<CAsfMuxer*>(opaque);
  if (size <= 0) return 0;
  try {
    self->out_.insert(self->out_.end(), buffer, buffer + size);
  } catch (const std::bad_alloc&) {
    self->outFailed_ = true;
    return AVERROR(ENOMEM);
  }
  return size;
}

HRESULT CAsfMuxer::Begin(const CWMProfile& profile, Bytes* header) {
  if (format_ != nullptr) return E_UNEXPECTED;
  if (profile.Count() == 0) return E_INVALIDARG;
  const uint32_t wanted = profile.PacketSize();
  packetSize_ = wanted >= kMinPacketSize && wanted <= kMaxPacketSize ? wanted : kDefaultPacketSize;

  if (avformat_alloc_output_context2(&format_, nullptr, "asf", nullptr) < 0 || format_ == nullptr) {
    format_ = nullptr;
    return E_OUTOFMEMORY;
  }
  auto* buffer = static_cast<unsigned char*>(av_malloc(kOutputBufferSize));
  if (buffer != nullptr)
    io_ = avio_alloc_context(buffer, kOutputBufferSize, 1, this, nullptr, &CAsfMuxer::WriteOut, nullptr);
  packet_ = av_packet_alloc();
  if (io_ == nullptr || packet_ == nullptr) {
    // Without a context nothing else owns the buffer; once one exists, Free releases it.
    if (io_ == nullptr) av_free(buffer);
    Free();
    return E_OUTOFMEMORY;
  }
  format_->pb = io_;
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  for (size_t i = 0; i < profile.Count(); ++i) {
    AVStream* st = avformat_new_stream(format_, nullptr);
    if (st == nullptr || avcodec_parameters_copy(st->codecpar, &profile.At(i).Params()) < 0) {
      Free();
      return E_OUTOFMEMORY;
    }
    // Write passes its milliseconds on unscaled.
    st->time_base = AVRational{1, 1000};
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "packet_size", std::to_string(packetSize_).c_str(), 0);
  const int ret = avformat_write_header(format_, &options);
  av_dict_free(&options);
  if (ret < 0) {
    Free();
    return NS_E_INVALID_DATA;
  }
  // Moves the header out of the I/O buffer, or it would come out in front of the first data
  // packet.
  avio_flush(io_);
  if (outFailed_ || out_.empty()) {
    Free();
    return E_OUTOFMEMORY;
  }
  try {
    last_.assign(format_->nb_streams, -1);
  } catch (const std::bad_alloc&) {
    Free();
    return E_OUTOFMEMORY;
  }
  header->swap(out_);
  // After the swap out_ holds the caller's old bytes, which must not be cut into packets.
  out_.clear();
  return S_OK;
}

HRESULT CAsfMuxer::Write(size_t index, int64_t timeMs, int64_t durationMs, bool cleanPoint, const uint8_t* data,
                         size_t size, std::vector<Bytes>* packets) {
  if (format_ == nullptr) return E_UNEXPECTED;
  if (index >= format_->nb_streams || index >= last_.size() || data == nullptr || size == 0 || size > 0x7FFFFFFFu)
    return E_INVALIDARG;
  int64_t shift = shift_;
  // With last 10000, latest 10040 and no shift, time 200 lies below 8500: the shift becomes 9841
  // and the sample goes to 10041. Time 9000 is no restart and is refused below.
  if (last_[index] >= 0 && timeMs + shift < last_[index] - kRestartBackMs) {
    // Started over: go on just after the latest time written.
    shift = latest_ + 1 - timeMs;
  }
  const int64_t at = timeMs + shift;
  if (last_[index] >= 0 && at <= last_[index]) return E_INVALIDARG;
  if (av_new_packet(packet_, static_cast<int>(size)) < 0) return E_OUTOFMEMORY;
  std::memcpy(packet_->data, data, size);
  packet_->stream_index = static_cast<int>(index);
  packet_->pts = at;
  packet_->dts = at;
  packet_->duration = durationMs;
  if (cleanPoint) packet_->flags |= AV_PKT_FLAG_KEY;
  const int ret = av_write_frame(format_, packet_);
  av_packet_unref(packet_);
  avio_flush(io_);
  // A refused sample leaves the clock state as it was, so a restart counts only once a sample is
  // written with it.
  if (ret >= 0) {
    shift_ = shift;
    last_[index] = at;
    latest_ = std::max(latest_, at);
  }
  TakePackets(packets, false);
  if (outFailed_) return E_OUTOFMEMORY;
  return ret < 0 ? E_INVALIDARG : S_OK;
}

HRESULT CAsfMuxer::End(std::vector<Bytes>* packets) {
  if (format_ == nullptr) return E_UNEXPECTED;
  const int ret = av_write_trailer(format_);
  avio_flush(io_);
  TakePackets(packets, true);
  Free();
  return ret < 0 ? E_FAIL : S_OK;
}

void CAsfMuxer::TakePackets(std::vector<Bytes>* packets, bool final) {
  size_t used = 0;
  while (out_.size() - used >= packetSize_) {
    // The size test in the loop keeps this read in bounds.
    if (final && out_[used] != kPacketLeadByte) break;
    try {
      packets->emplace_back(out_.begin() + static_cast<std::ptrdiff_t>(used),
                            out_.begin() + static_cast<std::ptrdiff_t>(used + packetSize_));
    } catch (const std::bad_alloc&) {
      outFailed_ = true;
      break;
    }
    used += packetSize_;
  }
  // With 7000 bytes and packets of 3200, two are handed on and 600 bytes stay.
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(used));
  if (final) out_.clear();
}

}  // namespace wmf
