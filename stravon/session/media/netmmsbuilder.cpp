#include "stravon/session/media/netmmsbuilder.h"

#include "platform/com/comptr.h"
#include "platform/com/objbase.h"
#include "platform/win32/sync.h"
#include "platform/win32/tick.h"
#include "platform/wmf/wmsdk.h"
#include "stravon/core/kernparameterblock.h"

namespace {

std::atomic<int> g_runningThreads{0};

// Reader over the provider's stream, asking for compressed samples of every
// stream; writer with the reader's profile, the network sink as its sink.
// Stops at the first step that fails and returns its failure; what was
// obtained is kept for the closing steps.
template <typename P>
HRESULT SetUp(IWmvStreamProvider* provider, IWMWriterNetworkSink* sink, P* p) {
  HRESULT hr = WMCreateSyncReader(nullptr, 0, p->reader.Receive());
  if (FAILED(hr)) return hr;
  CComPtr<IStream> stream;
  hr = provider->GetStream(stream.Receive());
  if (FAILED(hr)) return hr;
  if (!stream) return E_UNEXPECTED;
  if (FAILED(hr = p->reader->OpenStream(stream.Get()))) return hr;
  CComPtr<IWMProfile> profile;
  if (FAILED(hr = p->reader->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(profile.Receive()))))
    return hr;
  DWORD streams = 0;
  if (FAILED(hr = profile->GetStreamCount(&streams))) return hr;
  for (DWORD i = 0; i < streams; ++i) {
    CComPtr<IWMStreamConfig> config;
    WORD number = 0;
    if (FAILED(hr = profile->GetStream(i, config.Receive())) || FAILED(hr = config->GetStreamNumber(&number)))
      return hr;
    if (FAILED(hr = p->reader->SetReadStreamSamples(number, TRUE))) return hr;
  }
  if (FAILED(hr = WMCreateWriter(nullptr, p->writer.Receive()))) return hr;
  if (FAILED(hr = p->writer->QueryInterface(IID_IWMWriterAdvanced,
                                            reinterpret_cast<void**>(p->writerAdvanced.Receive()))))
    return hr;
  if (FAILED(hr = p->writer->SetProfile(profile.Get()))) return hr;
  DWORD inputs = 0;
  if (FAILED(hr = p->writer->GetInputCount(&inputs))) return hr;
  for (DWORD i = 0; i < inputs; ++i) {
    if (FAILED(hr = p->writer->SetInputProps(i, nullptr))) return hr;
  }
  if (FAILED(hr = p->writerAdvanced->AddSink(sink))) return hr;
  p->sinkAdded = true;
  if (FAILED(hr = p->writer->BeginWriting())) return hr;
  p->writing = true;
  return S_OK;
}

// The closing steps for what a run obtained; the network sink stays open.
template <typename P>
void TakeDown(IWMWriterNetworkSink* sink, P* p) {
  if (p->sinkAdded && p->writerAdvanced) p->writerAdvanced->RemoveSink(sink);
  if (p->writing) p->writer->EndWriting();
  if (p->reader) p->reader->Close();
  *p = P();
}

}  // namespace

struct NetMMSBuilder::Pipeline {
  CComPtr<IWMSyncReader> reader;
  CComPtr<IWMWriter> writer;
  CComPtr<IWMWriterAdvanced> writerAdvanced;
  bool sinkAdded = false;
  bool writing = false;
};

int NetMMSBuilder::RunningThreads() { return g_runningThreads.load(); }

HRESULT NetMMSBuilder::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IQKUnknown>(this, iid, out);
}

bool NetMMSBuilder::Start(uint32_t port) {
  if (m_runner.IsRunning()) return false;
  m_port.store(port);
  m_stop.store(false);
  AddRef();  // the thread's own reference
  CQKPtr<NetMMSBuilder> self = CQKPtr<NetMMSBuilder>::Adopt(this);
  g_runningThreads.fetch_add(1);
  try {
    if (m_runner.Start(0, [self]() mutable {
          self->ThreadBody();
          self = nullptr;
          g_runningThreads.fetch_sub(1);
        }) == S_OK) {
      return true;
    }
  } catch (...) {
  }
  g_runningThreads.fetch_sub(1);
  return false;
}

void NetMMSBuilder::Stop() { m_stop.store(true); }

void NetMMSBuilder::SetProvider(IWmvStreamProvider* provider) {
  CQKPtr<IWmvStreamProvider> next;
  if (provider != nullptr) {
    provider->AddRef();
    next = CQKPtr<IWmvStreamProvider>::Adopt(provider);
  }
  {
    std::lock_guard<std::mutex> guard(m_providerLock);
    std::swap(m_provider, next);
  }
  // The old one is released here, outside the lock.
}

CQKPtr<IWmvStreamProvider> NetMMSBuilder::Provider() {
  std::lock_guard<std::mutex> guard(m_providerLock);
  return m_provider;
}

bool NetMMSBuilder::IsPlayed() const {
  const int32_t count = g_kernParameters.adv_params.LocalPlayerServer_PackageCount_Played;
  if (m_written.load() < static_cast<uint64_t>(count < 0 ? 0 : count)) return false;
  const uint32_t delay = static_cast<uint32_t>(static_cast<int32_t>(g_kernParameters.adv_params.LocalPlayerServer_Delay_Played));
  const uint32_t first = m_firstWriteTick.load();
  if (delay == 0xFFFFFFFFu || first == 0xFFFFFFFFu) return true;
  return IsTimeElapsed(first, delay);
}

