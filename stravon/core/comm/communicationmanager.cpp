/*
 * Keeps a node's connections in lists by state and moves them along. A pending peer is only an
 * address; once connected it waits in preparing, becomes unused when attached, and then goes
 * through using, free and reactivating back to unused. Accepted connections enter at unused.
 * OnTimePiece does the timed work: connecting, closing and reactivating. The lists are guarded by
 * m_lock; connections to be closed are taken out under it, collected, and closed after it is
 * released.
 */
#include "stravon/core/comm/communicationmanager.h"

#include <algorithm>

#include "platform/win32/tick.h"
#include "shared/pooled.h"
#include "stravon/core/comm/accessrules.h"
#include "stravon/core/comm/communicationtraits.h"
#include "stravon/core/comm/incomingplaces.h"
#include "stravon/core/comm/muldiv.h"
#include "stravon/core/comm/tuningrules.h"
#include "stravon/core/debug/debugdump.h"
#include "stravon/core/kernparameterblock.h"

namespace {

// A tick to store as the start of a wait: 0xFFFFFFFF stands for "never", so
// a tick that happens to be it is stored one step off.
uint32_t StartTickNow() {
  const uint32_t now = GetTickCount();
  return now == 0xFFFFFFFFu ? now - 1 : now;
}


using Guard = std::lock_guard<std::recursive_mutex>;

// Settings are signed but spans are unsigned: -1 becomes 0xFFFFFFFF, which CloseSlowPreparations
// takes as no limit.
uint32_t Span(int32_t value) { return static_cast<uint32_t>(value); }

// The remote end of a connection: its target when outgoing, its peer when
// incoming.
HRESULT ReadRemote(IComm* comm, int32_t* direction, IpEndPoint* remote) {
  if (comm == nullptr) return E_INVALIDARG;
  HRESULT hr = comm->GetDirection(direction);
  if (FAILED(hr)) return hr;
  if (*direction == COMM_DIRECTION_OUTGOING) return comm->GetTargetEndPoint(remote);
  if (*direction == COMM_DIRECTION_INCOMING) return comm->GetPeerEndPoint(remote);
  return E_UNEXPECTED;
}

// Compares interface pointers, not addresses of the remote; gives end() when the connection is not
// in the list.
template <class List>
auto FindComm(List& list, IComm* comm) {
  return std::find_if(list.begin(), list.end(), [comm](const CommunicationEntry& e) { return e.Comm.Get() == comm; });
}

// Run by its callers after m_lock is released and after the entries have left their lists. An
// OnDetached that follows from a Close therefore finds no entry to move, bar or note as lost.
void CloseAll(std::vector<CQKPtr<IComm>>& closing) {
  for (const auto& comm : closing) comm->Close();
  closing.clear();
}

}  // namespace

CCommunicationManager::~CCommunicationManager() { Stop(); }

HRESULT CCommunicationManager::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ICommunicationManager, ICommEvent, IXDebugger, ICommunicationServed>(this, iid, out);
}

HRESULT CCommunicationManager::Init(ICommunicationOwner* owner, ICommunicationManagerCallback* callback,
                                    IIpBlacklist* blacklist) {
  if (owner == nullptr) return E_UNEXPECTED;
  CQKPtr<IThreadBody> body;
  const HRESULT hr = owner->GetThreadBody(body.Put());
  if (FAILED(hr)) return hr;
  if (!body) return E_UNEXPECTED;
  {
    // Everything is stored before the time piece is added, because OnTimePiece may run on the
    // thread body from then on and needs the owner. If adding fails the references stay set, and
    // Stop has to release them.
    Guard hold(m_lock);
    m_owner = CQKPtr<ICommunicationOwner>(owner);
    m_callback = CQKPtr<ICommunicationManagerCallback>(callback);
    m_blacklist = CQKPtr<IIpBlacklist>(blacklist);
    m_threadBody = body;
  }
  return body->AddTimePiece(static_cast<ITimePiece*>(this), TIMEPIECE_SLOW);
}

// Returns a counted reference, so callers can use the owner without the lock even if Stop clears
// m_owner meanwhile.
CQKPtr<ICommunicationOwner> CCommunicationManager::Owner() {
  Guard hold(m_lock);
  return m_owner;
}

HRESULT CCommunicationManager::GetCommEvent(ICommEvent** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = static_cast<ICommEvent*>(this);
  AddRef();
  return S_OK;
}

