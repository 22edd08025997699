// The reader over arbitrary bytes: opened at once, and opened over a stream
// that holds only the first part at first and grows afterwards. Profiles,
// media types and every sample are taken as a user of the reader would.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/wmf/tests/teststreams.h"
#include "platform/wmf/wmsdk.h"

namespace {

constexpr int kMaxCalls = 4000;
constexpr int kMaxFailures = 4;

void TakeProfile(IWMSyncReader* reader) {
  CComPtr<IWMProfile> profile;
  if (FAILED(reader->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(profile.Receive())))) return;
  DWORD count = 0;
  profile->GetStreamCount(&count);
  for (DWORD i = 0; i < count; ++i) {
    CComPtr<IWMStreamConfig> config;
    if (FAILED(profile->GetStream(i, config.Receive()))) continue;
    WORD number = 0;
    config->GetStreamNumber(&number);
    reader->SetReadStreamSamples(number, TRUE);
    CComPtr<IWMMediaProps> props;
    if (FAILED(config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(props.Receive())))) continue;
    DWORD size = 0;
    if (FAILED(props->GetMediaType(nullptr, &size)) || size < sizeof(WM_MEDIA_TYPE)) continue;
    std::vector<uint8_t> block(size);
    props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(block.data()), &size);
  }
}

// Reads samples, alternating between any stream and stream 2; a few end
// results in a row stop it.
void TakeSamples(IWMSyncReader* reader, int* calls) {
  int failures = 0;
  for (; *calls < kMaxCalls && failures < kMaxFailures; ++*calls) {
    CComPtr<INSSBuffer> sample;
    QWORD time = 0, duration = 0;
    DWORD flags = 0, output = 0;
    WORD stream = 0;
    const WORD wanted = (*calls % 7 == 3) ? 2 : 0;
    if (FAILED(reader->GetNextSample(wanted, sample.Receive(), &time, &duration, &flags, &output, &stream))) {
      ++failures;
      continue;
    }
    failures = 0;
    BYTE* data = nullptr;
    DWORD length = 0;
    sample->GetBufferAndLength(&data, &length);
    volatile uint8_t sink = 0;
    for (DWORD i = 0; i < length; i += 997) sink = sink + data[i];
    (void)sink;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    CComPtr<IWMSyncReader> reader;
    WMCreateSyncReader(nullptr, 0, reader.Receive());
    CComPtr<IStream> stream;
    stream.Attach(wmftest::CMemoryStream::Create(std::vector<uint8_t>(data, data + size)));
    if (SUCCEEDED(reader->OpenStream(stream.Get()))) {
      TakeProfile(reader.Get());
      int calls = 0;
      TakeSamples(reader.Get(), &calls);
    }
  }
  {
    CComPtr<IWMSyncReader> reader;
    WMCreateSyncReader(nullptr, 0, reader.Receive());
    wmftest::CGrowingStream* stream = wmftest::CGrowingStream::Create(false);
    const size_t first = size * 2 / 3;
    stream->Append(data, first);
    if (SUCCEEDED(reader->OpenStream(stream))) {
      int calls = 0;
      TakeSamples(reader.Get(), &calls);
      stream->Append(data + first, size - first);
      TakeSamples(reader.Get(), &calls);
      reader->Close();
    }
    stream->Release();
  }
  return 0;
}
