/*
 * Runs one play over a channel core, from building its pieces through starting and stopping the
 * phase tree to closing. CreatePlayChannel goes through Create to Init, which keeps the thread
 * body whose lock guards the later calls. Start builds a phase tree and a watcher over the core.
 * Stop tells the tree to finish but leaves the core in place, and Close then passes core and tree
 * to CCloseAfterLeave. The entry, sink and status calls fetch the object they need from the core
 * on each call and return E_UNEXPECTED when there is none.
 */
#include "stravon/session/play/playchannel.h"

#include <mutex>

#include "shared/autolock.h"
#include "shared/isamplemanager.h"
#include "shared/pooled.h"
#include "stravon/core/peerentryaddress.h"
#include "stravon/session/answer/peeranswer.h"
#include "stravon/session/play/closeafterleave.h"

namespace {
using CBodyLock = CAutoLock<IThreadBody>;
}  // namespace

// `out` is written only after Init has succeeded, so on a failure the caller's pointer keeps its
// earlier value.
HRESULT CPlayChannel::Create(CChannelCore* channelCore, CQKPtr<CPlayChannel>* out) {
  if (out == nullptr) return E_POINTER;
  CQKPtr<CPlayChannel> play = CreatePooled<CPlayChannel>();
  const HRESULT hr = play->Init(channelCore);
  if (FAILED(hr)) return hr;  // the destructor closes what Init made
  *out = play;
  return S_OK;
}

HRESULT CPlayChannel::Init(CChannelCore* channelCore) {
  if (channelCore == nullptr) return E_UNEXPECTED;
  CQKPtr<CGlobalCore> global;
  channelCore->GetContext(global.Put());
  CQKPtr<IThreadBody> body;
  if (global) global->GetContext(body.Put());
  if (!body) return E_UNEXPECTED;
  // Set before the session holder is attached: the destructor returns at once while m_body is
  // null, so from here on a failing Init still reaches CloseLocked and its GiveBack.
  m_body = body;
  CBodyLock lock(m_body.Get());
  HRESULT hr = m_sessionUse.Attach(channelCore);
  if (FAILED(hr)) return hr;
  CQKPtr<CPlayChannelCore> core = CreatePooled<CPlayChannelCore>();
  if (FAILED(hr = core->Init(channelCore))) {
    core->Close();
    return hr;
  }
  CQKPtr<CPlayChannelPhases> phases;
  if (FAILED(hr = CPlayChannelPhases::Create(core.Get(), &phases))) {
    core->Close();
    return hr;
  }
  // Both members are set only when every step has succeeded. Until then the core is known to this
  // function alone, which is why the error paths above close it themselves.
  m_core = core;
  m_phases = phases;
  return S_OK;
}

CPlayChannel::~CPlayChannel() {
  // Without a body there is no lock to take, and Init stopped before it attached or made anything
  // that needs closing.
  if (m_closed || !m_body) return;
  Stop();
  CBodyLock lock(m_body.Get());
  CloseLocked();
}

HRESULT CPlayChannel::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IPlayChannel, IXDebugger, IPlayFailure, IPlayChannelLeaveNotice>(this, iid, out);
}

CQKPtr<IPhase> CPlayChannel::TopPhase() const {
  CBodyLock lock(m_body.Get());
  return CQKPtr<IPhase>(static_cast<IPhase*>(m_topPhase.Get()));
}

// Works without the lock because m_core is written in Init and not replaced or cleared afterwards,
// not even by CloseLocked. Detach passes the reference on to the caller, who has to release it.
HRESULT CPlayChannel::QueryObject(const QKIID* iid, void** out) {
  if (iid == nullptr || out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!IsEqualQKIID(*iid, ISampleManager::Iid())) return E_NOINTERFACE;
  CQKPtr<ISampleManager> samples;
  if (m_core) m_core->GetSampleManager(samples.Put());
  if (!samples) return E_UNEXPECTED;
  *out = samples.Detach();
  return S_OK;
}

HRESULT CPlayChannel::GetChannelState(uint32_t* out) {
  if (out == nullptr) return E_POINTER;
  CBodyLock lock(m_body.Get());
  *out = m_core ? static_cast<uint32_t>(m_core->State.load()) : 0;
  return S_OK;
}

HRESULT CPlayChannel::SetLeaveSink(IPlayChannelLeaveSink* sink) {
  CBodyLock lock(m_body.Get());
  if (m_phases) {
    m_phases->SetLeaveSink(sink);
  } else if (sink != nullptr) {
    sink->OnPlayChannelLeft();  // never made to enter
  }
  return S_OK;
}

