// The state step of CPlayChannelAdv: following the lookup and the play
// channel, making the play channel and its media player server, and the
// reset that releases everything.
#include "platform/win32/tick.h"
#include "shared/iinformation.h"
#include "shared/isamplemanager.h"
#include "stravon/player/playchanneladv.h"

namespace {

// Marks a time that was not taken, both in m_ticks and in m_newestPackageTick. BufferingProgress
// tests for the same value.
constexpr uint32_t kUnset = 0xFFFFFFFFu;
constexpr uint32_t kLoopback = 0x7F000001u;

// IAsyncProcBase::GetState's value 4, which the getters never use.
constexpr uint32_t kLookupUnusedState = 4;

// IPlayChannel::GetChannelState values.
constexpr uint32_t kChannelEntering = 2;
constexpr uint32_t kChannelIn = 3;
constexpr uint32_t kChannelLeaving = 4;
constexpr uint32_t kChannelLeft = 5;

}  // namespace

// Runs one step in a fixed order. The lookup comes first because its answer creates the play
// channel, which is then stepped in the same call. Each later stage runs only if the earlier ones
// succeeded, and a failure ends in Reset. A stopped object returns at once, which keeps the error
// code of its last play readable.
HRESULT CPlayChannelAdv::StateStep() {
  if (m_state == PLAYADV_STOPPED) return S_OK;
  m_failure = 0;
  HRESULT hr = S_OK;
  if (m_lookup) hr = StepLookup();
  if (SUCCEEDED(hr) && m_playChannel) hr = StepPlayChannel();
  if (SUCCEEDED(hr) && m_server) hr = StepMediaPlayerServer();
  // Must come before UpdateProgress, which picks its formula through ReportedState and so reads
  // m_starving.
  if (SUCCEEDED(hr)) WatchStarving();
  if (SUCCEEDED(hr)) hr = UpdateProgress();
  // A stage that knows the cause leaves it in m_failure; otherwise the general code is stored. The
  // caller still gets the HRESULT.
  if (FAILED(hr)) Reset(m_failure != 0 ? m_failure : kFailed);
  return hr;
}

// Falls back to kFailed when there is no play channel, when it does not offer IPlayFailure, or
// when it reports 0, so a failure is never stored as "no error".
uint32_t CPlayChannelAdv::FailureOfPlayChannel() {
  CQKPtr<IPlayFailure> failure;
  if (!m_playChannel || FAILED(m_playChannel->QueryInterface(IPlayFailure::Iid(), failure.PutVoid())) || !failure)
    return kFailed;
  const uint32_t code = failure->GetFailureCode();
  return code != 0 ? code : kFailed;
}

// Decides anew at each step. A play starves when its newest package id has stayed the same for
// kStarvingMs and it holds no more than one block. Outside playing the clock is cleared, so time
// spent in another state does not count.
void CPlayChannelAdv::WatchStarving() {
  m_starving = false;
  CQKPtr<ISampleManager> samples;
  if (m_state != PLAYADV_PLAYING || !m_playChannel ||
      FAILED(m_playChannel->QueryObject(&ISampleManager::Iid(), samples.PutVoid())) || !samples) {
    m_newestPackageTick = kUnset;
    return;
  }
  uint32_t first = 0, last = 0, count = 0, size = 0, block = 0;
  if (FAILED(samples->GetPackageInfo(false, &first, &last, &count)) || FAILED(samples->GetWindow(&size, &block)))
    return;
  const uint32_t now = GetTickCount();
  // A changed newest id, or the first look, restarts the clock and ends this check with m_starving
  // false.
  if (m_newestPackageTick == kUnset || last != m_newestPackageId) {
    m_newestPackageId = last;
    m_newestPackageTick = now;
    return;
  }
  m_starving = IsTimeElapsedAt(now, m_newestPackageTick, kStarvingMs) && count <= block;
}

// Polls the lookup without waiting. A running one is left for the next step, an answered one is
// used, and a finished one is reset and released. Any other state fails the step.
HRESULT CPlayChannelAdv::StepLookup() {
  uint32_t state = ASYNCPROC_IDLE;
  const HRESULT hr = m_lookup->GetState(&state);
  if (FAILED(hr)) return hr;
  switch (state) {
    case ASYNCPROC_RUNNING:
    case kLookupUnusedState:
      return S_OK;
    case ASYNCPROC_ANSWERED:
      return TakeLookupResult();
    case ASYNCPROC_FINISHED: {
      // Moved out first, so m_lookup is already empty while Reset runs and later steps skip this
      // stage.
      CQKPtr<IGetSpecialChannels> lookup = std::move(m_lookup);
      lookup->Reset();
      return S_OK;
    }
    default:
      return E_FAIL;
  }
}

