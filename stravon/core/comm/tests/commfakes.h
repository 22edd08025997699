// Test doubles for the communication rules and managers: a sample manager
// that reports the window, held count and comparison the test sets, a
// communication manager that records its pending peers, an owner that hands
// them out, a connection with a settable direction, end points and context,
// a communication center that records its listeners, a thread body that
// keeps its piece and an IP blacklist that records its bars.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shared/iipblacklist.h"
#include "shared/pooled.h"
#include "stravon/core/comm/icommunicationowner.h"
#include "stravon/core/peerentryaddress.h"
#include "testing/fakes/refusingsamplemanager.h"

namespace commtest {

// Answers only what is overridden here; the rest is left to CRefusingSampleManager. The fields
// have no lock, so set them before another thread asks.
class CFakeSampleManager : public testfakes::CRefusingSampleManager {
 public:
  HRESULT GetWindow(uint32_t* size, uint32_t* blockSize) override {
    *size = window;
    *blockSize = 1;
    return S_OK;
  }
  HRESULT GetCurrentHeader(IMediaHeader** out) override;
  // The existence passed in is ignored: the answer is whatever the test put in compareHere and
  // compareThere. On a failing compareResult both outputs stay untouched.
  HRESULT CompareExistence(ISampleExistence*, int32_t* onlyHere, int32_t* onlyThere) override {
    if (FAILED(compareResult)) return compareResult;
    *onlyHere = compareHere;
    *onlyThere = compareThere;
    return S_OK;
  }
  // Both ids are 0 whatever is held, so the count must be taken from `count` and not worked out
  // from the ids: with held = 50 the answer is first 0, last 0, count 50.
  HRESULT GetPackageInfo(bool all, uint32_t* firstId, uint32_t* lastId, uint32_t* count) override {
    if (all) return E_NOTIMPL;  // the rules count from the start id
    if (firstId != nullptr) *firstId = 0;
    if (lastId != nullptr) *lastId = 0;
    if (count != nullptr) *count = held;
    return S_OK;
  }

  uint32_t window = 1000;
  uint32_t held = 0;
  bool hasHeader = true;
  HRESULT compareResult = S_OK;
  int32_t compareHere = 0, compareThere = 0;
};

// One AddPendingPeer call.
struct PendingCall {
  int32_t type;
  IpEndPoint address;
  uint32_t delay;
  bool pushBack;
  // A reference of its own, so a test can still read the traits after the rules that made them
  // have returned.
  CQKPtr<ICommunicationTraits> traits;
};

// Records the pending peers and otherwise reports numbers the test sets. The counts have no
// connections behind them: with unused = 3, GetUnused(0) still fails, so code that walks the lists
// must cope with a failing index.
class CFakeCommManager : public ICommunicationManager {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommunicationManager>(this, iid, out);
  }
  HRESULT GetCommEvent(ICommEvent**) override { return E_NOTIMPL; }
  // The flag is written even when replenishResult is a failure, so a test can combine the two
  // freely.
  HRESULT Replenish(bool* needMore) override {
    *needMore = replenishNeedMore;
    return replenishResult;
  }
  HRESULT AddPendingPeer(int32_t type, const IpEndPoint& address, uint32_t delay, bool pushBack,
                         ICommunicationTraits* traits) override {
    // Recorded before the result is returned, so an offer refused through addResult is still
    // visible to the test.
    calls.push_back(PendingCall{type, address, delay, pushBack, CQKPtr<ICommunicationTraits>(traits)});
    return addResult;
  }
  HRESULT HasFreeCapacity(bool* free) override {
    *free = hasFree;
    return S_OK;
  }
  // The assignment binds tighter than the comma: the count is written first and S_OK is what gets
  // returned. The one-line getters below work the same way.
  HRESULT GetPendingPeerCount(uint32_t* count) override { return *count = 0, S_OK; }
  HRESULT GetPendingPeer(uint32_t, int32_t*, IpEndPoint*) override { return E_UNEXPECTED; }
  HRESULT GetPreparingCount(uint32_t* count) override { return *count = 0, S_OK; }
  HRESULT GetPreparing(uint32_t, IComm**) override { return E_UNEXPECTED; }
  HRESULT GetUnusedCount(uint32_t* count) override { return *count = unused, S_OK; }
  HRESULT GetUnused(uint32_t, IComm**) override { return E_UNEXPECTED; }
  HRESULT GetUsingCount(uint32_t* count) override { return *count = inUse, S_OK; }
  HRESULT GetUsing(uint32_t, IComm**) override { return E_UNEXPECTED; }
  HRESULT GetFreeCount(uint32_t* count) override { return *count = free, S_OK; }
  HRESULT GetFree(uint32_t, IComm**) override { return E_UNEXPECTED; }
  HRESULT GetReActivatingCount(uint32_t* count) override { return *count = 0, S_OK; }
  HRESULT GetReActivating(uint32_t, IComm**) override { return E_FAIL; }
  HRESULT UseCommunication(IComm*) override { return E_NOTIMPL; }
  HRESULT FreeCommunication(IComm*) override { return E_NOTIMPL; }
  HRESULT ReactivateCommunication(IComm*, uint32_t) override { return E_NOTIMPL; }
  HRESULT Stop() override { return S_OK; }