HRESULT CPlayChannel::Start() {
  CBodyLock lock(m_body.Get());
  return StartLocked();
}

HRESULT CPlayChannel::StartLocked() {
  // A play channel is started once: after its stop (its core has left the
  // channel and stopped its media pieces) a start is refused, not a second
  // play that enters and fetches nothing.
  if (m_closed || m_stopped || !m_core || !m_phases) return E_UNEXPECTED;
  if (m_topPhase) {
    // One phase tree at a time: a second one would enter the same core
    // again beside the first.
    bool finished = true;
    // Only a clear answer of "not finished" refuses the start. When IsFinished itself fails, the
    // old tree does not stand in the way.
    if (SUCCEEDED(m_topPhase->IsFinished(&finished)) && !finished) return E_UNEXPECTED;
  }
  // The new tree and watcher stay in locals until the last step has succeeded, so a failed start
  // leaves m_topPhase and m_watcher as they were.
  CQKPtr<CPhase_PlayChannel> top;
  HRESULT hr = CPhase_PlayChannel::Create(m_phases.Get(), &top);
  if (FAILED(hr)) return hr;
  CQKPtr<CChannelLivingWatcher> watcher = CChannelLivingWatcher::Create(m_core.Get(), top.Get());
  if (FAILED(hr = watcher->Start())) return hr;
  hr = m_sessionUse.TakeUse();
  if (SUCCEEDED(hr)) hr = top->AttachPlayChannel(m_core.Get());
  if (FAILED(hr)) {
    // Nothing is left ticking for a play that did not start.
    watcher->Stop();
    return hr;
  }
  // This watcher belongs to an earlier tree that has ended. It is stopped before the member is
  // overwritten, as afterwards nothing here could reach it.
  if (m_watcher) m_watcher->Stop();
  m_topPhase = top;
  m_watcher = watcher;
  return S_OK;
}

// Returns S_OK whatever Finish answers. After Close m_topPhase is null, so a late Stop has nothing
// to do.
HRESULT CPlayChannel::Stop() {
  CBodyLock lock(m_body.Get());
  if (!m_topPhase) return S_OK;  // a stop before any start changes nothing
  m_stopped = true;
  // Has to come before Finish: the finishing tree may still go on to its in-channel phase, and
  // CreatePhase must see the flag by then to hand out parts that end at once.
  if (m_phases) m_phases->MarkStopped();
  if (m_watcher) m_watcher->Stop();
  m_topPhase->Finish(true);  // E_UNEXPECTED when it has ended already
  return S_OK;
}

// A second Close changes nothing: Stop finds no top phase and CloseLocked returns on m_closed.
HRESULT CPlayChannel::Close() {
  Stop();
  CBodyLock lock(m_body.Get());
  CloseLocked();
  return S_OK;
}

// The caller holds the kernel lock. m_closed is set first, so StartLocked refuses from here on and
// a repeated call returns before GiveBack.
void CPlayChannel::CloseLocked() {
  if (m_closed) return;
  m_closed = true;
  m_watcher = nullptr;
  // A tree still leaving (Stop just before) keeps the core until its
  // leaving report is through; otherwise the core closes at once.
  CQKPtr<IPhase> top(static_cast<IPhase*>(m_topPhase.Get()));
  m_topPhase = nullptr;
  CCloseAfterLeave::CloseWhenEnded(m_body.Get(), m_core.Get(), top.Get());
  m_sessionUse.GiveBack();
}

// `bound` may be null. On success it gets the address and port that OpenEntry reported, which can
// differ from the request, for instance when address 0 was replaced; on failure it is not written.
HRESULT CPlayChannel::AddServerEntry(const ModeEndPoint* endPoint, ModeEndPoint* bound) {
  if (endPoint == nullptr) return E_POINTER;
  CBodyLock lock(m_body.Get());
  CQKPtr<IServerEntryManager> entries;
  if (m_core) m_core->GetServerEntryManager(entries.Put());
  if (!entries) return E_UNEXPECTED;
  const int32_t type = static_cast<int32_t>(endPoint->mode);
  // An entry on every address listens only on the process's own peer
  // address when it is pinned to one.
  const uint32_t address = endPoint->address != 0 ? endPoint->address : PeerEntryAddress();
  IpEndPoint at{0, 0};
  const HRESULT hr = entries->OpenEntry(type, IpEndPoint{address, endPoint->port}, &at);
  if (FAILED(hr)) return hr;
  if (bound != nullptr) *bound = ModeEndPoint{endPoint->mode, at.address, at.port};
  return hr;
}

