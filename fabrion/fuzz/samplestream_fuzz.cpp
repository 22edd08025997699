// Drives a sample stream over a real sample manager with peer-shaped input:
// package ids (near and far), header ids, time stamps, headers that come
// late or never, clock steps and ticks. A checking sink asserts that
// delivered ids strictly increase, that each header change comes right
// before a sample of that header and every sample carries the header last
// announced, and that the missed count is the sum of the gaps (exactly, when
// every header is held from the start and nothing can be skipped).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fabrion/samplestream.h"
#include "platform/win32/tick.h"
#include "shared/buffer.h"
#include "shared/pooled.h"
#include "tessory/mediaheader.h"
#include "tessory/mediapackage.h"
#include "tessory/samplemanager.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kHeaders = 8;
constexpr int kMaxOps = 4096;

class CReader {
 public:
  CReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool Empty() const { return m_pos >= m_size; }
  uint8_t U8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  uint16_t U16() {
    const uint16_t low = U8();
    return static_cast<uint16_t>(low | (U8() << 8));
  }
  uint32_t U32() {
    const uint32_t low = U16();
    return low | (static_cast<uint32_t>(U16()) << 16);
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Data objects carry {package id, header id} (packages) or {header id}.
CQKPtr<IQKUnknown> Data(uint32_t a, uint32_t b) {
  const uint32_t words[2] = {a, b};
  CQKPtr<IBuffer> buf;
  MakeBuffer(words, sizeof words, buf.Put());
  return CQKPtr<IQKUnknown>(buf.Get());
}

uint32_t Word(IQKUnknown* data, int index) {
  CQKPtr<IBuffer> buf;
  Check(data != nullptr && data->QueryInterface(IBuffer::Iid(), buf.PutVoid()) == S_OK);
  Check(buf->GetSize() == 8);
  uint32_t w = 0;
  std::memcpy(&w, buf->GetData() + 4 * index, 4);
  return w;
}

class CCheckingSink : public ISampleSink {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ISampleSink>(this, iid, out);
  }
  HRESULT OnStart(uint32_t, uint32_t, uint32_t) override { return S_OK; }
  HRESULT OnHeader(const ChannelRecord* rec, IQKUnknown* data) override {
    Check(rec != nullptr && !opened && !changePending);
    opened = true;
    header = Word(data, 0);
    return S_OK;
  }
  HRESULT OnHeaderChange(const ChannelRecord* rec, IQKUnknown* data) override {
    Check(rec != nullptr && opened && !changePending);
    changePending = true;
    header = Word(data, 0);
    return S_OK;
  }
  HRESULT OnSample(uint32_t id, uint32_t, IQKUnknown* data) override {
    Check(opened);
    Check(Word(data, 0) == id);
    Check(Word(data, 1) == header);
    Check(!any || id > last);
    gaps += id - expected;
    any = true;
    last = id;
    expected = id + 1;
    changePending = false;
    ++samples;
    return S_OK;
  }
  HRESULT OnStop(int32_t code) override {
    Check(code == 0);
    return S_OK;
  }
  HRESULT OnStopAt(uint32_t next) override {
    stopAt = next;
    return S_OK;
  }

  bool opened = false, changePending = false, any = false;
  uint32_t header = kNone, last = 0, expected = 0, stopAt = 0;
  uint64_t gaps = 0, samples = 0;
};

class CIdleThreadBody : public IThreadBody {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IThreadBody>(this, iid, out);
  }
  HRESULT SetPeriod(uint32_t) override { return S_OK; }
  HRESULT AddTimePiece(ITimePiece*, int32_t) override { return S_OK; }
  HRESULT RemoveTimePiece(ITimePiece*) override { return S_OK; }
  HRESULT Lock() override { return S_OK; }
  HRESULT Unlock() override { return S_OK; }
  HRESULT Clear() override { return S_OK; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CReader in(data, size);
  platform::testclock::Freeze();
  platform::testclock::SetTick(in.U32());

  // Set-up: flags, window, start id, start block.
  const uint8_t flags = in.U8();
  const bool allHeaders = (flags & 4) != 0;
  const uint32_t window = (flags & 8) ? kNone : 1 + in.U16() % 4096;
  const uint32_t block = 1 + in.U8() % 64;
  const uint32_t startId = in.U32();
  const uint32_t firstDelta = in.U8();
  const uint8_t baseMode = in.U8();
  const uint32_t base = baseMode % 3 == 0 ? kNone : baseMode % 3 == 1 ? 0 : in.U16();
  const uint32_t delay = in.U16();
  const uint32_t limit = in.U16();

  CQKPtr<ISampleManager> source;
  CreateSampleManager(source.Put());
  source->SetExpiry(kNone, 1000 + in.U16());
  source->SetWindow(window, block);
  source->Restart(startId, 0);
  uint32_t windowSize = 0, blockSize = 0;
  source->GetWindow(&windowSize, &blockSize);
  if (allHeaders) {
    for (uint32_t h = 0; h < kHeaders; ++h) {
      CQKPtr<IMediaHeader> hdr;
      CreateMediaHeader(h, Data(h, 0).Get(), hdr.Put());
      source->AddHeader(hdr.Get());
    }
  }

  CQKPtr<IThreadBody> body = CreatePooled<CIdleThreadBody>();
  CQKPtr<ISampleStream> stream;
  CreateSampleStream(body.Get(), stream.Put());
  CQKPtr<CCheckingSink> sink = CreatePooled<CCheckingSink>();
  stream->SetSuperSupplyFlag(flags & 1);
  stream->SetCarryPackageFlag((flags >> 1) & 1);
  stream->SetSampleSink(sink.Get());
  stream->SetSampleManager(source.Get());
  const uint32_t first = startId + firstDelta;
  sink->expected = first;
  const StreamStartBlock start{0, first, base, delay, limit};
  if (stream->Start(&start) != S_OK) {
    Check(windowSize == 0 || blockSize == 0);
    platform::testclock::Thaw();
    return 0;
  }
  CQKPtr<ITimePiece> piece = stream.Query<ITimePiece>();

  for (int op = 0; op < kMaxOps && !in.Empty(); ++op) {
    switch (in.U8() % 6) {
      case 0:
      case 1: {  // a package near the start id
        const uint32_t id = startId + in.U16();
        const uint32_t header = in.U8() % kHeaders;
        CQKPtr<IMediaPackage> p;
        CreateMediaPackage(id, header, in.U16(), kNone, Data(id, header).Get(), p.Put());
        source->AddPackage(p.Get());
        break;
      }
      case 2: {  // a package anywhere
        const uint32_t id = in.U32();
        const uint32_t header = in.U8() % kHeaders;
        CQKPtr<IMediaPackage> p;
        CreateMediaPackage(id, header, in.U32(), kNone, Data(id, header).Get(), p.Put());
        source->AddPackage(p.Get());
        break;
      }
      case 3: {  // a header, unless all were there from the start
        const uint32_t h = in.U8() % kHeaders;
        if (allHeaders) break;
        CQKPtr<IMediaHeader> hdr;
        CreateMediaHeader(h, Data(h, 0).Get(), hdr.Put());
        source->AddHeader(hdr.Get());
        break;
      }
      case 4:
        platform::testclock::Advance(in.U16());
        break;
      default: {
        uint32_t hint = 0;
        Check(piece->OnTimePiece(&hint) == S_OK);
        break;
      }
    }
  }
  uint32_t hint = 0;
  piece->OnTimePiece(&hint);

  uint32_t missed = 0;
  stream->GetMissPackageCount(&missed);
  Check(missed <= sink->gaps);
  stream->Stop();
  if (allHeaders) {
    // Nothing was skipped: the gaps are exactly what was missed, and the
    // stream stands right after the last sample.
    Check(missed == sink->gaps);
    Check(sink->stopAt == (sink->any ? sink->last + 1 : first));
  }
  platform::testclock::Thaw();
  return 0;
}
