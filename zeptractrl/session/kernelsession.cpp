#include "zeptractrl/session/kernelsession.h"

#include <algorithm>

#include "platform/win32/tick.h"
#include "shared/ientityobjects.h"
#include "shared/iinformation.h"
#include "shared/iplaychannel.h"
#include "shared/iplaychanneladv.h"
#include "shared/iplaychannelleave.h"
#include "shared/iplayerurl.h"
#include "shared/isampleexistence.h"
#include "shared/istravonfactory.h"
#include "zeptractrl/session/channelwrapper.h"
#include "zeptractrl/session/sessiontimers.h"
#include "zeptractrl/session/stationwrapper.h"

namespace {

const QKCLSID kFactoryClass{"CStravonFactory!QKCLSID"};
const QKCLSID kPlayChannelAdvClass{"CPlayChannelAdv!QKCLSID"};

// IPlayChannel::GetSampleStatus asked for the window size and the real
// package count only. Play channels built without that operation answer
// E_NOTIMPL (the progress then reads 0).
template <class P>
auto CallSampleStatus(P* playChannel, uint32_t* capacity, uint32_t* realCount, int)
    -> decltype(playChannel->GetSampleStatus(capacity, static_cast<bool*>(nullptr), static_cast<IdRange*>(nullptr),
                                             realCount, static_cast<uint32_t*>(nullptr))) {
  return playChannel->GetSampleStatus(capacity, nullptr, nullptr, realCount, nullptr);
}
template <class P>
HRESULT CallSampleStatus(P*, uint32_t*, uint32_t*, long) {
  return E_NOTIMPL;
}

HRESULT ReadFillFromPlayChannel(IPlayChannelAdv* player, uint32_t* capacity, uint32_t* realCount) {
  CQKPtr<IPlayChannel> playChannel;
  const HRESULT hr = player->GetPlayChannel(playChannel.Put());
  if (FAILED(hr)) return hr;
  if (!playChannel) return E_UNEXPECTED;
  return CallSampleStatus(playChannel.Get(), capacity, realCount, 0);
}

}  // namespace

int32_t PlayingPercent(uint32_t capacity, uint32_t realCount) {
  if (capacity == 0) return 0;
  const uint64_t percent = uint64_t{realCount} * 100 / capacity;
  return static_cast<int32_t>(std::min<uint64_t>(percent, 100));
}

CKernelSession::CKernelSession(std::unique_ptr<IKernelModule> module)
    : m_module(module ? std::move(module) : std::make_unique<CNamedKernelModule>()),
      m_link(std::make_shared<SessionLink>()),
      m_fillReader(ReadFillFromPlayChannel) {
  m_link->session = this;
}

CKernelSession::~CKernelSession() { Close(); }

bool CKernelSession::Open(const wchar_t* folder) {
  if (IsOpen()) return true;
  if (FAILED(m_module->Load(folder))) return false;
  m_moduleBound = true;

  CQKPtr<IStravonFactory> factory;
  CQKPtr<IGlobal> global;
  bool ok = SUCCEEDED(m_module->CreateInstance(kFactoryClass, IStravonFactory::Iid(), factory.PutVoid())) &&
            factory && SUCCEEDED(factory->CreateGlobal(global.Put())) && global;
  if (ok) {
    m_state = SESSION_NONE;
    m_timerId = StartSessionTimer(this, kKernelPollPeriod);
    ok = m_timerId != 0;
  }
  if (!ok) {
    // Whatever was obtained goes back, the module's use included.
    global.Reset();
    factory.Reset();
    m_module->Terminate();
    m_moduleBound = false;
    return false;
  }
  m_factory = std::move(factory);
  m_global = std::move(global);
  return true;
}

bool CKernelSession::Close() {
  // Wrappers that outlive the session no longer reach it.
  m_link->session = nullptr;
  m_link = std::make_shared<SessionLink>();
  m_link->session = this;

  if (m_playChannel) {
    CQKPtr<IPlayChannelAdv> playChannel = std::move(m_playChannel);
    playChannel->Stop();
  }
  ForgetLeaving();
  m_leaveNotice.Close();
  m_state = SESSION_NONE;
  if (m_current) {
    m_current->ClearPlayMark();
    m_current.Reset();
  }

  // A station's running lookups hold their channels (and the channels their
  // station): end them before the maps let go.
  std::map<std::wstring, CQKPtr<CStationWrapper>> stations;
  std::map<std::wstring, CQKPtr<CChannelWrapper>> channels;
  stations.swap(m_stations);
  channels.swap(m_channels);
  for (auto& s : stations) s.second->CancelAllLookups();
  for (auto& c : channels) c.second->SetStation(nullptr);
  channels.clear();
  stations.clear();

  if (m_timerId != 0) {
    StopSessionTimer(m_timerId);
    m_timerId = 0;
  }
  if (m_moduleBound) {
    m_moduleBound = false;
    m_module->Terminate();
  }

  m_playSink = nullptr;
  m_channelSink = nullptr;
  m_leaveSink = nullptr;
  m_global.Reset();
  m_factory.Reset();
  m_playChannel.Reset();
  m_current.Reset();
  return true;
}

