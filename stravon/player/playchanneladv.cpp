/*
 * Runs one play as a state machine. The setters store what a play is made from, Start builds it
 * and enters connecting, and Stop takes a playing one to cleaning; the moves in between are left
 * to StateStep. Most calls run that step first and return its failure, so a caller has to keep
 * calling, for instance GetState, for a play to move on. Stored objects are guarded by m_lock, the
 * queues of server entries and sinks by m_queueLock.
 */
#include "stravon/player/playchanneladv.h"

#include "platform/win32/tick.h"
#include "stravon/session/media/mediaplayerserver.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Gives the caller a reference of its own, which it must release. On either error *out is left
// untouched. Callers hold m_lock, so the held pointer cannot be replaced between the check and the
// AddRef.
template <class T>
HRESULT HandOut(const CQKPtr<T>& held, T** out) {
  if (out == nullptr) return E_INVALIDARG;
  if (!held) return E_UNEXPECTED;
  held->AddRef();
  *out = held.Get();
  return S_OK;
}

template <class T>
CQKPtr<T> Hold(T* p) {
  return CQKPtr<T>(p);
}

}  // namespace

CPlayChannelAdv::CPlayChannelAdv() : m_serverMaker(&::CreateMediaPlayerServer) {
  // The array has no initialiser in the class, so it is filled before Reset runs.
  for (uint32_t& tick : m_ticks) tick = 0xFFFFFFFFu;
  Reset(0);
}

CPlayChannelAdv::~CPlayChannelAdv() { Reset(kFailed); }

void CPlayChannelAdv::SetMediaPlayerServerMaker(MediaPlayerServerMaker maker) {
  Guard guard(m_lock);
  m_serverMaker = maker != nullptr ? maker : &::CreateMediaPlayerServer;
}

HRESULT CPlayChannelAdv::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IPlayChannelAdv, IXDebugger, IPlayerUrl>(this, iid, out);
}

HRESULT CPlayChannelAdv::SetPlayerServerPort(uint16_t port) {
  Guard guard(m_lock);
  m_port = port;
  return S_OK;
}

HRESULT CPlayChannelAdv::AddServerEntry(const ModeEndPoint* endPoint) {
  if (endPoint == nullptr) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_queueLock);
  m_serverEntries.push_back(*endPoint);
  return S_OK;
}

HRESULT CPlayChannelAdv::AddSampleSink(ISampleSink* sink) {
  if (sink == nullptr) return E_INVALIDARG;
  CQKPtr<ISampleSink> held(sink);
  std::lock_guard<std::mutex> guard(m_queueLock);
  m_sinks.push_back(std::move(held));
  return S_OK;
}

HRESULT CPlayChannelAdv::Init(IGlobal* global, IStation* station, const wchar_t* channelId, IQKUnknown* extra) {
  // The old pointers are declared outside the locked block, so their releases, which may destroy
  // objects, happen after m_lock is let go.
  CQKPtr<IGlobal> oldGlobal;
  CQKPtr<IStation> oldStation;
  CQKPtr<IQKUnknown> oldExtra;
  {
    Guard guard(m_lock);
    oldGlobal = std::exchange(m_global, Hold(global));
    oldStation = std::exchange(m_station, Hold(station));
    oldExtra = std::exchange(m_extra, Hold(extra));
    m_channelId = channelId != nullptr ? channelId : L"";
  }
  return S_OK;
}

// Replaces the same m_global as Init, but leaves the station and channel id stored there as they
// are.
HRESULT CPlayChannelAdv::SetChannel(IGlobal* global, IChannel* channel) {
  CQKPtr<IGlobal> oldGlobal;
  CQKPtr<IChannel> oldChannel;
  {
    Guard guard(m_lock);
    oldGlobal = std::exchange(m_global, Hold(global));
    oldChannel = std::exchange(m_givenChannel, Hold(channel));
  }
  return S_OK;
}

HRESULT CPlayChannelAdv::GetPlayerServerPort(uint16_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  Guard guard(m_lock);
  HRESULT hr = StateStep();
  if (FAILED(hr)) return hr;
  if (!m_server) return E_UNEXPECTED;
  IpEndPoint endPoint{};
  hr = m_server->GetEndPoint(&endPoint);
  if (FAILED(hr)) return hr;
  *out = endPoint.port;
  return S_OK;
}