// Needs m_lock held. The port is ignored, so a second port at a known address is known too. Free
// connections are left out because AddPendingPeer looks for them itself and reuses them.
bool CCommunicationManager::IsKnownAddress(uint32_t address) const {
  for (const auto& p : m_pending) {
    if (p.Address == address) return true;
  }
  for (const Entries* list : {&m_preparing, &m_unused, &m_using, &m_reactivating}) {
    for (const auto& e : *list) {
      if (e.Remote.address == address) return true;
    }
  }
  return false;
}

// Needs m_lock held. Here address and port must both match, so several connections from one
// address can coexist, and a free connection counts as known.
bool CCommunicationManager::IsKnownRemote(const IpEndPoint& remote) const {
  for (const Entries* list : {&m_preparing, &m_unused, &m_using, &m_free}) {
    for (const auto& e : *list) {
      if (e.Remote == remote) return true;
    }
  }
  return false;
}

// Needs m_lock held. Finds room for one incoming connection, closing another if it must. With a
// capacity of 10 and a total of 20: 9 incoming and 19 held leave room; 10 incoming, or 20 held,
// means one incoming connection has to give way; 11 incoming or 21 held is a refusal. Outgoing
// connections count toward held but are never chosen to go.
HRESULT CCommunicationManager::MakeIncomingPlace(uint32_t now, uint32_t address, Closing* closing) {
  struct At {
    Entries* list;
    size_t index;
  };
  // where and places grow in step, so the index chosen in places leads back to the list and
  // position of that entry. No list may change between this scan and the erase below.
  std::vector<At> where;
  std::vector<IncomingPlace> places;
  size_t held = 0;
  for (Entries* list : {&m_preparing, &m_unused, &m_using, &m_free, &m_reactivating}) {
    held += list->size();
    for (size_t i = 0; i < list->size(); ++i) {
      const CommunicationEntry& e = (*list)[i];
      if (e.Direction != COMM_DIRECTION_INCOMING) continue;
      IncomingPlace p;
      p.address = e.Remote.address;
      // Unsigned subtraction stays right when the tick count wraps: created at 0xFFFFFFF0 and now
      // 0x10 gives 0x20, 32 ms.
      p.sinceAccepted = now - e.CreatedTick;
      // For a connection never served, sinceServed keeps its initial value instead of a span
      // computed from the marker.
      if (e.ServedTick != 0xFFFFFFFFu) p.sinceServed = now - e.ServedTick;
      p.sinceGroupLost = m_lostPlaces.Since(e.Remote.address, now);
      if (e.Traits) {
        uint32_t last = 0;
        e.Traits->GetRequestWorkload(&p.answered);
        e.Traits->GetLastRequestTick(&last);
        // The last request tick means something only once a request was answered; otherwise
        // sinceAnswered keeps its initial value.
        if (p.answered > 0) p.sinceAnswered = now - last;
      }
      where.push_back(At{list, i});
      places.push_back(p);
    }
  }
  const size_t capacity = IncomingPeerCapability();
  const size_t total = static_cast<size_t>(NonNegative(g_kernParameters.TotalPeerCapability));
  if (places.size() < capacity && held < total) return S_OK;
  // One connection gives way at most: past that the newcomer is refused.
  if (places.size() > capacity || held > total || places.empty()) return E_ACCESSDENIED;
  const int victim =
      ChooseIncomingToEvict(places, static_cast<uint32_t>(capacity), m_lostPlaces.Since(address, now));
  if (victim < 0) return E_ACCESSDENIED;
  Entries& list = *where[static_cast<size_t>(victim)].list;
  const auto it = list.begin() + static_cast<ptrdiff_t>(where[static_cast<size_t>(victim)].index);
  // Noted after the choice, so this loss does not count for the newcomer being judged. As the
  // entry leaves the list here, OnDetached will not note the same loss again.
  m_lostPlaces.Note(it->Remote.address, now);
  closing->push_back(std::move(it->Comm));
  list.erase(it);
  return S_OK;
}

