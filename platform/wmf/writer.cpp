/*
 * The writer takes compressed samples, has the muxer turn them into ASF packets and hands these to
 * its sinks. A profile must be set before BeginWriting, which sends the header; samples then yield
 * packets as they fill, and EndWriting flushes the rest. One lock guards the profile, the muxer
 * and the sink list. Sinks are called after it is released, on a copy of the list, so a sink may
 * call back into the writer.
 */
#include "platform/wmf/writer.h"

#include <algorithm>

#include "platform/wmf/medialib.h"
#include "platform/wmf/nssbuffer.h"

namespace wmf {

namespace {

// Callers give times in 100 ns units and the muxer takes milliseconds; 10000 units make one.
constexpr QWORD kUnitsPerMillisecond = 10000;
// ASF presentation times are 32-bit milliseconds.
constexpr QWORD kMaxMilliseconds = 0x7FFFFFFFu;

// Wraps the bytes in a new buffer object; null if it cannot be created, which the callers check.
CComPtr<INSSBuffer> MakeBuffer(const CAsfMuxer::Bytes& bytes) {
  CComPtr<INSSBuffer> buffer;
  buffer.Attach(CNSSBuffer::Create(bytes.size(), bytes.data()));
  return buffer;
}

}  // namespace

// The media library is set up before a writer exists. Returns null when memory runs out.
CWMWriter* CWMWriter::Create() {
  EnsureMediaLibrary();
  return new (std::nothrow) CWMWriter();
}

HRESULT CWMWriter::QueryInterface(REFIID iid, void** object) {
  return QueryFromTable(iid, object,
                        {{&IID_IWMWriter, static_cast<IWMWriter*>(this)},
                         {&IID_IWMWriterAdvanced, static_cast<IWMWriterAdvanced*>(this)}});
}

HRESULT CWMWriter::SetProfile(IWMProfile* profile) {
  if (profile == nullptr) return E_INVALIDARG;
  CComPtr<CWMProfile> own;
  own.Attach(ProfileFrom(profile));
  if (!own) return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(lock_);
  // The profile stays fixed while the muxer is open, because WriteStreamSample uses it to map
  // stream numbers to the muxer's indexes.
  if (muxer_.IsOpen()) return NS_E_INVALID_REQUEST;
  profile_ = own;
  return S_OK;
}

HRESULT CWMWriter::GetInputCount(DWORD* count) {
  if (count == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> hold(lock_);
  if (!profile_) return NS_E_INVALID_REQUEST;
  *count = static_cast<DWORD>(profile_->Count());
  return S_OK;
}

HRESULT CWMWriter::SetInputProps(DWORD inputNumber, IWMInputMediaProps* props) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!profile_) return NS_E_INVALID_REQUEST;
  if (inputNumber >= profile_->Count()) return E_INVALIDARG;
  // No properties: the input takes compressed samples as they are. Anything
  // else would need an encoder, which this runtime does not have.
  return props == nullptr ? S_OK : E_NOTIMPL;
}

HRESULT CWMWriter::BeginWriting() {
  std::vector<CComPtr<IWMWriterSink>> sinks;
  CComPtr<INSSBuffer> header;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!profile_ || muxer_.IsOpen()) return NS_E_INVALID_REQUEST;
    Bytes bytes;
    const HRESULT hr = muxer_.Begin(*profile_, &bytes);
    if (FAILED(hr)) return hr;
    header = MakeBuffer(bytes);
    if (!header) {
      // Closes the muxer again, so that the failed start leaves the writer ready for another
      // BeginWriting. No sink has seen a header yet, so the packets are dropped.
      std::vector<Bytes> dropped;
      muxer_.End(&dropped);
      return E_OUTOFMEMORY;
    }
    // The copied pointers hold references, so a sink removed meanwhile stays alive until its call
    // returns.
    sinks = sinks_;
  }
  for (const auto& sink : sinks) sink->OnHeader(header.Get());
  return S_OK;
}

HRESULT CWMWriter::EndWriting() {
  std::vector<CComPtr<IWMWriterSink>> sinks;
  std::vector<Bytes> packets;
  HRESULT hr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!muxer_.IsOpen()) return NS_E_INVALID_REQUEST;
    hr = muxer_.End(&packets);
    sinks = sinks_;
  }
  // The last packets go out before OnEndWriting, and both happen even if the muxer reports an
  // error, so that sinks still learn of the end.
  Deliver(sinks, packets);
  for (const auto& sink : sinks) sink->OnEndWriting();
  return hr;
}