  std::vector<PendingCall> calls;
  HRESULT addResult = S_OK;
  // Independent of the `free` count: by default there is capacity although no free connection is
  // reported. A test of a full manager must clear this one.
  bool hasFree = true;
  bool replenishNeedMore = false;
  HRESULT replenishResult = S_OK;
  uint32_t unused = 0, inUse = 0, free = 0;
};

// Has no entries and opens none; it serves where the code under test only needs an entry manager
// to be present. CloseEntry answers S_FALSE, as there is nothing to close.
class CFakeEntryManager : public IServerEntryManager {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IServerEntryManager>(this, iid, out);
  }
  HRESULT SetEventSink(ICommEvent*) override { return S_OK; }
  HRESULT OpenEntry(int32_t, const IpEndPoint&, IpEndPoint*) override { return E_NOTIMPL; }
  HRESULT CloseEntry(int32_t, const IpEndPoint&) override { return S_FALSE; }
  HRESULT GetEntryCount(uint32_t* count) override { return *count = 0, S_OK; }
  HRESULT GetEntry(uint32_t, int32_t*, IpEndPoint*, IpEndPoint*) override { return E_UNEXPECTED; }
  HRESULT CloseAll() override { return S_OK; }
};

// The owner hands out whatever the test put in; null members are missing.
class CFakeOwner : public ICommunicationOwner {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommunicationOwner>(this, iid, out);
  }
  // The temporary pointer takes a reference and Detach passes it to the caller, who must release
  // it; the member keeps its own. A null member gives S_OK with a null pointer, so callers can't
  // rely on the result alone. The other getters do the same.
  HRESULT GetSampleManager(ISampleManager** out) override {
    *out = CQKPtr<ISampleManager>(sampleManager.Get()).Detach();
    return S_OK;
  }
  HRESULT GetCommunicationManager(ICommunicationManager** out) override {
    *out = CQKPtr<ICommunicationManager>(communicationManager).Detach();
    return S_OK;
  }
  HRESULT GetServerEntryManager(IServerEntryManager** out) override {
    *out = CQKPtr<IServerEntryManager>(entryManager).Detach();
    return S_OK;
  }
  HRESULT GetThreadBody(IThreadBody** out) override {
    *out = CQKPtr<IThreadBody>(threadBody).Detach();
    return S_OK;
  }
  HRESULT GetCommunicationCenter(ICommunicationCenter** out) override {
    *out = CQKPtr<ICommunicationCenter>(center).Detach();
    return S_OK;
  }
  bool IsBehindNat() override { return behindNat.load(); }
  // The test's list is searched first, then IsOwnLoopback decides, so an empty list does not have
  // to mean that no address is local.
  bool IsLocalAddress(uint32_t address) override {
    for (uint32_t a : localAddresses) {
      if (a == address) return true;
    }
    return IsOwnLoopback(address);  // as the kernel's own test
  }
  int32_t GetChannelState() override { return state.load(); }

  // Kept as the fake type, unlike the members below, so that a test can change its answers through
  // the owner.
  CQKPtr<CFakeSampleManager> sampleManager;
  CQKPtr<ICommunicationManager> communicationManager;
  CQKPtr<IServerEntryManager> entryManager;
  CQKPtr<IThreadBody> threadBody;
  CQKPtr<ICommunicationCenter> center;
  // This and `state` are atomic, so a test may flip them while another thread asks. The pointers
  // and localAddresses are not guarded and must be set before such a thread runs.
  std::atomic<bool> behindNat{false};
  std::vector<uint32_t> localAddresses;
  std::atomic<int32_t> state{PLAYCHANNEL_IN_CHANNEL};
};