// Brings the number of connections and pending peers up to the target by reactivating free ones,
// and reports when those run out. With a target of 10, 6 counted and 3 free, all three move, the
// count ends at 9 and needMore is true. Without an owner nothing is needed.
HRESULT CCommunicationManager::Replenish(bool* needMore) {
  if (needMore == nullptr) return E_INVALIDARG;
  *needMore = false;
  CQKPtr<ICommunicationOwner> owner = Owner();
  if (!owner) return S_OK;
  const KernParameterBlock& p = g_kernParameters;
  // The owner is asked before the lock is taken. Behind NAT the target is the full peer
  // capability; otherwise it is the usable capability plus a reserve of known peers.
  const int64_t target = owner->IsBehindNat() ? NonNegative(p.TotalPeerCapability)
                                              : static_cast<int64_t>(UsablePeerCapability(owner.Get(), true)) +
                                                    NonNegative(p.MoreKnownPeerCount);
  Guard hold(m_lock);
  // Free connections are not counted, since they are the stock the loop draws on.
  int64_t count = static_cast<int64_t>(m_reactivating.size() + m_using.size() + m_unused.size() +
                                       m_preparing.size() + m_pending.size());
  const uint32_t now = StartTickNow();
  while (count < target) {
    if (m_free.empty()) {
      *needMore = true;
      break;
    }
    // Entries join m_free at the back, so the front one has been free longest.
    CommunicationEntry e = std::move(m_free.front());
    m_free.erase(m_free.begin());
    e.ReactivateTick = now;
    // No added wait: the entry is due for the next Reactivate.
    e.ReactivateDelay = 0;
    m_reactivating.push_back(std::move(e));
    ++count;
  }
  return S_OK;
}

// Queues a peer to be connected after delayMs. S_FALSE means that a free connection to the address
// was found and is reactivated instead; connectionType, pushBack and traits are then unused.
// E_ACCESSDENIED means the address is already known or the queue is full.
HRESULT CCommunicationManager::AddPendingPeer(int32_t connectionType, const IpEndPoint& address, uint32_t delayMs,
                                              bool pushBack, ICommunicationTraits* traits) {
  Guard hold(m_lock);
  if (IsKnownAddress(address.address)) return E_ACCESSDENIED;
  const uint32_t now = StartTickNow();
  auto free = std::find_if(m_free.begin(), m_free.end(),
                           [&](const CommunicationEntry& e) { return e.Remote.address == address.address; });
  if (free != m_free.end()) {
    CommunicationEntry e = std::move(*free);
    m_free.erase(free);
    e.ReactivateTick = now;
    e.ReactivateDelay = delayMs;
    m_reactivating.push_back(std::move(e));
    return S_FALSE;
  }
  // The limit applies to new entries only; reusing a free connection above is possible even with a
  // full queue.
  if (m_pending.size() >= kMaxPendingPeers) return E_ACCESSDENIED;
  PendingPeerEntry entry{now, delayMs, address.address, address.port, connectionType,
                         CQKPtr<ICommunicationTraits>(traits)};
  // PromotePending starts at the front, so a peer put there is tried before the others that are
  // due.
  if (pushBack) {
    m_pending.push_back(std::move(entry));
  } else {
    m_pending.push_front(std::move(entry));
  }
  return S_OK;
}

HRESULT CCommunicationManager::HasFreeCapacity(bool* free) {
  if (free == nullptr) return E_INVALIDARG;
  Guard hold(m_lock);
  // Pending peers count as taken places and free connections do not. With a capability of 20, a
  // sum of 19 leaves room and 20 does not.
  const size_t n = m_pending.size() + m_preparing.size() + m_unused.size() + m_using.size() + m_reactivating.size();
  *free = static_cast<int64_t>(n) < NonNegative(g_kernParameters.TotalPeerCapability);
  return S_OK;
}

HRESULT CCommunicationManager::GetPendingPeerCount(uint32_t* count) {
  if (count == nullptr) return E_INVALIDARG;
  Guard hold(m_lock);
  *count = static_cast<uint32_t>(m_pending.size());
  return S_OK;
}

// Either output may be null. The list can shrink between GetPendingPeerCount and this call, so a
// caller looping over indexes must expect E_UNEXPECTED.
HRESULT CCommunicationManager::GetPendingPeer(uint32_t index, int32_t* connectionType, IpEndPoint* address) {
  Guard hold(m_lock);
  if (index >= m_pending.size()) return E_UNEXPECTED;
  const PendingPeerEntry& p = m_pending[index];
  if (connectionType != nullptr) *connectionType = p.ConnectionType;
  if (address != nullptr) *address = IpEndPoint{p.Address, p.Port};
  return S_OK;
}

// The list is passed by reference and read only under the lock. The caller receives a reference of
// its own and must release it. beyond is the result for an index past the end, which differs for
// the reactivating list.
HRESULT CCommunicationManager::GetAt(const Entries& list, uint32_t index, IComm** out, HRESULT beyond) {
  if (out == nullptr) return E_INVALIDARG;
  Guard hold(m_lock);
  if (index >= list.size()) return beyond;
  *out = CQKPtr<IComm>(list[index].Comm).Detach();
  return S_OK;
}

