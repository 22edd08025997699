/*
 * Drives the part's entries from the tick: each connection taken from the communication manager
 * becomes an entry, is served on every tick and leaves through one drop path. ServeEntry moves an
 * entry from status request to main session to delay and back, and a false from a step it checks
 * ends the entry. DropEntry then either hands the connection back to the manager or closes it.
 * Party keys made here link an entry to the memory and the judge, which outlast it.
 */
#include "stravon/session/fetch/phasepart_obtainsample.h"

#include <utility>

#include "shared/pooled.h"
#include "stravon/core/comm/accessrules.h"
#include "stravon/core/comm/communicationtraits.h"
#include "stravon/core/comm/tuningrules.h"
#include "stravon/core/kernparameterblock.h"

CPhasePart_ObtainSample2::CPhasePart_ObtainSample2(IObtainSampleOwner* owner) : m_owner(owner) {}

CPhasePart_ObtainSample2::~CPhasePart_ObtainSample2() {
  // Nothing an entry started may outlive the part.
  for (Entry& entry : m_entries) ReleaseItems(entry);
  AbortHedges();
}

HRESULT CPhasePart_ObtainSample2::Create(IObtainSampleOwner* owner, CQKPtr<CPhasePart_ObtainSample2>* out) {
  if (owner == nullptr || out == nullptr) return E_POINTER;
  *out = CreatePooled<CPhasePart_ObtainSample2>(owner);
  return S_OK;
}

HRESULT CreateObtainSamplePart(IObtainSampleOwner* owner, CPhase** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  CQKPtr<CPhasePart_ObtainSample2> part;
  const HRESULT hr = CPhasePart_ObtainSample2::Create(owner, &part);
  if (FAILED(hr)) return hr;
  *out = part.Detach();
  return S_OK;
}

HRESULT CPhasePart_ObtainSample2::OnStart() { return S_OK; }

// The entries leave the member list before anything is aborted, so the part already counts none
// while their items are released.
HRESULT CPhasePart_ObtainSample2::OnFinish(bool, bool) {
  std::list<Entry> entries;
  entries.swap(m_entries);
  for (Entry& entry : entries) ReleaseItems(entry);
  AbortHedges();
  ForgetStartReach();
  return S_OK;
}

// Serving comes first, so places freed by dropped entries can be filled in the same tick.
// NoteStartReach comes last and sees the entries as the tick leaves them.
HRESULT CPhasePart_ObtainSample2::OnTick() {
  ServeTaskItems();
  HedgeSlowHeaders();
  JudgeHeaders();
  WatchHeaderAlone();
  TakeMoreCommunication();
  AddMoreTasks();
  NoteStartReach();
  return S_OK;
}

// The view is built aside and copied at the end, so a failed call leaves the caller's value
// untouched.
HRESULT CPhasePart_ObtainSample2::GetEntryView(size_t index, EntryView* out) const {
  if (out == nullptr) return E_POINTER;
  if (index >= m_entries.size()) return E_INVALIDARG;
  auto it = m_entries.begin();
  std::advance(it, static_cast<std::ptrdiff_t>(index));
  const Entry& e = *it;
  EntryView v;
  v.comm = e.comm;
  v.server = e.server;
  v.statusPending = static_cast<bool>(e.status);
  v.mainRunning = static_cast<bool>(e.main);
  v.delayed = static_cast<bool>(e.delay);
  v.delay = e.delay ? e.delay->delay : 0;
  v.extras = e.extras.size();
  v.second = e.second;
  v.misses = e.misses;
  v.statusKnown = static_cast<bool>(e.lastStatus);
  *out = v;
  return S_OK;
}

CQKPtr<ICommunicationOwner> CPhasePart_ObtainSample2::CommOwner() const {
  CQKPtr<ICommunicationOwner> owner;
  if (FAILED(m_owner->GetCommunicationOwner(owner.Put()))) owner = nullptr;
  return owner;
}

void CPhasePart_ObtainSample2::TakeMoreCommunication() {
  CQKPtr<ICommunicationOwner> owner = CommOwner();
  if (!owner) return;
  const uint32_t limit = UsablePeerCapability(owner.Get(), true);
  if (m_entries.size() >= limit) return;
  CQKPtr<ICommunicationManager> manager;
  if (FAILED(owner->GetCommunicationManager(manager.Put())) || !manager) return;
  CQKPtr<IComm> comm = ChooseUnused(manager.Get(), limit);
  if (!comm) return;
  // The connection is claimed before AddEntry sends a request over it; if no entry comes of it, it
  // is given back.
  if (FAILED(manager->UseCommunication(comm.Get()))) return;
  if (!AddEntry(comm.Get())) manager->FreeCommunication(comm.Get());
}