// Turns the first entry of the answer into a started channel and its play channel; further entries
// are ignored. An empty answer is the one case here that sets a cause of its own,
// PLAYERR_CHANNEL_NOT_FOUND.
HRESULT CPlayChannelAdv::TakeLookupResult() {
  CQKPtr<IObjectList> result;
  HRESULT hr = m_lookup->GetResult(result.Put());
  if (FAILED(hr)) return hr;
  if (!result) return E_FAIL;
  int32_t count = 0;
  hr = result->GetCount(&count);
  if (FAILED(hr)) return hr;
  if (count <= 0) {
    m_failure = PLAYERR_CHANNEL_NOT_FOUND;
    return E_FAIL;
  }
  CQKPtr<IChannelInformation> info;
  hr = result->GetAt(0, IChannelInformation::Iid(), info.PutVoid());
  if (FAILED(hr)) return hr;
  if (!info) return E_FAIL;
  // The entry is already held in info, so the lookup can be stopped. It stays in m_lookup until a
  // later step sees it finished and lets it go.
  hr = m_lookup->Stop();
  if (FAILED(hr)) return hr;
  if (m_state == PLAYADV_STOPPED || m_state == PLAYADV_CLEANING) return E_ACCESSDENIED;
  if (!m_global) return E_UNEXPECTED;
  CQKPtr<IChannel> channel;
  hr = m_global->CreateChannel(info.Get(), channel.Put());
  if (FAILED(hr)) return hr;
  if (!channel) return E_UNEXPECTED;
  // Kept before it is started, so a failing start is stopped and closed by
  // the reset that follows.
  m_foundChannel = channel;
  hr = channel->Start();
  if (FAILED(hr)) return hr;
  hr = CreatePlayChannel();
  if (FAILED(hr)) return hr;
  // Tick and state are set together and only on entry, so the start of buffering is not moved
  // forward.
  if (m_state != PLAYADV_BUFFERING) {
    m_ticks[Buffering] = GetTickCount();
    m_state = PLAYADV_BUFFERING;
  }
  return S_OK;
}

// Maps the play channel's state onto this object. Entering and leaving only wait, "in" starts
// playing, and "left" is the regular end, reset with error code 0. Everything else is a failure
// whose cause is asked from the play channel before the reset releases it.
HRESULT CPlayChannelAdv::StepPlayChannel() {
  uint32_t state = 0;
  const HRESULT hr = m_playChannel->GetChannelState(&state);
  if (FAILED(hr)) return hr;
  switch (state) {
    case kChannelEntering:
    case kChannelLeaving:
      return S_OK;
    case kChannelIn:
      // A stopped channel keeps reporting "in channel" until its leave
      // begins on the kernel's next tick: cleaning waits for it.
      if (m_state == PLAYADV_CLEANING) return S_OK;
      return EnterPlaying();
    case kChannelLeft:
      Reset(0);
      return S_OK;
    default:
      m_failure = FailureOfPlayChannel();
      return E_FAIL;
  }
}

HRESULT CPlayChannelAdv::StepMediaPlayerServer() {
  // Only a failure counts here: whether the player was fed enough is the
  // reported state's business. A server that gave up setting its stream up
  // would otherwise hold the player at "buffering" until someone stops it.
  bool played = false;
  const HRESULT hr = m_server->IsPlayed(&played);
  if (FAILED(hr)) m_failure = PLAYERR_MEDIA_SETUP;
  return FAILED(hr) ? hr : S_OK;
}

// Relies on the numeric order of the states: only connecting and buffering may advance. When
// already playing it changes nothing, so the playing tick stays at the moment of entry although
// this runs at every step.
HRESULT CPlayChannelAdv::EnterPlaying() {
  if (m_state > PLAYADV_PLAYING) return E_UNEXPECTED;
  if (m_state == PLAYADV_STOPPED) return E_ACCESSDENIED;
  if (m_state == PLAYADV_PLAYING) return S_OK;
  m_ticks[Playing] = GetTickCount();
  m_state = PLAYADV_PLAYING;
  return S_OK;
}