HRESULT CPlayChannel::RemoveServerEntry(const ModeEndPoint* endPoint) {
  if (endPoint == nullptr) return E_POINTER;
  CBodyLock lock(m_body.Get());
  CQKPtr<IServerEntryManager> entries;
  if (m_core) m_core->GetServerEntryManager(entries.Put());
  if (!entries) return E_UNEXPECTED;
  return entries->CloseEntry(static_cast<int32_t>(endPoint->mode), IpEndPoint{endPoint->address, endPoint->port});
}

HRESULT CPlayChannel::AddSampleSink(ISampleSink* sink) {
  CBodyLock lock(m_body.Get());
  CQKPtr<ISampleSinkManager> sinks;
  if (m_core) m_core->GetSampleSinkManager(sinks.Put());
  if (!sinks) return E_UNEXPECTED;
  return sinks->AddSampleSink(sink);
}

// Everything but S_OK becomes E_UNEXPECTED, including other success codes such as S_FALSE, so a
// caller can test the answer with FAILED.
HRESULT CPlayChannel::HasSampleSink(ISampleSink* sink) {
  CBodyLock lock(m_body.Get());
  CQKPtr<ISampleSinkManager> sinks;
  if (m_core) m_core->GetSampleSinkManager(sinks.Put());
  if (!sinks) return E_UNEXPECTED;
  return sinks->HasSampleSink(sink) == S_OK ? S_OK : E_UNEXPECTED;
}

// Each out pointer may be null, and its query is then skipped. The first failing query ends the
// call, so values asked for before it may already be filled in. The occupied count adds both
// kinds: 1 header and 40 packages give 41.
HRESULT CPlayChannel::GetSampleStatus(uint32_t* windowSize, bool* hasHeader, IdRange* range,
                                      uint32_t* realPackageCount, uint32_t* occupiedCount) {
  CBodyLock lock(m_body.Get());
  CQKPtr<ISampleManager> samples;
  if (m_core) m_core->GetSampleManager(samples.Put());
  if (!samples) return E_UNEXPECTED;
  HRESULT hr = S_OK;
  if (windowSize != nullptr) {
    uint32_t blockSize = 0;
    if (FAILED(hr = samples->GetWindow(windowSize, &blockSize))) return hr;
  }
  if (hasHeader != nullptr) {
    CQKPtr<IMediaHeader> header;
    *hasHeader = SUCCEEDED(samples->GetCurrentHeader(header.Put())) && header;
  }
  if (range != nullptr && FAILED(hr = samples->GetRange(range))) return hr;
  if (realPackageCount != nullptr) {
    uint32_t first = 0, last = 0;
    if (FAILED(hr = samples->GetPackageInfo(false, &first, &last, realPackageCount))) return hr;
  }
  if (occupiedCount != nullptr) {
    uint32_t headers = 0, packages = 0;
    if (FAILED(hr = samples->GetOccupiedCounts(false, &headers, &packages))) return hr;
    *occupiedCount = headers + packages;
  }
  return S_OK;
}

HRESULT CPlayChannel::GetStreamStatus(uint32_t* stdTick, uint32_t* missPackageCount) {
  CBodyLock lock(m_body.Get());
  CQKPtr<ISampleStream> stream;
  if (m_core) m_core->GetSampleStream(stream.Put());
  if (!stream) return E_UNEXPECTED;
  HRESULT hr = S_OK;
  if (stdTick != nullptr && FAILED(hr = stream->GetStartTime(stdTick))) return hr;
  if (missPackageCount != nullptr && FAILED(hr = stream->GetMissPackageCount(missPackageCount))) return hr;
  return S_OK;
}

HRESULT CreatePlayChannel(CChannelCore* channelCore, IPlayChannel** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // The flag is shared by the whole process: threads that create their first play channels
  // together wait until the installation is done, and it is not repeated when the creation below
  // fails.
  static std::once_flag answering;
  std::call_once(answering, [] { InstallPeerAnswering(); });
  CQKPtr<CPlayChannel> play;
  const HRESULT hr = CPlayChannel::Create(channelCore, &play);
  if (FAILED(hr)) return hr;
  *out = static_cast<IPlayChannel*>(play.Detach());
  return S_OK;
}

uint32_t CPlayChannel::GetFailureCode() { return m_core ? m_core->FailureCode.load() : 0; }