// Forms a whole function body: it relies on a parameter named count, and the lock it takes lasts
// until its own return.
#define ZEP_COUNT_OF(list)                                \
  if (count == nullptr) return E_INVALIDARG;              \
  Guard hold(m_lock);                                     \
  *count = static_cast<uint32_t>(list.size());            \
  return S_OK

HRESULT CCommunicationManager::GetPreparingCount(uint32_t* count) { ZEP_COUNT_OF(m_preparing); }
HRESULT CCommunicationManager::GetUnusedCount(uint32_t* count) { ZEP_COUNT_OF(m_unused); }
HRESULT CCommunicationManager::GetUsingCount(uint32_t* count) { ZEP_COUNT_OF(m_using); }
HRESULT CCommunicationManager::GetFreeCount(uint32_t* count) { ZEP_COUNT_OF(m_free); }
HRESULT CCommunicationManager::GetReActivatingCount(uint32_t* count) { ZEP_COUNT_OF(m_reactivating); }
#undef ZEP_COUNT_OF

HRESULT CCommunicationManager::GetPreparing(uint32_t index, IComm** out) {
  return GetAt(m_preparing, index, out, E_UNEXPECTED);
}
HRESULT CCommunicationManager::GetUnused(uint32_t index, IComm** out) {
  return GetAt(m_unused, index, out, E_UNEXPECTED);
}
HRESULT CCommunicationManager::GetUsing(uint32_t index, IComm** out) {
  return GetAt(m_using, index, out, E_UNEXPECTED);
}
HRESULT CCommunicationManager::GetFree(uint32_t index, IComm** out) { return GetAt(m_free, index, out, E_UNEXPECTED); }
HRESULT CCommunicationManager::GetReActivating(uint32_t index, IComm** out) {
  return GetAt(m_reactivating, index, out, E_FAIL);
}

// Both list changes happen under one lock, so no other thread sees the connection in neither list.
// A connection not in the expected list gives E_UNEXPECTED and nothing moves, which keeps callers
// to the permitted order of states.
HRESULT CCommunicationManager::Move(Entries& from, Entries& to, IComm* comm, uint32_t delay, bool reactivate) {
  Guard hold(m_lock);
  auto it = FindComm(from, comm);
  if (comm == nullptr || it == from.end()) return E_UNEXPECTED;
  CommunicationEntry e = std::move(*it);
  from.erase(it);
  // Only a move to m_reactivating starts a wait; the other moves leave the old values in place.
  if (reactivate) {
    e.ReactivateTick = StartTickNow();
    e.ReactivateDelay = delay;
  }
  to.push_back(std::move(e));
  return S_OK;
}

// These three are the steps a caller makes; the way back from reactivating to unused is taken by
// Reactivate when the delay is over.
HRESULT CCommunicationManager::UseCommunication(IComm* comm) { return Move(m_unused, m_using, comm, 0, false); }
HRESULT CCommunicationManager::FreeCommunication(IComm* comm) { return Move(m_using, m_free, comm, 0, false); }
HRESULT CCommunicationManager::ReactivateCommunication(IComm* comm, uint32_t delayMs) {
  return Move(m_free, m_reactivating, comm, delayMs, true);
}

// Empties the manager and closes its connections. It can be called again, as the destructor does:
// the second call finds no body and no entries. Once m_owner is cleared, a late OnTimePiece
// returns without work.
HRESULT CCommunicationManager::Stop() {
  // Declared outside the locked block, so the references moved into these are released only after
  // the lock is gone.
  CQKPtr<IThreadBody> body;
  CQKPtr<ICommunicationManagerCallback> callback;
  CQKPtr<ICommunicationOwner> owner;
  std::deque<PendingPeerEntry> pending;
  Closing closing;
  {
    Guard hold(m_lock);
    body = std::move(m_threadBody);
    callback = std::move(m_callback);
    owner = std::move(m_owner);
    pending.swap(m_pending);
    for (Entries* list : {&m_preparing, &m_unused, &m_using, &m_free, &m_reactivating}) {
      // Taking the connections out of the lists first keeps the detaching that follows from being
      // handled as a lost connection.
      for (auto& e : *list) closing.push_back(std::move(e.Comm));
      list->clear();
    }
  }
  if (body) body->RemoveTimePiece(static_cast<ITimePiece*>(this));
  CloseAll(closing);
  return S_OK;
}