namespace {

// A party's end point as a key, read as the communication rules read a
// connection's remote end: the end point connected to for a connection this
// side made, where the peer comes from for one it accepted. An accepted
// connection's target is the listener's entry (or a part of it), the same
// for every incoming peer, so it says nothing of the party.
uint64_t PartyOf(IComm* comm) {
  int32_t direction = -1;
  if (FAILED(comm->GetDirection(&direction))) direction = -1;
  IpEndPoint at{0, 0};
  HRESULT hr = E_UNEXPECTED;
  if (direction == COMM_DIRECTION_INCOMING) {
    hr = comm->GetPeerEndPoint(&at);
  } else {
    hr = comm->GetTargetEndPoint(&at);
    // An outgoing connection without a usable target falls back to the peer's end point.
    if (FAILED(hr) || (at.address == 0 && at.port == 0)) hr = comm->GetPeerEndPoint(&at);
  }
  if (FAILED(hr)) at = IpEndPoint{0, 0};
  // The address sits above the low 16 bits, which hold the port: address 2 with port 80 gives
  // 131152. Parties whose end point cannot be read all share the key 0.
  return (uint64_t{at.address} << 16) | at.port;
}

}  // namespace

// The entry joins the list only after its first status request is sent. On false the connection is
// still the caller's to give back.
bool CPhasePart_ObtainSample2::AddEntry(IComm* comm) {
  PeerTraits peer{};
  if (FAILED(GetCommunicationTraitsInfo(comm, nullptr, &peer, nullptr))) return false;
  const bool server = peer.IsServer != 0;
  const bool wanted = server ? g_kernParameters.debug_params.GetSample_FromServer.Get()
                             : g_kernParameters.debug_params.GetSample_FromSeed.Get();
  if (!wanted) return false;
  Entry entry;
  entry.comm = CQKPtr<IComm>(comm);
  entry.server = server;
  entry.party = PartyOf(comm);
  if (!StatusRefresh(entry)) {
    ReleaseItems(entry);
    return false;
  }
  m_entries.push_back(std::move(entry));
  return true;
}

void CPhasePart_ObtainSample2::ServeTaskItems() {
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    // Taken before serving, since the erase below invalidates the current iterator but not its
    // neighbours.
    const auto next = std::next(it);
    uint32_t reason = kDropNoReason;
    if (!ServeEntry(*it, &reason)) {
      // Out of the list first: dropping calls into the connection and the
      // communication manager.
      Entry dropped = std::move(*it);
      m_entries.erase(it);
      DropEntry(dropped, reason);
    }
    it = next;
  }
}

// The order matters: a finished main session is released before DelayCheck, which starts nothing
// while one is set.
bool CPhasePart_ObtainSample2::ServeEntry(Entry& entry, uint32_t* reason) {
  // A party the header judge named a liar is not asked again.
  if (ChooseDropOnServing(m_judge->IsLiar(entry.party)) == PartyDrop::kLiar) return false;
  if (!StatusRefresh(entry)) return false;
  // With no request, session or delay, nothing would ever move this entry on, so it is dropped
  // rather than kept in a place.
  if (!entry.status && !entry.main && !entry.delay) return false;
  if (!HandleStatusTask(entry, reason)) return false;
  if (entry.main) {
    bool finished = false;
    if (!HandleSampleTask(entry, entry.main.get(), false, &finished, reason)) return false;
    if (finished) {
      entry.main->session->Abort();
      entry.main.reset();
    }
  }
  if (!DelayCheck(entry)) return false;
  if (!HandleExtraTasks(entry)) return false;
  SecondCommTimeout(entry);
  return true;
}

// Each handle is cleared after its abort, so a second call finds nothing to do. The entry's own
// connection is left for the caller to close or hand back.
void CPhasePart_ObtainSample2::ReleaseItems(Entry& entry) {
  if (entry.status) entry.status->task->Abort();
  entry.status.reset();
  if (entry.main && entry.main->session) entry.main->session->Abort();
  entry.main.reset();
  entry.delay.reset();
  for (SampleItem& extra : entry.extras)
    if (extra && extra->session) extra->session->Abort();
  entry.extras.clear();
  if (entry.second) entry.second->Close();
  entry.second = nullptr;
  entry.secondTick = 0;
}

void CPhasePart_ObtainSample2::DropEntry(Entry& entry, uint32_t reason) {
  ReleaseItems(entry);
  CQKPtr<ICommunicationManager> manager;
  if (reason == kDropEnough) {
    CQKPtr<ICommunicationOwner> owner = CommOwner();
    if (owner && FAILED(owner->GetCommunicationManager(manager.Put()))) manager = nullptr;
  }
  // The manager is looked up only for kDropEnough, so the other reasons end here, as does a
  // hand-back when no manager can be had.
  if (!manager) {
    entry.comm->Close();
    return;
  }
  // Handed back: the party has nothing for now, but may have later.
  manager->FreeCommunication(entry.comm.Get());
  int32_t direction = -1;
  const uint32_t delay = static_cast<uint32_t>(g_kernParameters.DelayCommunicateToPeer_OnEnough.Get());
  // Only a server's connection with direction 0 is scheduled for reuse, and a setting of -1, read
  // as 0xFFFFFFFF, turns that off.
  if (SUCCEEDED(entry.comm->GetDirection(&direction)) && direction == 0 && entry.server && delay != 0xFFFFFFFFu)
    manager->ReactivateCommunication(entry.comm.Get(), delay);
}
