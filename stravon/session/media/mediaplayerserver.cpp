#include "stravon/session/media/mediaplayerserver.h"

#include <string>

#include "shared/pooled.h"

namespace {
constexpr uint32_t kLoopback = 0x7F000001u;  // 127.0.0.1
}  // namespace

CMediaPlayerServer::~CMediaPlayerServer() { Stop(); }

void CMediaPlayerServer::SetPlayChannel(IPlayChannel* playChannel) {
  CQKPtr<IPlayChannel> next;
  if (playChannel != nullptr) {
    playChannel->AddRef();
    next = CQKPtr<IPlayChannel>::Adopt(playChannel);
  }
  std::swap(m_playChannel, next);
}

HRESULT CMediaPlayerServer::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IMediaPlayerServer, IPlayerUrl>(this, iid, out);
}

HRESULT CMediaPlayerServer::Start(const IpEndPoint* endPoint) {
  if (endPoint == nullptr) return E_INVALIDARG;
  if (!m_playChannel) return E_UNEXPECTED;
  if (m_provider || m_builder) return E_UNEXPECTED;
  CQKPtr<CWmvStreamProvider> provider;
  HRESULT hr = CreateWmvStreamProvider(m_playChannel.Get(), &provider);
  if (FAILED(hr)) return hr;
  CQKPtr<NetMMSBuilder> builder = CreatePooled<NetMMSBuilder>();
  if (!builder->Start(endPoint->port)) return E_FAIL;
  builder->SetProvider(provider.Get());
  hr = m_playChannel->AddSampleSink(static_cast<ISampleSink*>(provider.Get()));
  if (FAILED(hr)) {
    builder->Stop();
    builder->SetProvider(nullptr);
    provider->Detach();
    return hr;
  }
  m_provider = std::move(provider);
  m_builder = std::move(builder);
  return S_OK;
}

HRESULT CMediaPlayerServer::Stop() {
  CQKPtr<NetMMSBuilder> builder = std::move(m_builder);
  CQKPtr<CWmvStreamProvider> provider = std::move(m_provider);
  m_builder = nullptr;
  m_provider = nullptr;
  // The flag first, then the provider goes: the thread checks the flag before
  // each use of the provider. Closing the provider's stream wakes a reader
  // that waits for data in it; the sink stays registered with the play
  // channel until that closes, and drops what it is given meanwhile.
  if (builder) {
    builder->Stop();
    builder->SetProvider(nullptr);
  }
  if (provider) provider->Detach();
  return S_OK;
}

HRESULT CMediaPlayerServer::GetEndPoint(IpEndPoint* out) {
  if (out == nullptr) return E_INVALIDARG;
  if (!m_builder) return E_UNEXPECTED;
  out->address = kLoopback;
  out->port = static_cast<uint16_t>(m_builder->GetPort());
  return S_OK;
}

HRESULT CMediaPlayerServer::IsPlayed(bool* out) {
  if (out == nullptr) return E_INVALIDARG;
  if (!m_builder) return E_UNEXPECTED;
  // A builder that gave up setting the stream up never feeds the player:
  // its failure stands for the answer.
  const HRESULT hr = m_builder->SetUpResult();
  if (FAILED(hr)) {
    *out = false;
    return hr;
  }
  *out = m_builder->IsPlayed();
  return S_OK;
}

HRESULT CMediaPlayerServer::GetPlayerUrl(wchar_t* url, uint32_t* length) {
  if (length == nullptr) return E_INVALIDARG;
  std::wstring text;
  if (!m_builder || !m_builder->GetHostUrl(&text) || text.size() >= IPlayerUrl::kMaxChars) return E_UNEXPECTED;
  return CopyPlayerUrl(text.data(), static_cast<uint32_t>(text.size()), url, length);
}

HRESULT CreateMediaPlayerServer(IPlayChannel* playChannel, IMediaPlayerServer** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  CQKPtr<CMediaPlayerServer> server = CreatePooled<CMediaPlayerServer>();
  server->SetPlayChannel(playChannel);
  *out = server.Detach();
  return S_OK;
}
