// CCommunicationManager: a play channel's pool of connections to peers and
// media servers. Pending peers (addresses learnt from peer lists) are
// connected a few at a time; connected and accepted connections wait in
// Unused until the sample fetch takes them (Using), gives them back (Free)
// and re-activates them after a delay (ReActivating -> Unused). The tick
// (class 0, every third thread-body tick) promotes, closes what is idle or
// surplus and re-activates; connections that die while connecting late put
// their address into the play channel's IP blacklist.
//
// Peers that connect to this node take at most the incoming places
// (incomingplaces.h), which leave a share of the total to this node's own
// connections. While there is room every peer is taken; when the places are
// full a newcomer is not refused but takes the place of the incoming
// connection that gave least, from the most represented address group,
// unless every one is protected (delivered samples lately, or one of the
// few held longest from distinct address groups; asking protects nothing).
// A /24 whose connection was closed (not by this node's own trimming) or
// gave way within the last minute gives way first, and takes no place from
// a group that kept its own.
// The sample fetch tells the manager which parties delivered samples
// (ICommunicationServed).
//
// One recursive lock guards the six lists. Calls into the owner and the
// callback, and every close, happen outside it; a close always follows the
// entry's removal from its list, so a closing connection is never found
// twice. Connects are started under it, so that a connection that opens at
// once is already in Preparing when its OnAttached arrives.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "shared/iipblacklist.h"
#include "shared/ithreadbody.h"
#include "shared/ixdebugger.h"
#include "shared/qkptr.h"
#include "stravon/core/comm/icommunicationmanager.h"
#include "stravon/core/comm/icommunicationowner.h"
#include "stravon/core/comm/icommunicationserved.h"
#include "stravon/core/comm/lostplaces.h"

// An address to connect to later.
struct PendingPeerEntry {
  uint32_t StartTick;
  uint32_t Delay;  // ms; 0xFFFFFFFF never
  uint32_t Address;
  uint16_t Port;
  int32_t ConnectionType;
  CQKPtr<ICommunicationTraits> Traits;
};

// One connection; the same record moves between the lists.
struct CommunicationEntry {
  CQKPtr<IComm> Comm;
  int32_t Direction;  // 0 outgoing, 1 incoming
  IpEndPoint Remote;  // target of an outgoing, peer of an incoming connection
  uint32_t CreatedTick;
  uint32_t ReactivateTick;   // 0xFFFFFFFF until asked
  uint32_t ReactivateDelay;  // 0xFFFFFFFF until asked
  // When its party last delivered samples to this node; 0xFFFFFFFF never.
  uint32_t ServedTick = 0xFFFFFFFFu;
  // The traits of an incoming connection, read when it was accepted.
  CQKPtr<ICommunicationTraits> Traits = {};
};

// The most pending peers kept: peer lists come from outside.
constexpr size_t kMaxPendingPeers = 512;