// Must run before the connection gets its entry, or IsKnownRemote would find the connection
// itself. A failure to set the idle timeout also counts as a refusal.
HRESULT CCommunicationManager::CheckAcceptance(IComm* comm, int32_t direction, const IpEndPoint& remote) {
  if (!IsCommunicationAllowed(direction, remote.address) || IsKnownRemote(remote)) return E_ACCESSDENIED;
  return comm->SetIdleTimeout(Span(g_kernParameters.Communication_SnabTimeout));
}

// Runs under m_lock, taken by OnTimePiece. An OnAttached on another thread therefore has to wait
// until the new entry is in m_preparing, where it looks for it.
HRESULT CCommunicationManager::ConnectPending(const PendingPeerEntry& peer, ICommunicationCenter* center,
                                              IIpBlacklist* blacklist, Closing* closing) {
  bool barred = false;
  // Only a clear yes from the blacklist bars the peer; no blacklist or a failed lookup lets it
  // pass.
  if (blacklist != nullptr && SUCCEEDED(blacklist->Contains(peer.Address, &barred)) && barred) return E_ACCESSDENIED;
  if (center == nullptr) return E_UNEXPECTED;
  CQKPtr<IComm> comm;
  HRESULT hr = center->Connect(peer.ConnectionType, IpEndPoint{peer.Address, peer.Port}, static_cast<ICommEvent*>(this),
                               peer.Traits.Get(), comm.Put(), 1, 1);
  if (FAILED(hr)) return hr;
  if (!comm) return E_UNEXPECTED;
  int32_t direction = -1;
  IpEndPoint remote = kNullIpEndPoint;
  hr = ReadRemote(comm.Get(), &direction, &remote);
  if (SUCCEEDED(hr)) hr = CheckAcceptance(comm.Get(), direction, remote);
  if (FAILED(hr)) {
    // The connection already exists, so a refusal has to close it; that is left to the caller,
    // after the lock is released.
    closing->push_back(comm);
    return hr;
  }
  // The creation tick starts the wait that CloseSlowPreparations measures and OnDetached compares
  // with BlackIp_Condition.
  m_preparing.push_back(CommunicationEntry{comm, COMM_DIRECTION_OUTGOING, remote, StartTickNow(), 0xFFFFFFFFu,
                                           0xFFFFFFFFu});
  return S_OK;
}

// Connects peers whose delay is over, front to back, until m_preparing is full. One not yet due is
// passed over and does not hold up those behind it. With a maximum of 4 and 3 preparing, the first
// success ends the loop, while failures let it go on.
void CCommunicationManager::PromotePending(uint32_t now, ICommunicationCenter* center, Closing* closing) {
  const int64_t most = NonNegative(g_kernParameters.MaxPreparingPeerCount);
  if (m_pending.empty() || static_cast<int64_t>(m_preparing.size()) >= most) return;
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    if (!IsTimeElapsedAt(now, it->StartTick, it->Delay)) {
      ++it;
      continue;
    }
    PendingPeerEntry peer = std::move(*it);
    // The entry is out of the queue before connecting, and the iterator already stands on the next
    // one.
    it = m_pending.erase(it);
    // A refused or failed connect drops the peer; only a new list brings it back.
    if (FAILED(ConnectPending(peer, center, m_blacklist.Get(), closing))) continue;
    if (static_cast<int64_t>(m_preparing.size()) >= most) break;
  }
}

// Gives up on outgoing connections that were not attached within Wait_PreparingClient.
void CCommunicationManager::CloseSlowPreparations(uint32_t now, Closing* closing) {
  const uint32_t wait = Span(g_kernParameters.Wait_PreparingClient);
  if (wait == 0xFFFFFFFFu) return;
  for (auto it = m_preparing.begin(); it != m_preparing.end();) {
    if (IsTimeElapsedAt(now, it->CreatedTick, wait)) {
      // As the entry is gone before the close, OnDetached does not find it in m_preparing and does
      // not bar its address.
      closing->push_back(std::move(it->Comm));
      it = m_preparing.erase(it);
    } else {
      ++it;
    }
  }
}