// A connection whose direction, end points and context the test sets. It
// counts its closes and remembers its idle time-out and request sinks.
class CFakeComm : public IComm {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override { return QkQueryInterface<IComm>(this, iid, out); }
  // A refused call keeps the former context; a null object clears it.
  HRESULT SetContext(IQKUnknown* obj) override {
    if (FAILED(setContextResult)) return setContextResult;
    std::lock_guard<std::mutex> hold(m_lock);
    m_context = CQKPtr<IQKUnknown>(obj);
    return S_OK;
  }
  // The caller's reference is taken under the lock, so a SetContext on another thread can't
  // release the object in between. Without a context the answer is S_OK with a null pointer; a
  // failing getContextResult leaves `out` untouched.
  HRESULT GetContext(IQKUnknown** out) override {
    if (FAILED(getContextResult)) return getContextResult;
    std::lock_guard<std::mutex> hold(m_lock);
    *out = CQKPtr<IQKUnknown>(m_context).Detach();
    return S_OK;
  }
  HRESULT GetDirection(int32_t* d) override {
    if (FAILED(directionResult)) return directionResult;
    *d = direction;
    return S_OK;
  }
  // Always connected, even after Close; a test that needs a closed connection must look at
  // `closes` instead.
  HRESULT GetState(int32_t* s) override { return *s = COMM_STATE_CONNECTED, S_OK; }
  bool IsConnected() override { return true; }
  HRESULT GetLocalEndPoint(IpEndPoint* out) override { return *out = IpEndPoint{0x7F000001, 1}, S_OK; }
  HRESULT GetPeerEndPoint(IpEndPoint* out) override { return *out = peer, S_OK; }
  HRESULT GetTargetEndPoint(IpEndPoint* out) override { return *out = target, S_OK; }
  HRESULT SendRequest(IMessage*, IResponseSink2*, uint32_t) override { return E_NOTIMPL; }
  HRESULT CancelRequest(uint32_t) override { return S_FALSE; }
  HRESULT Send(IMessage*) override { return E_NOTIMPL; }
  HRESULT AddRequestSink(IRequestionSink2* sink) override {
    if (FAILED(addSinkResult)) return addSinkResult;
    std::lock_guard<std::mutex> hold(m_lock);
    sinks.emplace_back(sink);
    return S_OK;
  }
  // Nothing is taken out, so `sinks` shows every sink accepted so far, with a reference on each.
  HRESULT RemoveRequestSink(IRequestionSink2*) override { return S_OK; }
  // Only counts. No event sink is told, so OnDetached must come from the test itself.
  HRESULT Close() override {
    ++closes;
    return S_OK;
  }
  HRESULT GetReservedValue(int32_t* v) override { return *v = reserved, S_OK; }
  HRESULT HasPendingRequests(bool* p) override { return *p = pending, S_OK; }
  HRESULT SetIdleTimeout(uint32_t ms) override {
    // Stored before the result is returned, so the value asked for can be read even when
    // idleTimeoutResult is a failure.
    idleTimeout = ms;
    return idleTimeoutResult;
  }

  // Lets a test look at the context even while getContextResult makes GetContext fail.
  CQKPtr<IQKUnknown> Context() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_context;
  }

  int32_t direction = 0;
  HRESULT directionResult = S_OK;
  HRESULT setContextResult = S_OK;
  HRESULT getContextResult = S_OK;
  HRESULT addSinkResult = S_OK;
  HRESULT idleTimeoutResult = S_OK;
  IpEndPoint peer{0x0A000002, 5000};
  IpEndPoint target{0x0A000002, 5000};
  int32_t reserved = 10000;
  bool pending = false;
  std::atomic<int> closes{0};
  std::atomic<uint32_t> idleTimeout{0};
  // Added to under m_lock but public, so read it only when no other thread may still be adding.
  std::vector<CQKPtr<IRequestionSink2>> sinks;

 private:
  std::mutex m_lock;
  CQKPtr<IQKUnknown> m_context;
};