bool CKernelSession::PlayChannel(CChannelWrapper* wrapper) {
  if (wrapper == nullptr || !IsOpen()) return false;
  CQKPtr<CChannelWrapper> hold(wrapper);
  Stop();
  m_current = hold;

  if (CQKPtr<IChannel> channel = wrapper->GetChannel()) {
    if (const std::optional<std::wstring>& name = wrapper->GetPermissionName()) {
      CQKPtr<IPermissionData> permission;
      if (SUCCEEDED(m_factory->CreatePermissionData(permission.Put())) && permission) {
        permission->SetName(name->c_str());
        channel->SetPermissionData(permission.Get());
      }
    }
    CQKPtr<IPlayChannelAdv> playChannel;
    if (FAILED(m_module->CreateInstance(kPlayChannelAdvClass, IPlayChannelAdv::Iid(), playChannel.PutVoid())) ||
        !playChannel) {
      return false;
    }
    m_playChannel = playChannel;
    playChannel->SetChannel(m_global.Get(), channel.Get());
    // One local entry for peers: TCP on any address and any free port.
    const ModeEndPoint entry{EPM_TCP, 0, 0};
    playChannel->AddServerEntry(&entry);
    // A failed start leaves the kernel's error code set; the next poll
    // reports it and stops.
    playChannel->Start();
    return true;
  }

  // Named by id through a station: play once the station finds the record.
  const wchar_t* id = wrapper->GetId();
  CStationWrapper* station = wrapper->GetStation();
  if (id == nullptr || id[0] == L'\0' || station == nullptr) return false;
  wrapper->MarkForPlay();
  if (!station->LookUpChannel(wrapper)) {
    wrapper->ClearPlayMark();
    return false;
  }
  return true;
}

void CKernelSession::Stop() {
  if (m_playChannel) {
    CQKPtr<IPlayChannelAdv> playChannel = std::move(m_playChannel);
    // Its channel goes on to leave (with the leaving report) after the
    // player lets go of it; watched until it has, and the kernel asked to
    // tell when it has.
    ForgetLeaving();
    if (FAILED(playChannel->GetPlayChannel(m_leaving.Put()))) m_leaving.Reset();
    m_leaveStart = GetTickCount();
    playChannel->Stop();
    if (CQKPtr<IPlayChannelLeaveNotice> notice = m_leaving.Query<IPlayChannelLeaveNotice>())
      if (IPlayChannelLeaveSink* sink = m_leaveNotice.Sink()) notice->SetLeaveSink(sink);
  }
  m_state = SESSION_NONE;
  if (m_current) {
    CQKPtr<CChannelWrapper> current = std::move(m_current);
    current->ClearPlayMark();
  }
}

bool CKernelSession::IsLeaving() {
  if (!m_leaving) return false;
  // Entering, in the channel (a stopped channel's leave begins on the
  // kernel's next tick) or leaving; created, left and failed are done.
  constexpr uint32_t kEntering = 2;
  constexpr uint32_t kLeaving = 4;
  uint32_t state = 0;
  const bool under = SUCCEEDED(m_leaving->GetChannelState(&state)) && state >= kEntering && state <= kLeaving &&
                     static_cast<uint32_t>(GetTickCount() - m_leaveStart) < kLeaveWatchMs;
  if (!under) ForgetLeaving();
  return under;
}

void CKernelSession::ForgetLeaving() {
  if (!m_leaving) return;
  const CQKPtr<IPlayChannelLeaveNotice> notice = m_leaving.Query<IPlayChannelLeaveNotice>();
  m_leaving.Reset();
  if (notice) notice->SetLeaveSink(nullptr);
}

void CKernelSession::PollLeave() {
  if (!m_leaving || IsLeaving()) return;
  if (m_leaveSink) m_leaveSink->OnLeft();
}

void CKernelSession::OnLeaveNotice() {
  if (IsOpen()) PollLeave();
}

int32_t CKernelSession::GetProgress() {
  if (!m_playChannel) return 0;
  if (m_state == SESSION_BUFFERING) return static_cast<int32_t>(std::min<uint32_t>(m_bufferingProgress, 100));
  if (m_state == SESSION_PLAYING) {
    uint32_t capacity = 0;
    uint32_t realCount = 0;
    if (FAILED(m_fillReader(m_playChannel.Get(), &capacity, &realCount))) return 0;
    return PlayingPercent(capacity, realCount);
  }
  return 0;
}