class CCommunicationManager : public ICommunicationManager,
                              public ICommEvent,
                              public ITimePiece,
                              public IXDebugger,
                              public ICommunicationServed {
 public:
  QK_CLASS(CCommunicationManager)
  QK_COUNTED_ACROSS_INTERFACES

  // Answers ICommunicationManager, ICommEvent, IXDebugger,
  // ICommunicationServed and IQKUnknown; the ITimePiece side is only handed
  // to the thread body.
  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT GetCommEvent(ICommEvent** out) override;
  HRESULT Replenish(bool* needMore) override;
  HRESULT AddPendingPeer(int32_t connectionType, const IpEndPoint& address, uint32_t delayMs, bool pushBack,
                         ICommunicationTraits* traits) override;
  HRESULT HasFreeCapacity(bool* free) override;
  HRESULT GetPendingPeerCount(uint32_t* count) override;
  HRESULT GetPendingPeer(uint32_t index, int32_t* connectionType, IpEndPoint* address) override;
  HRESULT GetPreparingCount(uint32_t* count) override;
  HRESULT GetPreparing(uint32_t index, IComm** out) override;
  HRESULT GetUnusedCount(uint32_t* count) override;
  HRESULT GetUnused(uint32_t index, IComm** out) override;
  HRESULT GetUsingCount(uint32_t* count) override;
  HRESULT GetUsing(uint32_t index, IComm** out) override;
  HRESULT GetFreeCount(uint32_t* count) override;
  HRESULT GetFree(uint32_t index, IComm** out) override;
  HRESULT GetReActivatingCount(uint32_t* count) override;
  HRESULT GetReActivating(uint32_t index, IComm** out) override;
  HRESULT UseCommunication(IComm* comm) override;
  HRESULT FreeCommunication(IComm* comm) override;
  HRESULT ReactivateCommunication(IComm* comm, uint32_t delayMs) override;
  HRESULT Stop() override;

  HRESULT OnAttached(IComm* comm) override;
  HRESULT OnDetached(IComm* comm, int32_t reason) override;

  int32_t OnTimePiece(uint32_t* hint) override;

  HRESULT GetDebugInfo(IStringDictionary** out) override;
  HRESULT Dump(IStringDictionary* dictionary) override;

  HRESULT NoteServed(IComm* comm) override;

  // Takes the owner's thread body (its failure is returned, none is
  // E_UNEXPECTED), keeps owner, callback and blacklist and joins the thread
  // body's tick in class 0.
  HRESULT Init(ICommunicationOwner* owner, ICommunicationManagerCallback* callback, IIpBlacklist* blacklist);

 protected:
  CCommunicationManager() = default;
  ~CCommunicationManager();

 private:
  using Entries = std::vector<CommunicationEntry>;
  using Closing = std::vector<CQKPtr<IComm>>;

  bool IsKnownAddress(uint32_t address) const;       // pending, preparing, unused, using, re-activating
  bool IsKnownRemote(const IpEndPoint& remote) const;  // preparing, unused, using, free
  // Makes a place for one more incoming connection: S_OK when there is
  // room or an incoming connection gave way (its connection is added to
  // `closing`), E_ACCESSDENIED when the places are full and all protected
  // (or, for a newcomer from `address`, whose /24 lost a place lately, held
  // by groups that lost none).
  HRESULT MakeIncomingPlace(uint32_t now, uint32_t address, Closing* closing);
  HRESULT CheckAcceptance(IComm* comm, int32_t direction, const IpEndPoint& remote);
  HRESULT ConnectPending(const PendingPeerEntry& peer, ICommunicationCenter* center, IIpBlacklist* blacklist,
                         Closing* closing);
  HRESULT GetAt(const Entries& list, uint32_t index, IComm** out, HRESULT beyond);
  HRESULT Move(Entries& from, Entries& to, IComm* comm, uint32_t delay, bool reactivate);

  void PromotePending(uint32_t now, ICommunicationCenter* center, Closing* closing);
  void CloseSlowPreparations(uint32_t now, Closing* closing);
  void CloseIdleFree(uint32_t now, bool keepUnworked, Closing* closing);
  void CloseSurplusFree(uint32_t spare, Closing* closing);
  void CloseSurplusUsing(uint32_t now, uint32_t usable, Closing* closing);
  void Reactivate(uint32_t now);

  CQKPtr<ICommunicationOwner> Owner();

  mutable std::recursive_mutex m_lock;
  CQKPtr<ICommunicationOwner> m_owner;
  CQKPtr<IThreadBody> m_threadBody;
  CQKPtr<ICommunicationManagerCallback> m_callback;
  CQKPtr<IIpBlacklist> m_blacklist;
  std::deque<PendingPeerEntry> m_pending;
  Entries m_preparing, m_unused, m_using, m_free, m_reactivating;
  // The /24s whose incoming connections lately lost their places (closed
  // from their end or given way); bounded, see lostplaces.h.
  LostPlaces m_lostPlaces;
};

// A new manager, Init'ed; Init's failure is returned and nothing is made.
HRESULT CreateCommunicationManager(ICommunicationOwner* owner, ICommunicationManagerCallback* callback,
                                   IIpBlacklist* blacklist, CQKPtr<CCommunicationManager>* out);