// A center whose Listen binds port 0 to the next free number from 40000 and
// records every listener; StopListen forgets it. Connect hands out fake
// connections (or `connectResult`).
class CFakeCenter : public ICommunicationCenter {
 public:
  // Holds references to the event receiver and the context, so both stay alive until StopListen
  // drops the entry or the center goes.
  struct Listener {
    int32_t type;
    IpEndPoint bound;
    CQKPtr<ICommEvent> events;
    CQKPtr<IQKUnknown> context;
  };
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommunicationCenter>(this, iid, out);
  }
  HRESULT RegisterFactory(int32_t, ICommunicationFactory*) override { return S_OK; }
  HRESULT UnregisterFactory(int32_t) override { return S_OK; }
  HRESULT Connect(int32_t type, const IpEndPoint& target, ICommEvent* events, IQKUnknown* context, IComm** comm,
                  uint16_t, uint16_t) override {
    // Recorded before connectResult is looked at, so failed attempts count too. The lines after
    // that check run only for a connection that was made.
    connects.push_back(target);
    if (FAILED(connectResult)) return connectResult;
    CQKPtr<CFakeComm> made = CreatePooled<CFakeComm>();
    made->direction = 0;
    made->target = target;
    made->peer = target;
    made->SetContext(context);
    lastConnectType = type;
    // The receiver is kept but not called: a test that wants the connection attached must call
    // OnAttached on it.
    lastEvents = CQKPtr<ICommEvent>(events);
    // This reference keeps the connection alive after the caller lets go, so its closes and
    // context can still be checked.
    comms.push_back(made);
    *comm = CQKPtr<IComm>(made.Get()).Detach();
    return S_OK;
  }
  HRESULT Listen(int32_t type, const IpEndPoint& entry, ICommEvent* events, IQKUnknown* context, IpEndPoint* bound,
                 uint16_t version, uint16_t minVersion) override {
    // Refusals come in this order: the type, then the result the test set, then the version pair,
    // which must be 1 and 1.
    if (type != 16) return E_UNEXPECTED;
    if (FAILED(listenResult)) return listenResult;
    if (version != 1 || minVersion != 1) return E_INVALIDARG;
    IpEndPoint chosen = entry;
    // Only the port is filled in; an address of 0 stays 0. Two entries asking for port 0 get 40000
    // and 40001. A port given outright is not compared with those in use.
    if (chosen.port == 0) chosen.port = nextPort++;
    listeners.push_back(Listener{type, chosen, CQKPtr<ICommEvent>(events), CQKPtr<IQKUnknown>(context)});
    *bound = chosen;
    return S_OK;
  }
  HRESULT StopListen(int32_t type, const IpEndPoint& entry) override {
    // Every request is noted, whether it matches a listener or not, as type and port without the
    // address: "16:40000".
    stops.push_back(std::to_string(type) + ":" + std::to_string(entry.port));
    for (auto it = listeners.begin(); it != listeners.end(); ++it) {
      // Compared with the bound end point: an entry opened on port 0 and bound to 40000 goes only
      // when 40000 is named. Asking with port 0 removes nothing and still returns S_OK.
      if (it->type == type && it->bound == entry) {
        listeners.erase(it);
        // The erase invalidates the iterator, so the loop must end here; of two equal listeners
        // only the first goes.
        break;
      }
    }
    return S_OK;
  }
  HRESULT Clear() override { return S_OK; }

  std::vector<Listener> listeners;
  std::vector<std::string> stops;
  std::vector<IpEndPoint> connects;
  std::vector<CQKPtr<CFakeComm>> comms;
  HRESULT listenResult = S_OK;
  HRESULT connectResult = S_OK;
  int32_t lastConnectType = 0;
  CQKPtr<ICommEvent> lastEvents;
  uint16_t nextPort = 40000;
};

// A thread body that keeps the one piece added so the test can tick it.
class CFakeThreadBody : public IThreadBody {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IThreadBody>(this, iid, out);
  }
  HRESULT SetPeriod(uint32_t) override { return S_OK; }
  HRESULT AddTimePiece(ITimePiece* piece, int32_t pieceClass) override {
    // There is one place: a second piece replaces the first and releases it.
    piece_ = CQKPtr<ITimePiece>(piece);
    lastClass = pieceClass;
    return S_OK;
  }
  HRESULT RemoveTimePiece(ITimePiece* piece) override {
    if (piece_.Get() == piece) piece_ = nullptr;
    // Counts calls, also those naming a piece that isn't kept; Clear drops the piece without
    // counting.
    ++removes;
    return S_OK;
  }
  // Lock and Unlock exclude nobody, so a test must not rely on them to keep a tick and its own
  // calls apart.
  HRESULT Lock() override { return S_OK; }
  HRESULT Unlock() override { return S_OK; }
  HRESULT Clear() override {
    piece_ = nullptr;
    return S_OK;
  }
  CQKPtr<ITimePiece> piece_;
  // Stays -1 until a piece has been added, and keeps the last class after the piece is removed.
  int32_t lastClass = -1;
  int removes = 0;
};

// Bars do not run out by themselves: the duration is only remembered, and an address stays barred
// until Clear.
class CFakeBlacklist : public IIpBlacklist {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IIpBlacklist>(this, iid, out);
  }
  HRESULT Clear() override {
    bars.clear();
    return S_OK;
  }
  HRESULT Add(uint32_t address, uint32_t durationMs) override {
    // Barring an address again overwrites its duration, so the map shows the latest one and not
    // how often it was barred.
    bars[address] = durationMs;
    return S_OK;
  }
  HRESULT Contains(uint32_t address, bool* out) override {
    *out = bars.count(address) != 0;
    return S_OK;
  }
  std::map<uint32_t, uint32_t> bars;
};

}  // namespace commtest