bool NetMMSBuilder::NoteSetUpFailure(HRESULT hr, uint32_t* failedTick) {
  const uint32_t failures = m_setUpFailures.fetch_add(1) + 1;
  if (failures >= kSetUpAttempts) {
    // Given up: reported through SetUpResult; the thread copies nothing
    // and waits for its stop flag.
    m_setUpResult.store(hr);
    return false;
  }
  *failedTick = GetTickCount();
  if (*failedTick == 0xFFFFFFFFu) *failedTick = 0xFFFFFFFEu;  // 0xFFFFFFFF means "none"
  return true;
}

bool NetMMSBuilder::PausedAfterFailure(uint32_t failedTick) const {
  if (failedTick == 0xFFFFFFFFu || IsTimeElapsed(failedTick, kSetUpPauseMs)) return false;
  Sleep(kWaitReadyMs);
  return true;
}

bool NetMMSBuilder::OpenSink(CComPtr<IWMWriterNetworkSink>* sink) {
  uint32_t failedTick = 0xFFFFFFFFu;
  while (!Stopping()) {
    if (PausedAfterFailure(failedTick)) continue;
    CComPtr<IWMWriterNetworkSink> made;
    HRESULT hr = WMCreateWriterNetworkSink(made.Receive());
    if (SUCCEEDED(hr) && !made) hr = E_UNEXPECTED;
    DWORD port = m_port.load();
    if (SUCCEEDED(hr)) hr = made->Open(&port);
    if (SUCCEEDED(hr)) {
      m_port.store(port);
      DWORD length = static_cast<DWORD>(kHostUrlChars);
      made->GetHostURL(m_hostUrl, &length);
      m_hostUrl[kHostUrlChars] = L'\0';
      m_hostUrlSet.store(true);
      *sink = made;
      return true;
    }
    // A sink that cannot listen (the player's fixed port taken) fails the
    // set-up like a stream that cannot be opened: tried again after the
    // pause, then reported.
    if (!NoteSetUpFailure(hr, &failedTick)) return false;
  }
  return false;
}

bool NetMMSBuilder::WaitAndSetUp(IWMWriterNetworkSink* sink, Pipeline* p) {
  uint32_t failedTick = 0xFFFFFFFFu;
  while (!Stopping()) {
    if (PausedAfterFailure(failedTick)) continue;
    CQKPtr<IWmvStreamProvider> provider = Provider();
    bool ready = false;
    if (!provider || provider->IsStreamReady(&ready) != S_OK || !ready) {
      Sleep(kWaitReadyMs);
      continue;
    }
    if (failedTick != 0xFFFFFFFFu) {
      // The failed reader read into the stream: the next one starts at its
      // beginning again.
      CComPtr<IStream> stream;
      if (SUCCEEDED(provider->GetStream(stream.Receive())) && stream) {
        LARGE_INTEGER zero{};
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
      }
    }
    const HRESULT hr = SetUp(provider.Get(), sink, p);
    if (SUCCEEDED(hr)) return true;
    TakeDown(sink, p);
    if (!NoteSetUpFailure(hr, &failedTick)) return false;
  }
  return false;
}

bool NetMMSBuilder::GetHostUrl(std::wstring* out) const {
  if (out == nullptr || !m_hostUrlSet.load()) return false;
  *out = m_hostUrl;
  return !out->empty();
}

void NetMMSBuilder::ThreadBody() {
  const HRESULT coinit = CoInitialize(nullptr);
  CComPtr<IWMWriterNetworkSink> sink;
  Pipeline p;
  const bool copying = OpenSink(&sink) && WaitAndSetUp(sink.Get(), &p);
  // Copying; a set-up that was given up copies nothing and waits for the
  // stop flag.
  while (!Stopping()) {
    CQKPtr<IWmvStreamProvider> provider = copying ? Provider() : CQKPtr<IWmvStreamProvider>();
    bool ready = false;
    if (!provider || provider->IsStreamReady(&ready) != S_OK || !ready) {
      Sleep(kWaitDataMs);
      continue;
    }
    Sleep(0);
    CComPtr<INSSBuffer> sample;
    QWORD time = 0, duration = 0;
    DWORD flags = 0, output = 0;
    WORD number = 0;
    if (FAILED(p.reader->GetNextSample(0, sample.Receive(), &time, &duration, &flags, &output, &number)) ||
        !sample) {
      // Nothing readable although the stream says ready (a stream that
      // holds no more valid data): try again after the poll, not at once.
      Sleep(kWaitDataMs);
      continue;
    }
    if (m_firstSampleTime == 0) m_firstSampleTime = time;
    const QWORD relative = time >= m_firstSampleTime ? time - m_firstSampleTime : 0;
    p.writerAdvanced->WriteStreamSample(number, relative, 0, 0, flags, sample.Get());
    if (m_firstWriteTick.load() == 0xFFFFFFFFu) {
      uint32_t now = GetTickCount();
      if (now == 0xFFFFFFFFu) now = 0xFFFFFFFEu;  // 0xFFFFFFFF means "none yet"
      m_firstWriteTick.store(now);
    }
    m_written.fetch_add(1);
  }
  // Closing.
  if (p.sinkAdded && p.writerAdvanced) p.writerAdvanced->RemoveSink(sink.Get());
  p.sinkAdded = false;
  if (sink) sink->Close();
  TakeDown(sink.Get(), &p);
  sink = CComPtr<IWMWriterNetworkSink>();
  SetProvider(nullptr);
  m_firstSampleTime = 0;
  m_firstWriteTick.store(0xFFFFFFFFu);
  m_written.store(0);
  m_setUpFailures.store(0);
  m_setUpResult.store(S_OK);
  if (SUCCEEDED(coinit)) CoUninitialize();
}