// Closes every free connection that has no traits, belongs to a server, has been idle too long or,
// with closeUnworked, never had a request. Unlike the surplus methods below, it may close several
// in one run.
void CCommunicationManager::CloseIdleFree(uint32_t now, bool closeUnworked, Closing* closing) {
  const uint32_t maxIdle = Span(g_kernParameters.CommunicationSpan_MaxIdle);
  for (auto it = m_free.begin(); it != m_free.end();) {
    CQKPtr<ICommunicationTraits> traits;
    bool close = FAILED(GetCommunicationTraits(it->Comm.Get(), traits.Put()));
    if (!close) {
      uint8_t server = 0;
      uint32_t workload = 0, last = 0;
      traits->GetServerFlag(&server);
      traits->GetRequestWorkload(&workload);
      traits->GetLastRequestTick(&last);
      close = server != 0 || (closeUnworked && workload == 0) || IsTimeElapsedAt(now, last, maxIdle);
    }
    if (close) {
      closing->push_back(std::move(it->Comm));
      it = m_free.erase(it);
    } else {
      ++it;
    }
  }
}

// Closes at most one free connection per run, so a surplus shrinks step by step. The smallest
// reserved value goes, and of equal ones the later: with 5, 3, 3 it is the last.
void CCommunicationManager::CloseSurplusFree(uint32_t spare, Closing* closing) {
  if (m_free.size() <= spare) return;
  size_t chosen = 0;
  int32_t smallest = 0;
  for (size_t i = 0; i < m_free.size(); ++i) {
    int32_t value = 0;
    m_free[i].Comm->GetReservedValue(&value);
    if (i == 0 || value <= smallest) {
      chosen = i;
      smallest = value;
    }
    // A zero is taken at once without looking further: with 5, 0, 0 the middle entry goes.
    if (value == 0) break;
  }
  closing->push_back(std::move(m_free[chosen].Comm));
  m_free.erase(m_free.begin() + static_cast<ptrdiff_t>(chosen));
}

// Closes at most one connection in use per run, and only one older than CommunicationSpan_MinBusy.
// Of those the smallest reserved value goes, the later one on a tie.
void CCommunicationManager::CloseSurplusUsing(uint32_t now, uint32_t usable, Closing* closing) {
  if (m_using.size() <= usable) return;
  const size_t excess = m_using.size() - usable;
  const uint32_t minBusy = Span(g_kernParameters.CommunicationSpan_MinBusy);
  size_t young = 0;
  bool found = false;
  size_t chosen = 0;
  int32_t smallest = 0;
  for (size_t i = 0; i < m_using.size(); ++i) {
    if (IsTimeElapsedAt(now, m_using[i].CreatedTick, minBusy)) {
      int32_t value = 0;
      m_using[i].Comm->GetReservedValue(&value);
      if (!found || value <= smallest) {
        chosen = i;
        smallest = value;
        found = true;
      }
    } else if (++young > excess) {
      return;
    }
  }
  if (!found) return;
  bool pending = false;
  // A connection with requests under way stays open, and no other is chosen in its place; the next
  // run decides anew.
  if (SUCCEEDED(m_using[chosen].Comm->HasPendingRequests(&pending)) && pending) return;
  closing->push_back(std::move(m_using[chosen].Comm));
  m_using.erase(m_using.begin() + static_cast<ptrdiff_t>(chosen));
}

// Returns connections whose delay is over to m_unused, where UseCommunication can take them again.
void CCommunicationManager::Reactivate(uint32_t now) {
  for (auto it = m_reactivating.begin(); it != m_reactivating.end();) {
    if (IsTimeElapsedAt(now, it->ReactivateTick, it->ReactivateDelay)) {
      m_unused.push_back(std::move(*it));
      it = m_reactivating.erase(it);
    } else {
      ++it;
    }
  }
}

int32_t CCommunicationManager::OnTimePiece(uint32_t*) {
  CQKPtr<ICommunicationOwner> owner = Owner();
  if (!owner) return S_OK;
  // What the owner says is read before the lists are locked.
  const int32_t state = owner->GetChannelState();
  const bool behindNat = owner->IsBehindNat();
  const uint32_t spare = SparePeerCapability(owner.Get());
  const uint32_t usable = UsablePeerCapability(owner.Get(), false);
  // Connections that never had a request are kept while entering or in a channel, and behind NAT.
  const bool closeUnworked = state != PLAYCHANNEL_ENTERING && state != PLAYCHANNEL_IN_CHANNEL && !behindNat;
  CQKPtr<ICommunicationCenter> center;
  owner->GetCommunicationCenter(center.Put());
  Closing closing;
  {
    Guard hold(m_lock);
    const uint32_t now = GetTickCount();
    PromotePending(now, center.Get(), &closing);
    CloseSlowPreparations(now, &closing);
    // Idle ones go before the surplus is measured, so CloseSurplusFree counts only those worth
    // keeping.
    CloseIdleFree(now, closeUnworked, &closing);
    CloseSurplusFree(spare, &closing);
    CloseSurplusUsing(now, usable, &closing);
    Reactivate(now);
    m_lostPlaces.Expire(now);
  }
  CloseAll(closing);
  return S_OK;
}