HRESULT CPlayChannelAdv::GetPlayerUrl(wchar_t* url, uint32_t* length) {
  if (length == nullptr) return E_INVALIDARG;
  CQKPtr<IMediaPlayerServer> server;
  {
    Guard guard(m_lock);
    const HRESULT hr = StateStep();
    if (FAILED(hr)) return hr;
    // The local copy keeps the server alive once m_lock is released, so it can be asked below
    // without holding up other calls.
    server = m_server;
  }
  if (!server) return E_UNEXPECTED;
  if (CQKPtr<IPlayerUrl> own = server.Query<IPlayerUrl>()) return own->GetPlayerUrl(url, length);
  IpEndPoint endPoint{};
  const HRESULT hr = server->GetEndPoint(&endPoint);
  if (FAILED(hr)) return hr;
  if (endPoint.port == 0) return E_UNEXPECTED;
  const std::wstring text = L"http://127.0.0.1:" + std::to_wstring(endPoint.port);
  // The size leaves out the terminator: port 8080 gives the 17 characters of the prefix plus 4, so
  // 21.
  return CopyPlayerUrl(text.data(), static_cast<uint32_t>(text.size()), url, length);
}

HRESULT CPlayChannelAdv::GetGlobal(IGlobal** out) {
  Guard guard(m_lock);
  return HandOut(m_global, out);
}

HRESULT CPlayChannelAdv::GetStation(IStation** out) {
  Guard guard(m_lock);
  return HandOut(m_station, out);
}

HRESULT CPlayChannelAdv::GetChannel(IChannel** out) {
  Guard guard(m_lock);
  // A channel found by lookup goes before the one given directly; with neither, the answer is
  // E_UNEXPECTED.
  return HandOut(m_foundChannel ? m_foundChannel : m_givenChannel, out);
}

HRESULT CPlayChannelAdv::GetPlayChannel(IPlayChannel** out) {
  Guard guard(m_lock);
  return HandOut(m_playChannel, out);
}

HRESULT CPlayChannelAdv::Start() {
  Guard guard(m_lock);
  HRESULT hr = StateStep();
  if (FAILED(hr)) return hr;
  // Only a stopped object begins a play. Cleaning has to finish first, and in the remaining states
  // a play is already under way, so S_FALSE changes nothing.
  switch (m_state) {
    case PLAYADV_STOPPED:
      break;
    case PLAYADV_CLEANING:
      return E_UNEXPECTED;
    default:
      return S_FALSE;
  }
  hr = BeginPlay();
  if (FAILED(hr)) {
    // BeginPlay may fail with part of the play already made; Reset clears that and records the
    // error code.
    Reset(kFailed);
    return hr;
  }
  // A new play clears the error of the one before: a caller that polls the
  // error code would otherwise end the new play at once.
  m_errorCode = 0;
  m_state = PLAYADV_CONNECTING;
  m_ticks[Connecting] = GetTickCount();
  return S_OK;
}

HRESULT CPlayChannelAdv::Stop() {
  Guard guard(m_lock);
  HRESULT hr = StateStep();
  if (FAILED(hr)) return hr;
  // Connecting and buffering cannot be stopped and give E_UNEXPECTED; S_FALSE means there is
  // nothing left to stop.
  switch (m_state) {
    case PLAYADV_PLAYING:
      break;
    case PLAYADV_STOPPED:
    case PLAYADV_CLEANING:
      return S_FALSE;
    default:
      return E_UNEXPECTED;
  }
  // The server goes first because it is bound to the play channel stopped below. Cleaning is
  // entered only after both Stop calls have succeeded.
  StopMediaPlayerServer();
  if (m_lookup && FAILED(hr = m_lookup->Stop())) return hr;
  if (m_playChannel && FAILED(hr = m_playChannel->Stop())) return hr;
  m_state = PLAYADV_CLEANING;
  m_ticks[Cleaning] = GetTickCount();
  return S_OK;
}

// Goes through ReportedState because a starving play stays in the playing state inside but is
// shown as buffering.
HRESULT CPlayChannelAdv::GetState(uint32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  Guard guard(m_lock);
  const HRESULT hr = StateStep();
  if (FAILED(hr)) return hr;
  *out = ReportedState();
  return S_OK;
}

HRESULT CPlayChannelAdv::GetProgress(uint32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  Guard guard(m_lock);
  const HRESULT hr = StateStep();
  if (FAILED(hr)) return hr;
  *out = m_progress;
  return S_OK;
}

// Runs no state step, so the code can still be read when a step would fail.
HRESULT CPlayChannelAdv::GetErrorCode(uint32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  Guard guard(m_lock);
  *out = m_errorCode;
  return S_OK;
}
