/*
 * Acts as the owner that the phases of one play channel call back into. CreatePhase chooses by
 * kind which phase is made and which owner object it gets, and the setters store what the phases
 * report in the shared play-channel core. State changes go through SetChannelState, which also
 * checks whether the leave sink is due. MarkStopped only affects parts made after it, so it has to
 * be called before the tree is told to finish.
 */
#include "stravon/session/play/playchannelphases.h"

#include "shared/pooled.h"
#include "stravon/core/session/serversession.h"
#include "stravon/session/enter/channelentryphases.h"
#include "stravon/session/fetch/phasepart_obtainsample.h"
#include "stravon/session/phase/phasepart_obtainseed.h"
#include "stravon/session/phase/phasepart_servicereport.h"

namespace {

// An in-channel part of a stopped play channel: started, it ends at its
// first tick without successor.
class CEndedPart : public CPhase {
 public:
  HRESULT OnStart() override { return S_OK; }
  HRESULT OnTick() override { return E_ABORT; }

 protected:
  ~CEndedPart() override = default;
};

template <class Part, class Owner>
HRESULT MakePart(Owner* owner, CPhase** out) {
  CQKPtr<Part> part;
  const HRESULT hr = Part::Create(owner, &part);
  if (FAILED(hr)) return hr;
  // Success with a null part is turned into an error, so a caller that sees S_OK can use the
  // pointer unchecked.
  if (!part) return E_UNEXPECTED;
  *out = part.Detach();
  return S_OK;
}

}  // namespace

HRESULT CPlayChannelPhases::Create(CPlayChannelCore* core, CQKPtr<CPlayChannelPhases>* out) {
  if (out == nullptr) return E_POINTER;
  if (core == nullptr) return E_INVALIDARG;
  CQKPtr<CPlayChannelOwner> owner;
  const HRESULT hr = CreatePlayChannelOwner(core, &owner);
  if (FAILED(hr)) return hr;
  CQKPtr<CPlayChannelPhases> phases = CreatePooled<CPlayChannelPhases>();
  phases->m_core = CQKPtr<CPlayChannelCore>(core);
  phases->m_owner = owner;
  *out = phases;
  return S_OK;
}

HRESULT CPlayChannelPhases::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IChannelPhaseOwner, IEnterChannelOwner, IObtainSampleOwner>(this, iid, out);
}

// Looks the session up anew on each call, from the core to its channel to the session. A missing
// link gives null, which the two handshake calls below report as E_UNEXPECTED.
CQKPtr<CChannelSession> CPlayChannelPhases::Session() const {
  CQKPtr<CChannelCore> channel;
  if (m_core) m_core->GetChannelCore(channel.Put());
  CQKPtr<CChannelSession> session;
  if (channel) channel->GetSession(session.Put());
  return session;
}

HRESULT CPlayChannelPhases::AddHandshakeUse() {
  CQKPtr<CChannelSession> session = Session();
  return session ? session->AddHandshakeUse() : E_UNEXPECTED;
}

HRESULT CPlayChannelPhases::ReleaseHandshakeUse() {
  CQKPtr<CChannelSession> session = Session();
  return session ? session->ReleaseHandshakeUse() : E_UNEXPECTED;
}

HRESULT CPlayChannelPhases::CreatePhase(int32_t kind, CPhase** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Enter and leave are answered before m_stopped is looked at, so a stopped play still gets its
  // real leave phase. An unknown kind is refused whether stopped or not.
  switch (kind) {
    case CHANNEL_PHASE_ENTER:
    case CHANNEL_PHASE_LEAVE:
      return CreateChannelEntryPhase(kind, static_cast<IEnterChannelOwner*>(this),
                                     static_cast<IChannelPhaseOwner*>(this), out);
    case CHANNEL_PHASE_OBTAIN_SEED:
    case CHANNEL_PHASE_OBTAIN_SAMPLE:
    case CHANNEL_PHASE_SERVICE_REPORT:
      break;
    default:
      return E_INVALIDARG;
  }
  if (m_stopped) {
    *out = CreatePooled<CEndedPart>().Detach();
    return S_OK;
  }
  if (kind == CHANNEL_PHASE_OBTAIN_SEED)
    return MakePart<CPhasePart_ObtainSeed>(static_cast<IObtainSeedOwner*>(m_owner.Get()), out);
  if (kind == CHANNEL_PHASE_OBTAIN_SAMPLE)
    return MakePart<CPhasePart_ObtainSample2>(static_cast<IObtainSampleOwner*>(this), out);
  // Only the service report is left here, as the switch let just three kinds through. A new
  // in-channel kind needs its own branch above this line.
  return MakePart<CPhasePart_ServiceReport>(static_cast<IServiceReportOwner*>(m_owner.Get()), out);
}

HRESULT CPlayChannelPhases::IsSessionReady(bool* ready) {
  if (ready == nullptr) return E_POINTER;
  *ready = false;
  CQKPtr<CChannelCore> channel;
  if (m_core) m_core->GetChannelCore(channel.Put());
  return channel ? channel->IsSessionReady(ready) : E_UNEXPECTED;
}

void CPlayChannelPhases::SetChannelState(int32_t state) {
  // Stored before the check, because TellLeftIfDone reads the state back from the core.
  m_core->State = state;
  TellLeftIfDone();
}

// A sink that is replaced before it was told is dropped without a call.
void CPlayChannelPhases::SetLeaveSink(IPlayChannelLeaveSink* sink) {
  m_leaveSink = CQKPtr<IPlayChannelLeaveSink>(sink);
  TellLeftIfDone();
}

void CPlayChannelPhases::TellLeftIfDone() {
  if (!m_leaveSink) return;
  const int32_t state = m_core->State.load();
  // Relies on the states from entering to leaving being consecutive numbers. Any value outside
  // that range counts as done, so a new active state must be placed inside it.
  if (state >= PLAYCHANNEL_ENTERING && state <= PLAYCHANNEL_LEAVING) return;
  // The sink is moved out before it is called: it cannot be told twice, a sink set from within the
  // callback is kept, and the local reference keeps this one alive during the call.
  CQKPtr<IPlayChannelLeaveSink> sink = std::move(m_leaveSink);
  sink->OnPlayChannelLeft();
}
void CPlayChannelPhases::SetChannelRecord(const ChannelRecord& record) { m_core->ChannelRecord = record; }
void CPlayChannelPhases::SetStartBlock(const StreamStartBlock& block) { m_core->StartBlock = block; }
void CPlayChannelPhases::SetServiceType(uint32_t serviceType) { m_core->ServiceType = serviceType; }
void CPlayChannelPhases::SetFailureCode(uint32_t code) { m_core->SetFailure(code); }
HRESULT CPlayChannelPhases::StartMedia() { return m_core->Start(); }
HRESULT CPlayChannelPhases::StopMedia() { return m_core->Stop(); }

HRESULT CPlayChannelPhases::GetServerEntryManager(IServerEntryManager** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return m_core->GetServerEntryManager(out);
}

HRESULT CPlayChannelPhases::GetCommunicationOwner(ICommunicationOwner** out) {
  // The temporary pointer takes a reference on the core's owner object and Detach passes it to the
  // caller.
  if (out == nullptr) return E_POINTER;
  *out = CQKPtr<ICommunicationOwner>(static_cast<ICommunicationOwner*>(m_owner.Get())).Detach();
  return S_OK;
}

void CPlayChannelPhases::SetRejectionMark(uint32_t mark) { m_core->RejectionMark = mark; }
