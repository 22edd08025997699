/*
 * Opens a COM stream with libavformat's ASF demuxer and hands out its audio and video packets one
 * at a time, still compressed. OpenStream sets up the input, the demuxer and then a profile of the
 * streams on offer. GetNextSample has NextPacket fill packet_ and HandOut turn that into a buffer
 * with times and flags. A non-null format_ marks the reader as open, and between calls profile_ is
 * set exactly when format_ is. The public methods take lock_ before touching this state; the
 * private helpers leave that to their caller.
 */
#include "platform/wmf/syncreader.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/wmf/medialib.h"
#include "platform/wmf/nssbuffer.h"

namespace wmf {

namespace {

constexpr int kMaxAsfStreamNumber = 127;
// ASF times are milliseconds; the runtime's are 100 ns.
constexpr int64_t kUnitsPerMillisecond = 10000;
constexpr int64_t kMaxMilliseconds = INT64_MAX / kUnitsPerMillisecond;

// Clamps at both ends: zero and negative times become 0, as a QWORD has no sign, and times above
// kMaxMilliseconds are cut to it so that the product cannot overflow. 1500 ms gives 15000000
// units.
QWORD ToUnits(int64_t milliseconds) {
  if (milliseconds <= 0) return 0;
  if (milliseconds > kMaxMilliseconds) milliseconds = kMaxMilliseconds;
  return static_cast<QWORD>(milliseconds * kUnitsPerMillisecond);
}

}  // namespace

CWMSyncReader* CWMSyncReader::Create() {
  EnsureMediaLibrary();
  CWMSyncReader* reader = new (std::nothrow) CWMSyncReader();
  if (reader == nullptr) return nullptr;
  reader->packet_ = av_packet_alloc();
  if (reader->packet_ == nullptr) {
    reader->Release();
    return nullptr;
  }
  return reader;
}

CWMSyncReader::~CWMSyncReader() {
  CloseLocked();
  av_packet_free(&packet_);
}

HRESULT CWMSyncReader::QueryInterface(REFIID iid, void** object) {
  // The profile is a separate object, answered for only while a stream is open. Its AddRef happens
  // under lock_ so that a Close on another thread cannot drop it first.
  if (iid == IID_IWMProfile) {
    if (object == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> hold(lock_);
    *object = nullptr;
    if (!profile_) return E_NOINTERFACE;
    profile_->AddRef();
    *object = static_cast<IWMProfile*>(profile_.Get());
    return S_OK;
  }
  return QueryFromTable(iid, object, {{&IID_IWMSyncReader, this}});
}

HRESULT CWMSyncReader::OpenStream(IStream* stream) {
  if (stream == nullptr) return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(lock_);
  if (format_ != nullptr) return NS_E_INVALID_REQUEST;
  input_ = CStreamInput::Create(stream);
  if (!input_) return E_OUTOFMEMORY;
  format_ = avformat_alloc_context();
  if (format_ == nullptr) {
    input_.reset();
    return E_OUTOFMEMORY;
  }
  // The demuxer reads through input_ but does not own it, so input_ must outlive format_.
  format_->pb = input_->Context();
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The format is known: no probing, which would read ahead of the header.
  if (avformat_open_input(&format_, nullptr, av_find_input_format("asf"), nullptr) < 0) {
    format_ = nullptr;  // freed by the failed open
    input_.reset();
    return NS_E_INVALID_DATA;
  }
  if (!BuildProfile()) {
    CloseLocked();
    return NS_E_INVALID_DATA;
  }
  return S_OK;
}

// Builds the profile in a local and stores it only at the end; on false the caller clears
// profileIndex_ through CloseLocked. Demuxer streams of some other type, audio and video, in that
// order, give a profileIndex_ of {-1, 0, 1}.
bool CWMSyncReader::BuildProfile() {
  CComPtr<CWMProfile> profile;
  profile.Attach(CWMProfile::Create(format_->packet_size));
  if (!profile) return false;
  try {
    profileIndex_.assign(format_->nb_streams, -1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVStream* st = format_->streams[i];
    const AVCodecParameters* params = st->codecpar;
    if (params->codec_type != AVMEDIA_TYPE_AUDIO && params->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (st->id < 1 || st->id > kMaxAsfStreamNumber) continue;
    const WORD number = static_cast<WORD>(st->id);
    // A stream number is offered once: the first usable stream with it wins and a later one keeps
    // -1.
    if (profile->IndexOf(number) >= 0) continue;
    CComPtr<CWMStreamConfig> config;
    config.Attach(CWMStreamConfig::Create(number, *params));
    if (!config) continue;
    if (!profile->Add(config.Get())) return false;
    profileIndex_[i] = static_cast<int>(profile->Count() - 1);
  }
  if (profile->Count() == 0) return false;
  profile_ = profile;
  return true;
}

HRESULT CWMSyncReader::Close() {
  std::lock_guard<std::mutex> hold(lock_);
  if (format_ == nullptr) return NS_E_INVALID_REQUEST;
  CloseLocked();
  return S_OK;
}

// Expects lock_ to be held, except in the destructor. The demuxer goes before the input it reads
// from, and avformat_close_input also nulls format_, which makes the reader count as closed.
// packet_ is only emptied, so that the next open can use it again.
void CWMSyncReader::CloseLocked() {
  for (AVPacket* p : held_) av_packet_free(&p);
  held_.clear();
  if (packet_ != nullptr) av_packet_unref(packet_);
  if (format_ != nullptr) avformat_close_input(&format_);
  input_.reset();
  profile_.Reset();
  profileIndex_.clear();
  atEnd_ = false;
}

HRESULT CWMSyncReader::SetReadStreamSamples(WORD streamNumber, BOOL compressed) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!profile_) return NS_E_INVALID_REQUEST;
  if (profile_->IndexOf(streamNumber) < 0) return E_INVALIDARG;
  return compressed ? S_OK : E_NOTIMPL;
}

HRESULT CWMSyncReader::GetReadStreamSamples(WORD streamNumber, BOOL* compressed) {
  if (compressed == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> hold(lock_);
  if (!profile_) return NS_E_INVALID_REQUEST;
  if (profile_->IndexOf(streamNumber) < 0) return E_INVALIDARG;
  *compressed = TRUE;
  return S_OK;
}

HRESULT CWMSyncReader::GetNextSample(WORD streamNumber, INSSBuffer** sample, QWORD* sampleTime, QWORD* duration,
                                     DWORD* flags, DWORD* outputNumber, WORD* sampleStreamNumber) {
  if (sample == nullptr) return E_POINTER;
  *sample = nullptr;
  std::lock_guard<std::mutex> hold(lock_);
  if (format_ == nullptr) return NS_E_INVALID_REQUEST;
  if (streamNumber != 0 && profile_->IndexOf(streamNumber) < 0) return E_INVALIDARG;
  const HRESULT hr = NextPacket(streamNumber);
  if (FAILED(hr)) return hr;
  return HandOut(sample, sampleTime, duration, flags, outputNumber, sampleStreamNumber);
}

// Packets of other offered streams met on the way are queued in held_ in demuxer order. With
// packets of streams 1, 1, 2, a request for 2 holds two and returns the third; a later request for
// 0 gets the first held one. packet_ must be blank on entry.
HRESULT CWMSyncReader::NextPacket(WORD streamNumber) {
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    // Only packets with a profile index of 0 or more are put into held_, so -1 needs no check
    // here.
    const int index = profileIndex_[static_cast<size_t>((*it)->stream_index)];
    if (streamNumber == 0 || profile_->At(static_cast<size_t>(index)).Number() == streamNumber) {
      AVPacket* found = *it;
      held_.erase(it);
      av_packet_move_ref(packet_, found);
      av_packet_free(&found);
      return S_OK;
    }
  }
  if (atEnd_) {
    // Ask the stream again: it may have grown since.
    input_->ClearEnd();
    atEnd_ = false;
  }
  for (;;) {
    const int ret = av_read_frame(format_, packet_);
    if (ret < 0) {
      atEnd_ = true;
      // A packet cut off by the end of the data can fail with another error code, so eof_reached
      // counts as the end too.
      return ret == AVERROR_EOF || ret == AVERROR(EAGAIN) || format_->pb->eof_reached ? NS_E_NO_MORE_SAMPLES
                                                                                         : NS_E_INVALID_DATA;
    }
    const auto streamIndex = static_cast<size_t>(packet_->stream_index);
    // The demuxer may add streams after the open; those lie beyond the table BuildProfile made and
    // are skipped.
    const int index = streamIndex < profileIndex_.size() ? profileIndex_[streamIndex] : -1;
    if (index < 0 || packet_->size <= 0 || static_cast<size_t>(packet_->size) > kMaxSampleSize) {
      av_packet_unref(packet_);
      continue;
    }
    if (streamNumber == 0 || profile_->At(static_cast<size_t>(index)).Number() == streamNumber) return S_OK;
    AVPacket* keep = av_packet_alloc();
    if (keep == nullptr) {
      av_packet_unref(packet_);
      return E_OUTOFMEMORY;
    }
    av_packet_move_ref(keep, packet_);
    if (held_.size() >= kMaxHeldSamples) {
      av_packet_free(&held_.front());
      held_.pop_front();
    }
    held_.push_back(keep);
  }
}

// Empties packet_ on both ways out, since NextPacket needs it blank for its next move or read.
HRESULT CWMSyncReader::HandOut(INSSBuffer** sample, QWORD* sampleTime, QWORD* duration, DWORD* flags,
                               DWORD* outputNumber, WORD* sampleStreamNumber) {
  const int index = profileIndex_[static_cast<size_t>(packet_->stream_index)];
  CNSSBuffer* buffer = CNSSBuffer::Create(static_cast<size_t>(packet_->size), packet_->data);
  if (buffer == nullptr) {
    av_packet_unref(packet_);
    return E_OUTOFMEMORY;
  }
  const int64_t time = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
  if (sampleTime != nullptr) *sampleTime = time == AV_NOPTS_VALUE ? 0 : ToUnits(time);
  if (duration != nullptr) *duration = ToUnits(packet_->duration);
  if (flags != nullptr) {
    DWORD f = 0;
    if (packet_->flags & AV_PKT_FLAG_KEY) f |= WM_SF_CLEANPOINT;
    if (packet_->flags & AV_PKT_FLAG_CORRUPT) f |= WM_SF_DATALOSS;
    *flags = f;
  }
  // The output number is the position in the profile, not the ASF stream number: if the only
  // stream offered is number 2, this gives 0 and the next line gives 2.
  if (outputNumber != nullptr) *outputNumber = static_cast<DWORD>(index);
  if (sampleStreamNumber != nullptr) *sampleStreamNumber = profile_->At(static_cast<size_t>(index)).Number();
  av_packet_unref(packet_);
  *sample = buffer;
  return S_OK;
}

}  // namespace wmf