HRESULT CWMWriter::GetSinkCount(DWORD* count) {
  if (count == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> hold(lock_);
  *count = static_cast<DWORD>(sinks_.size());
  return S_OK;
}

HRESULT CWMWriter::AddSink(IWMWriterSink* sink) {
  if (sink == nullptr) return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(lock_);
  // A sink joining now would have missed the header, which is sent once, in BeginWriting.
  if (muxer_.IsOpen()) return NS_E_INVALID_REQUEST;
  for (const auto& s : sinks_)
    if (s.Get() == sink) return E_INVALIDARG;
  if (sinks_.size() >= kMaxSinks) return E_INVALIDARG;
  sinks_.emplace_back(sink);
  return S_OK;
}

HRESULT CWMWriter::RemoveSink(IWMWriterSink* sink) {
  // Declared before the lock guard and so destroyed after it: if this is the last reference, the
  // sink's destructor runs with the lock free.
  CComPtr<IWMWriterSink> removed;
  std::lock_guard<std::mutex> hold(lock_);
  // Null removes every sink.
  if (sink == nullptr) {
    sinks_.clear();
    return S_OK;
  }
  auto it = std::find_if(sinks_.begin(), sinks_.end(), [sink](const auto& s) { return s.Get() == sink; });
  if (it == sinks_.end()) return E_INVALIDARG;
  removed = *it;  // released after the lock
  sinks_.erase(it);
  return S_OK;
}

HRESULT CWMWriter::WriteStreamSample(WORD streamNumber, QWORD sampleTime, DWORD /*sendTime*/, QWORD duration,
                                     DWORD flags, INSSBuffer* sample) {
  const BYTE* data = nullptr;
  DWORD length = 0;
  // Arguments are checked before the state, so a bad buffer gives E_INVALIDARG even when writing
  // has not begun.
  if (!BufferBytes(sample, &data, &length) || length == 0 || length > kMaxSampleSize) return E_INVALIDARG;
  const QWORD timeMs = sampleTime / kUnitsPerMillisecond;
  const QWORD durationMs = duration / kUnitsPerMillisecond;
  // The limit applies after the division: 0x7FFFFFFF ms still passes, 0x80000000 ms does not.
  if (timeMs > kMaxMilliseconds) return E_INVALIDARG;
  std::vector<CComPtr<IWMWriterSink>> sinks;
  std::vector<Bytes> packets;
  HRESULT hr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!muxer_.IsOpen()) return NS_E_INVALID_REQUEST;
    const int index = profile_->IndexOf(streamNumber);
    if (index < 0) return E_INVALIDARG;
    // An overlong duration is clamped where an overlong time is refused. Of the flags only the
    // clean point reaches the muxer.
    hr = muxer_.Write(static_cast<size_t>(index), static_cast<int64_t>(timeMs),
                      static_cast<int64_t>(std::min(durationMs, kMaxMilliseconds)), (flags & WM_SF_CLEANPOINT) != 0,
                      data, length, &packets);
    // Many samples may fit in one packet, so the sink list is copied only when there is something
    // to deliver.
    if (!packets.empty()) sinks = sinks_;
  }
  // Packets that Write handed back are delivered even when it failed for this sample.
  Deliver(sinks, packets);
  return hr;
}

HRESULT CWMWriter::IsRealTime(BOOL* realTime) {
  if (realTime == nullptr) return E_POINTER;
  *realTime = FALSE;
  return S_OK;
}

// Keeps the packets in order, and each one reaches every sink before the next is sent. The sinks
// share one buffer per packet. Call it without the lock held.
void CWMWriter::Deliver(const std::vector<CComPtr<IWMWriterSink>>& sinks, std::vector<Bytes>& packets) {
  for (const Bytes& packet : packets) {
    CComPtr<INSSBuffer> unit = MakeBuffer(packet);
    if (!unit) continue;
    for (const auto& sink : sinks) sink->OnDataUnit(unit.Get());
  }
}

}  // namespace wmf
