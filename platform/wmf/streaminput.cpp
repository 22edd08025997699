#include "platform/wmf/streaminput.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace wmf {

namespace {
// Small reads: a stream that waits until a read is filled then hands on what
// it has without waiting for much more.
constexpr int kReadBufferSize = 4096;
}  // namespace

std::unique_ptr<CStreamInput> CStreamInput::Create(IStream* stream) {
  std::unique_ptr<CStreamInput> input(new (std::nothrow) CStreamInput());
  if (!input) return nullptr;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBufferSize));
  if (buffer == nullptr) return nullptr;
  input->context_ = avio_alloc_context(buffer, kReadBufferSize, 0, input.get(), &CStreamInput::ReadPacket,
                                       nullptr, nullptr);
  if (input->context_ == nullptr) {
    av_free(buffer);
    return nullptr;
  }
  input->stream_ = stream;
  CStreamInput* self = input.get();
  input->gate_.reset(new (std::nothrow)
                         CPacketGate([self](uint8_t* buffer, int size) { return self->ReadStream(buffer, size); }));
  if (!input->gate_) return nullptr;
  return input;
}

CStreamInput::~CStreamInput() {
  if (context_ != nullptr) {
    av_freep(&context_->buffer);
    avio_context_free(&context_);
  }
}

void CStreamInput::ClearEnd() {
  if (context_ != nullptr) {
    context_->eof_reached = 0;
    context_->error = 0;
  }
}

int CStreamInput::ReadPacket(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<CStreamInput*>(opaque);
  if (size <= 0) return AVERROR_EOF;
  const int got = self->gate_->Read(buffer, size);
  // Nothing more for now: the gate holds back a partial packet, so the
  // demuxer stops cleanly at a packet boundary and can go on from there once
  // the stream has grown.
  return got == 0 ? AVERROR(EAGAIN) : got;
}

int CStreamInput::ReadStream(uint8_t* buffer, int size) {
  ULONG got = 0;
  const HRESULT hr = stream_->Read(buffer, static_cast<ULONG>(size), &got);
  if (FAILED(hr)) return AVERROR_EOF;
  if (got == 0) return 0;
  // A stream that claims more than it was asked for is not believed.
  if (got > static_cast<ULONG>(size)) return AVERROR(EIO);
  return static_cast<int>(got);
}

}  // namespace wmf
