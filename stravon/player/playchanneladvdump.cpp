// The diagnostic dump of CPlayChannelAdv. It reads the stored state as it
// stands: no state step runs.
#include "stravon/core/debug/debugdump.h"
#include "stravon/player/playchanneladv.h"

// A value outside the five states gets a text of its own, so a dump never fails over it.
const wchar_t* CPlayChannelAdv::StateName(uint32_t state) {
  switch (state) {
    case PLAYADV_STOPPED:
      return L"stopped";
    case PLAYADV_CONNECTING:
      return L"connecting";
    case PLAYADV_BUFFERING:
      return L"buffering";
    case PLAYADV_PLAYING:
      return L"playing";
    case PLAYADV_CLEANING:
      return L"cleaning";
    default:
      return L"_unk";
  }
}

HRESULT CPlayChannelAdv::GetDebugInfo(IStringDictionary** out) { return CreateDebugDictionary(this, out); }

HRESULT CPlayChannelAdv::Dump(IStringDictionary* dictionary) {
  if (dictionary == nullptr) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  HRESULT hr = S_OK;
  if (m_playChannel) {
    CQKPtr<IXDebugger> debugger = m_playChannel.Query<IXDebugger>();
    // A play channel without IXDebugger is passed over; one whose own dump fails ends this dump
    // with its error.
    if (debugger && FAILED(hr = debugger->Dump(dictionary))) return hr;
  }
  if (m_server) {
    IpEndPoint endPoint = kNullIpEndPoint;
    // A server that has no end point to give, such as one not started, only leaves this entry out.
    if (SUCCEEDED(m_server->GetEndPoint(&endPoint))) {
      if (FAILED(hr = AddDebugEndPoint(dictionary, L"MediaPlayerServer.Entry", endPoint))) return hr;
    }
  }
  // Writes m_state itself, so a starving play reads as playing here while GetState reports
  // buffering.
  if (FAILED(hr = AddDebugText(dictionary, L"NowProgress", StateName(m_state)))) return hr;
  if (FAILED(hr = AddDebugNumber(dictionary, L"Now2LvlProgPerc", m_progress))) return hr;
  if (FAILED(hr = AddDebugNumber(dictionary, L"ErrorCode", m_errorCode))) return hr;
  // The keys must keep the order of the Tick enum, because one index picks both: 3 pairs
  // PlayingTick with m_ticks[Playing].
  static const wchar_t* const kTickKeys[TickCount] = {
      L"ExpectPlayingTick", L"ConnectingTick", L"BufferingTick",         L"PlayingTick",
      L"CleaningTick",      L"StoppedTick",    L"MediaPlayerServerTick",
  };
  for (int i = 0; i < TickCount; ++i) {
    if (FAILED(hr = AddDebugNumber(dictionary, kTickKeys[i], m_ticks[i]))) return hr;
  }
  return S_OK;
}