bool CKernelSession::ReplaceCurrentChannel(CChannelWrapper* old, CChannelWrapper* replacement) {
  if (old == nullptr || m_current.Get() != old) return false;
  m_current = CQKPtr<CChannelWrapper>(replacement);
  return true;
}

void CKernelSession::Poll() {
  if (!IsOpen()) return;
  PollPlayState();
  if (!IsOpen()) return;
  PollLeave();
  // A sink may close the session from inside a poll: the rest is skipped.
  for (const CQKPtr<CStationWrapper>& s : Stations()) {
    if (!IsOpen()) return;
    s->Poll();
  }
  for (const CQKPtr<CChannelWrapper>& c : Channels()) {
    if (!IsOpen()) return;
    c->Poll();
  }
}

namespace {

// The URL the player opens: the kernel's, with the path its media server
// made for this play; a kernel without IPlayerUrl serves its port's root.
std::wstring PlayerUrlOf(IPlayChannelAdv* playChannel) {
  CQKPtr<IQKUnknown> self(playChannel);
  if (CQKPtr<IPlayerUrl> own = self.Query<IPlayerUrl>()) {
    wchar_t url[IPlayerUrl::kMaxChars] = {};
    uint32_t length = IPlayerUrl::kMaxChars;
    if (SUCCEEDED(own->GetPlayerUrl(url, &length))) return url;
  }
  uint16_t port = 0;
  if (FAILED(playChannel->GetPlayerServerPort(&port)) || port == 0) return std::wstring();
  return L"http://127.0.0.1:" + std::to_wstring(port);
}

}  // namespace

void CKernelSession::PollPlayState() {
  if (!m_playChannel) {
    m_state = SESSION_NONE;
    return;
  }
  // Held across the sink's calls, which may stop or replace the play.
  const CQKPtr<IPlayChannelAdv> playChannel = m_playChannel;
  const CQKPtr<CChannelWrapper> current = m_current;

  const auto errorCode = [&playChannel] {
    uint32_t code = 0;
    if (FAILED(playChannel->GetErrorCode(&code))) code = 0;
    return code;
  };
  if (const uint32_t code = errorCode()) {
    ReportPlayError(playChannel, current, code);
    return;
  }

  const int32_t old = m_state;
  uint32_t kernelState = 0;
  const bool known = SUCCEEDED(playChannel->GetState(&kernelState)) && kernelState <= PLAYADV_CLEANING;
  uint32_t percent = 0;
  if (known && kernelState + 1 == SESSION_BUFFERING && SUCCEEDED(playChannel->GetProgress(&percent)))
    m_bufferingProgress = percent;
  // The kernel steps its play inside these calls. A play that failed in
  // them has closed its local media server already: the sink hears it now,
  // and stops the player while its reader may still be meeting the end of
  // that stream, not a poll later.
  if (const uint32_t code = errorCode()) {
    ReportPlayError(playChannel, current, code);
    return;
  }
  if (known) m_state = static_cast<int32_t>(kernelState) + 1;
  if (m_state == old || m_playSink == nullptr) return;
  switch (m_state) {
    case SESSION_STOPPED:
      m_playSink->OnStopped(current.Get());
      break;
    case SESSION_CONNECTING:
      m_playSink->OnConnecting(current.Get());
      break;
    case SESSION_BUFFERING:
      m_playSink->OnBuffering(current.Get());
      break;
    case SESSION_PLAYING:
      m_playSink->OnPlaying(current.Get(), PlayerUrlOf(playChannel.Get()));
      break;
    default:
      break;
  }
}

void CKernelSession::ReportPlayError(const CQKPtr<IPlayChannelAdv>& playChannel,
                                     const CQKPtr<CChannelWrapper>& current, uint32_t code) {
  if (m_playSink) m_playSink->OnError(current.Get(), code);
  if (m_playChannel.Get() == playChannel.Get()) Stop();
}

std::vector<CQKPtr<CChannelWrapper>> CKernelSession::Channels() const {
  std::vector<CQKPtr<CChannelWrapper>> out;
  out.reserve(m_channels.size());
  for (const auto& c : m_channels) out.push_back(c.second);
  return out;
}

std::vector<CQKPtr<CStationWrapper>> CKernelSession::Stations() const {
  std::vector<CQKPtr<CStationWrapper>> out;
  out.reserve(m_stations.size());
  for (const auto& s : m_stations) out.push_back(s.second);
  return out;
}
