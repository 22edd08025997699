/*
 * Feeds the callbacks of a play channel into one received stream, which GetStream hands to the
 * reader. Start, stop and each new header empty that stream, while samples are appended to it.
 * Initialize has to succeed first, since the header and sample callbacks return E_UNEXPECTED
 * without a stream. After Detach the stream object remains but is closed, so headers and samples
 * are accepted with S_OK and dropped.
 */
#include "stravon/session/media/wmvstreamprovider.h"

#include "shared/isamplemanager.h"
#include "shared/pooled.h"

CWmvStreamProvider::~CWmvStreamProvider() {
  if (m_stream != nullptr) {
    // Callers of GetStream may still hold references, so the stream can outlive the provider; its
    // contents are dropped before the provider's own reference goes.
    m_stream->Clear();
    m_stream->Release();
    m_stream = nullptr;
  }
}

HRESULT CWmvStreamProvider::Initialize(IPlayChannel* playChannel) {
  if (playChannel == nullptr) return E_INVALIDARG;
  if (m_stream != nullptr) return E_UNEXPECTED;
  // Adopt takes over an existing reference, so this AddRef supplies the one the member will
  // release; the caller keeps its own.
  playChannel->AddRef();
  m_playChannel = CQKPtr<IPlayChannel>::Adopt(playChannel);
  m_stream = CReceivedStream::Create();
  return S_OK;
}

void CWmvStreamProvider::Detach() {
  // The pointer stays set, so later callbacks find a closed stream rather than none and return
  // S_OK instead of E_UNEXPECTED.
  if (m_stream != nullptr) m_stream->Close();
}

HRESULT CWmvStreamProvider::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IWmvStreamProvider, ISampleSink>(this, iid, out);
}

HRESULT CWmvStreamProvider::GetStream(IStream** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (m_stream == nullptr) return E_UNEXPECTED;
  // This reference belongs to the caller, who has to release it.
  m_stream->AddRef();
  *out = m_stream;
  return S_OK;
}

HRESULT CWmvStreamProvider::IsStreamReady(bool* ready) {
  if (ready == nullptr) return E_INVALIDARG;
  *ready = false;
  if (m_stream == nullptr) return E_UNEXPECTED;
  return m_stream->IsReady(ready);
}

void CWmvStreamProvider::ClearStream() {
  if (m_stream != nullptr) m_stream->Clear();
}

HRESULT CWmvStreamProvider::TakeHeader(const ChannelRecord* record, IQKUnknown* headerData) {
  if (m_stream == nullptr || !m_playChannel) return E_UNEXPECTED;
  // Packages held so far go with the previous header, so they are cleared before the new one is
  // set. This comes ahead of the sample manager lookup, so a failed lookup leaves the stream
  // empty.
  ClearStream();
  if (m_stream->IsClosed()) return S_OK;
  ISampleManager* manager = nullptr;
  const HRESULT hr = m_playChannel->QueryObject(&ISampleManager::Iid(), reinterpret_cast<void**>(&manager));
  if (FAILED(hr)) return hr;
  // Releases the reference from QueryObject on return, whether or not SetHeader succeeds.
  CQKPtr<ISampleManager> held = CQKPtr<ISampleManager>::Adopt(manager);
  return m_stream->SetHeader(held.Get(), record, headerData);
}

HRESULT CWmvStreamProvider::OnStart(uint32_t, uint32_t, uint32_t) {
  ClearStream();
  return S_OK;
}
HRESULT CWmvStreamProvider::OnHeader(const ChannelRecord* record, IQKUnknown* headerData) {
  return TakeHeader(record, headerData);
}
HRESULT CWmvStreamProvider::OnHeaderChange(const ChannelRecord* record, IQKUnknown* headerData) {
  return TakeHeader(record, headerData);
}
HRESULT CWmvStreamProvider::OnSample(uint32_t packageId, uint32_t, IQKUnknown* data) {
  if (m_stream == nullptr) return E_UNEXPECTED;
  if (m_stream->IsClosed()) return S_OK;
  const HRESULT hr = m_stream->AppendPackage(packageId, data);
  // S_FALSE from the append is not passed on to the play channel; failures are.
  return hr == S_FALSE ? S_OK : hr;
}
HRESULT CWmvStreamProvider::OnStop(int32_t) {
  ClearStream();
  return S_OK;
}
HRESULT CWmvStreamProvider::OnStopAt(uint32_t) {
  ClearStream();
  return S_OK;
}

HRESULT CreateWmvStreamProvider(IPlayChannel* playChannel, CQKPtr<CWmvStreamProvider>* out) {
  if (out == nullptr) return E_INVALIDARG;
  CQKPtr<CWmvStreamProvider> provider = CreatePooled<CWmvStreamProvider>();
  const HRESULT hr = provider->Initialize(playChannel);
  // The local pointer releases the new provider here and the caller's pointer is left untouched.
  if (FAILED(hr)) return hr;
  *out = std::move(provider);
  return S_OK;
}