// A given channel is played at once. Otherwise a station lookup is started, and StepLookup picks
// up its answer later. m_lookup is set only after a successful start, so a refused lookup is never
// polled.
HRESULT CPlayChannelAdv::BeginPlay() {
  if (m_givenChannel) return CreatePlayChannel();
  if (!m_station) return E_UNEXPECTED;
  CQKPtr<IGetSpecialChannels> lookup;
  HRESULT hr = m_station->CreateGetSpecialChannels(lookup.Put());
  if (FAILED(hr)) return hr;
  if (!lookup) return E_UNEXPECTED;
  hr = lookup->AddChannelId(m_channelId.c_str());
  if (FAILED(hr)) return hr;
  hr = lookup->Start();
  if (FAILED(hr)) return hr;
  m_lookup = std::move(lookup);
  return S_OK;
}

// A channel found by lookup goes before the given one. Entries, sinks and the media server are in
// place before the play channel starts, and m_playChannel is set only when all of that succeeded.
HRESULT CPlayChannelAdv::CreatePlayChannel() {
  IChannel* channel = m_foundChannel ? m_foundChannel.Get() : m_givenChannel.Get();
  if (channel == nullptr) return E_UNEXPECTED;
  CQKPtr<IPlayChannel> playChannel;
  HRESULT hr = channel->CreatePlayChannel(playChannel.Put());
  if (FAILED(hr)) return hr;
  if (!playChannel) return E_UNEXPECTED;

  std::vector<ModeEndPoint> entries;
  std::vector<CQKPtr<ISampleSink>> sinks;
  {
    // Copied under the lock and used after it is released, so the lock is not held during calls
    // into the play channel.
    std::lock_guard<std::mutex> guard(m_queueLock);
    entries = m_serverEntries;
    sinks = m_sinks;
  }
  for (const ModeEndPoint& entry : entries) {
    ModeEndPoint bound = kNullModeEndPoint;
    if (FAILED(hr = playChannel->AddServerEntry(&entry, &bound))) break;
  }
  if (SUCCEEDED(hr)) {
    for (const CQKPtr<ISampleSink>& sink : sinks) {
      if (FAILED(hr = playChannel->AddSampleSink(sink.Get()))) break;
    }
  }
  if (SUCCEEDED(hr)) hr = StartMediaPlayerServer(playChannel.Get());
  if (SUCCEEDED(hr)) hr = playChannel->Start();
  if (FAILED(hr)) {
    // Closed, not only released: its listening entries and a started
    // watcher would otherwise outlive the failed play.
    playChannel->Close();
    return hr;
  }
  m_playChannel = std::move(playChannel);
  return S_OK;
}

// Runs once per play, with the tick as the mark. The tick is set even when kNoServer means that no
// server is made, so it does not prove that one exists.
HRESULT CPlayChannelAdv::StartMediaPlayerServer(IPlayChannel* playChannel) {
  if (m_ticks[MediaPlayerServer] != kUnset) return S_OK;
  if (m_port != kNoServer && !m_server) {
    CQKPtr<IMediaPlayerServer> server;
    HRESULT hr = m_serverMaker(playChannel, server.Put());
    if (FAILED(hr)) return hr;
    if (!server) return E_UNEXPECTED;
    const IpEndPoint endPoint{kLoopback, m_port};
    hr = server->Start(&endPoint);
    if (FAILED(hr)) return hr;
    // Kept only once it has started; a server that refused to start is released on return.
    m_server = std::move(server);
  }
  m_ticks[MediaPlayerServer] = GetTickCount();
  return S_OK;
}

// Clearing the tick along with the pointer lets the next play make a server again.
void CPlayChannelAdv::StopMediaPlayerServer() {
  CQKPtr<IMediaPlayerServer> server = std::move(m_server);
  m_ticks[MediaPlayerServer] = kUnset;
  if (server) server->Stop();
}

// Releases the server before the play channel it was made for, then the found channel and the
// lookup. Each member is emptied before its object is called, so a repeated Reset finds nothing to
// close twice. The given channel, the entries and the sinks are kept for the next play.
void CPlayChannelAdv::Reset(uint32_t errorCode) {
  StopMediaPlayerServer();
  if (CQKPtr<IPlayChannel> playChannel = std::move(m_playChannel)) playChannel->Close();
  if (CQKPtr<IChannel> channel = std::move(m_foundChannel)) {
    channel->Stop();
    channel->Close();
  }
  if (CQKPtr<IGetSpecialChannels> lookup = std::move(m_lookup)) lookup->Reset();
  for (uint32_t& tick : m_ticks) tick = kUnset;
  // Needs the old state, so it stands before the assignment below. Resetting an already stopped
  // object leaves every tick unset.
  if (m_state != PLAYADV_STOPPED) m_ticks[Stopped] = GetTickCount();
  m_state = PLAYADV_STOPPED;
  m_progress = 0;
  m_errorCode = errorCode;
  m_starving = false;
  m_newestPackageTick = kUnset;
}
