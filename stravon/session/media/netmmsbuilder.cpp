#include "stravon/session/media/netmmsbuilder.h"

#include "platform/com/comptr.h"
#include "platform/com/objbase.h"
#include "platform/win32/sync.h"
#include "platform/win32/tick.h"
#include "platform/wmf/wmsdk.h"
#include "stravon/core/kernparameterblock.h"

namespace {

std::atomic<int> g_runningThreads{0};

// The runtime objects of one copying run.
struct Pipeline {
  CComPtr<IWMSyncReader> reader;
  CComPtr<IWMWriter> writer;
  CComPtr<IWMWriterAdvanced> writerAdvanced;
  bool sinkAdded = false;
  bool writing = false;
};

// Reader over the provider's stream, asking for compressed samples of every
// stream; writer with the reader's profile, the network sink as its sink.
// Stops at the first step that fails; what was obtained is kept for the
// closing steps.
bool SetUp(IWmvStreamProvider* provider, IWMWriterNetworkSink* sink, Pipeline* p) {
  if (FAILED(WMCreateSyncReader(nullptr, 0, p->reader.Receive()))) return false;
  CComPtr<IStream> stream;
  if (FAILED(provider->GetStream(stream.Receive())) || !stream) return false;
  if (FAILED(p->reader->OpenStream(stream.Get()))) return false;
  CComPtr<IWMProfile> profile;
  if (FAILED(p->reader->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(profile.Receive())))) return false;
  DWORD streams = 0;
  if (FAILED(profile->GetStreamCount(&streams))) return false;
  for (DWORD i = 0; i < streams; ++i) {
    CComPtr<IWMStreamConfig> config;
    WORD number = 0;
    if (FAILED(profile->GetStream(i, config.Receive())) || FAILED(config->GetStreamNumber(&number))) return false;
    if (FAILED(p->reader->SetReadStreamSamples(number, TRUE))) return false;
  }
  if (FAILED(WMCreateWriter(nullptr, p->writer.Receive()))) return false;
  if (FAILED(p->writer->QueryInterface(IID_IWMWriterAdvanced, reinterpret_cast<void**>(p->writerAdvanced.Receive()))))
    return false;
  if (FAILED(p->writer->SetProfile(profile.Get()))) return false;
  DWORD inputs = 0;
  if (FAILED(p->writer->GetInputCount(&inputs))) return false;
  for (DWORD i = 0; i < inputs; ++i) {
    if (FAILED(p->writer->SetInputProps(i, nullptr))) return false;
  }
  if (FAILED(p->writerAdvanced->AddSink(sink))) return false;
  p->sinkAdded = true;
  if (FAILED(p->writer->BeginWriting())) return false;
  p->writing = true;
  return true;
}

}  // namespace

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

void NetMMSBuilder::ThreadBody() {
  const HRESULT coinit = CoInitialize(nullptr);
  CComPtr<IWMWriterNetworkSink> sink;
  Pipeline p;
  bool copying = false;
  if (SUCCEEDED(WMCreateWriterNetworkSink(sink.Receive()))) {
    DWORD port = m_port.load();
    if (SUCCEEDED(sink->Open(&port))) {
      m_port.store(port);
      DWORD length = static_cast<DWORD>(kHostUrlChars);
      sink->GetHostURL(m_hostUrl, &length);
      m_hostUrl[kHostUrlChars] = L'\0';
      // Waiting for a ready stream.
      while (!Stopping()) {
        CQKPtr<IWmvStreamProvider> provider = Provider();
        bool ready = false;
        if (provider && provider->IsStreamReady(&ready) == S_OK && ready) {
          copying = SetUp(provider.Get(), sink.Get(), &p);
          break;
        }
        Sleep(kWaitReadyMs);
      }
    }
  }
  // Copying; a failed set-up copies nothing and waits for the stop flag.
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
  if (sink) sink->Close();
  if (p.writing) p.writer->EndWriting();
  if (p.reader) p.reader->Close();
  p = Pipeline();
  sink = CComPtr<IWMWriterNetworkSink>();
  SetProvider(nullptr);
  m_firstSampleTime = 0;
  m_firstWriteTick.store(0xFFFFFFFFu);
  m_written.store(0);
  if (SUCCEEDED(coinit)) CoUninitialize();
}