// Takes a connection that is now open into m_unused. An incoming one has to pass the access rules
// and find a place; an outgoing one has to be waiting in m_preparing. On a failure no callback is
// made.
HRESULT CCommunicationManager::OnAttached(IComm* comm) {
  int32_t direction = -1;
  IpEndPoint remote = kNullIpEndPoint;
  HRESULT hr = ReadRemote(comm, &direction, &remote);
  if (FAILED(hr)) return hr;
  CQKPtr<ICommunicationTraits> traits;
  // Missing traits do not refuse the connection; its entry holds null, and MakeIncomingPlace then
  // judges it without request figures.
  if (direction == COMM_DIRECTION_INCOMING && FAILED(GetCommunicationTraits(comm, traits.Put()))) traits = nullptr;
  CQKPtr<ICommunicationManagerCallback> callback;
  Closing closing;
  {
    Guard hold(m_lock);
    if (direction == COMM_DIRECTION_INCOMING) {
      hr = CheckAcceptance(comm, direction, remote);
      const uint32_t now = StartTickNow();
      // Tried only after the newcomer is accepted, so one that is refused by the rules costs no
      // other connection its place.
      if (SUCCEEDED(hr)) hr = MakeIncomingPlace(now, remote.address, &closing);
      if (SUCCEEDED(hr)) {
        m_unused.push_back(CommunicationEntry{CQKPtr<IComm>(comm), direction, remote, now, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                              0xFFFFFFFFu, traits});
      }
    } else {
      auto it = FindComm(m_preparing, comm);
      if (it == m_preparing.end()) {
        // No longer in m_preparing, for example because CloseSlowPreparations or Stop took it out.
        hr = E_ACCESSDENIED;
      } else {
        m_unused.push_back(std::move(*it));
        m_preparing.erase(it);
      }
    }
    // Copied under the lock and called after it, so Stop may clear m_callback in the meantime.
    callback = m_callback;
  }
  CloseAll(closing);
  if (FAILED(hr)) return hr;
  if (callback) {
    hr = callback->OnCommunicationOpened(comm);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Forgets a closed connection, wherever it is listed. Depending on its list and direction, the
// address may be barred, the loss noted, or the peer queued for a new connection.
HRESULT CCommunicationManager::OnDetached(IComm* comm, int32_t reason) {
  CQKPtr<ICommunicationManagerCallback> callback;
  {
    Guard hold(m_lock);
    callback = m_callback;
  }
  // Told first, while the connection is still in its list.
  if (callback) callback->OnCommunicationClosed(comm, reason);
  const KernParameterBlock& p = g_kernParameters;
  CQKPtr<IIpBlacklist> blacklist;
  uint32_t barred = 0;
  bool bar = false;
  {
    Guard hold(m_lock);
    const uint32_t now = GetTickCount();
    auto preparing = FindComm(m_preparing, comm);
    if (preparing != m_preparing.end()) {
      // An outgoing connection that ends before being attached gets its address barred, but only
      // if at least BlackIp_Condition has passed since it was created; a quicker failure has no
      // such effect.
      if (preparing->Direction == COMM_DIRECTION_OUTGOING &&
          IsTimeElapsedAt(now, preparing->CreatedTick, Span(p.BlackIp_Condition))) {
        bar = true;
        barred = preparing->Remote.address;
        blacklist = m_blacklist;
      }
      m_preparing.erase(preparing);
    }
    // An incoming connection still in a list held its place until now (the
    // manager's own closes take the entry out first): its /24 lost it.
    for (Entries* list : {&m_unused, &m_using, &m_free}) {
      auto it = FindComm(*list, comm);
      if (it == list->end()) continue;
      if (it->Direction == COMM_DIRECTION_INCOMING) m_lostPlaces.Note(it->Remote.address, now);
      list->erase(it);
    }
    auto reactivating = FindComm(m_reactivating, comm);
    if (reactivating != m_reactivating.end()) {
      CommunicationEntry e = std::move(*reactivating);
      m_reactivating.erase(reactivating);
      if (e.Direction == COMM_DIRECTION_INCOMING) m_lostPlaces.Note(e.Remote.address, now);
      CQKPtr<ICommunicationTraits> traits;
      int32_t type = -1;
      // An outgoing connection lost while waiting to be reactivated becomes a pending peer again.
      // Tick and delay are carried over, so the wait goes on: with a delay of 5000 ms and a loss
      // after 2000, 3000 remain. Without readable traits, or with a full queue, the peer is
      // dropped.
      if (e.Direction == COMM_DIRECTION_OUTGOING && SUCCEEDED(GetCommunicationTraits(comm, traits.Put())) &&
          SUCCEEDED(traits->GetConnectionType(&type)) && m_pending.size() < kMaxPendingPeers) {
        m_pending.push_back(
            PendingPeerEntry{e.ReactivateTick, e.ReactivateDelay, e.Remote.address, e.Remote.port, type, traits});
      }
    }
  }
  // The blacklist is called after the lock is released, with the address and reference copied
  // under it.
  if (bar && blacklist) blacklist->Add(barred, Span(p.BlackIp_BlackSpan));
  return S_OK;
}

// Records when a connection was last served, which MakeIncomingPlace weighs when choosing who
// gives way. S_FALSE means the connection is in none of the lists.
HRESULT CCommunicationManager::NoteServed(IComm* comm) {
  if (comm == nullptr) return E_INVALIDARG;
  Guard hold(m_lock);
  for (Entries* list : {&m_preparing, &m_unused, &m_using, &m_free, &m_reactivating}) {
    auto it = FindComm(*list, comm);
    if (it != list->end()) {
      // The plain tick could be 0xFFFFFFFF, which would read as never served.
      it->ServedTick = StartTickNow();
      return S_OK;
    }
  }
  return S_FALSE;
}

HRESULT CCommunicationManager::GetDebugInfo(IStringDictionary** out) {
  return CreateDebugDictionary(static_cast<IXDebugger*>(this), out);
}

// Holds the lock throughout, so the indexes written belong to one state of the lists.
HRESULT CCommunicationManager::Dump(IStringDictionary* dictionary) {
  if (dictionary == nullptr) return E_INVALIDARG;
  Guard hold(m_lock);
  for (size_t i = 0; i < m_pending.size(); ++i) {
    const PendingPeerEntry& p = m_pending[i];
    AddDebugIndexed(dictionary, L"CommunicationManager.PendingPeer", static_cast<uint32_t>(i),
                    ModeEndPoint{static_cast<uint32_t>(p.ConnectionType), p.Address, p.Port});
  }
  const struct {
    const wchar_t* key;
    const Entries* list;
  } lists[] = {{L"CommunicationManager.Preparing", &m_preparing},
               {L"CommunicationManager.Unused", &m_unused},
               {L"CommunicationManager.Using", &m_using},
               {L"CommunicationManager.Free", &m_free},
               {L"CommunicationManager.ReActiving", &m_reactivating}};
  for (const auto& l : lists) {
    for (size_t i = 0; i < l.list->size(); ++i) {
      const CommunicationEntry& e = (*l.list)[i];
      const uint32_t index = static_cast<uint32_t>(i);
      // Both figures are written as 0 when the connection has no traits.
      uint32_t last = 0, workload = 0;
      CQKPtr<ICommunicationTraits> traits;
      if (SUCCEEDED(GetCommunicationTraits(e.Comm.Get(), traits.Put()))) {
        traits->GetLastRequestTick(&last);
        traits->GetRequestWorkload(&workload);
      }
      AddDebugIndexedEndPoint(dictionary, l.key, index, L".ep", e.Remote);
      // The label names this node's side: client where it made the connection, server where it
      // accepted it.
      AddDebugIndexedText(dictionary, l.key, index, L".conntype",
                          e.Direction == COMM_DIRECTION_OUTGOING ? L"client" : L"server");
      AddDebugIndexedNumber(dictionary, l.key, index, L".LastReqTick", last);
      AddDebugIndexedNumber(dictionary, l.key, index, L".ReqWorkload", workload);
    }
  }
  return S_OK;
}

HRESULT CreateCommunicationManager(ICommunicationOwner* owner, ICommunicationManagerCallback* callback,
                                   IIpBlacklist* blacklist, CQKPtr<CCommunicationManager>* out) {
  if (out == nullptr) return E_INVALIDARG;
  CQKPtr<CCommunicationManager> manager = CreatePooled<CCommunicationManager>();
  const HRESULT hr = manager->Init(owner, callback, blacklist);
  if (FAILED(hr)) {
    // Init may have failed after storing its references, and Stop releases the owner, callback and
    // thread body. out is written only on success.
    manager->Stop();
    return hr;
  }
  *out = std::move(manager);
  return S_OK;
}
