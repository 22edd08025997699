// CPhasePart_ObtainSample2: the in-channel part that fills the channel's
// sample manager. It takes connections to peers and media servers from the
// communication manager (at most one per tick, up to the usable peer
// capability, of which connections peers opened to this node take at most
// half), keeps one entry per connection, learns what each party holds
// with the sample-status request (code 62) and keeps one sample-fetch
// session running against it. A session that brings something is followed
// at once by the next; one that brings nothing waits a delay, and after too
// many empty sessions in a row the party is handed back to the manager,
// unless it delivered samples within kServingKeptMs: a party that serves is
// kept and asked on, whoever else waits for the part's entries (a party
// handed back waits behind every unused connection, peers' included).
// While few parties are known, extra sessions run beside the main one, over
// a second connection to the same peer when one can be opened. A second
// connection that fails is tried again only after a back-off that doubles
// with each failure in a row; the main session never waits for one.
//
// An entry is dropped, and its connection closed, when its status request
// cannot be sent, its status fails or cannot be decoded, a session fails or
// cannot be made, or the party answers a session with samples it was not
// asked for, packages of a wrong size or noise, or packages whose times lie
// far off their header's time line. A server whose status answer echoes a
// foreign requester or session marks the play channel rejected.
//
// A party whose header request ended without the header (a silent party
// holds the request until its time-out) is not handed that header again
// while another party lists it: its next sessions are started with the
// header left out of its status, so the header goes to the other party.
// A header that has been asked for (of one party after another) for
// kHeaderHedgeMs without coming, or that a party's request ended without,
// or for which the judge holds answers, is asked at once of every other
// party that lists it (each at most once while it is missing): parties
// that list it and never answer, or answer a lie, do not queue the one
// that answers. The answers go to the judge and the slow requests run on.
// A session that has brought nothing within kHeaderHedgeMs while asked
// for a header gives back the packages it reserved too (its requests run
// on), so they are asked of the parties that answer. Whom to ask and when
// are headerchoice's (headerchoices.h), over a snapshot of the entries.
//
// A header is not stored on one party's word: the sessions hand header
// answers, and the packages that come under a header not held yet, to a
// judge (CHeaderJudge, whose rules its header states), told on every tick
// which ids the parties list or are asked for and, per id, who lists it
// and may still answer; the part stores the header the judge settles on
// and drops (closes) the parties it names liars. Until then the header is
// missing and the play waits rather than play on a lie. A play that holds
// its header and no package for kMostHeaderAloneMs (headeralone.h) is
// given up with PLAYERR_NO_MEDIA (through the rejection mark, on which
// the channel-living watcher ends the play), not left waiting in silence,
// and so is one that holds no header that long while every party that
// lists one has been named a liar (a header the player cannot use, say);
// with the channel-living time-out off these rules are off too.
//
// The part remembers this of a party by its remote end point across its
// entries
// (a dropped party may be taken up again at once), and what the other
// parties' last statuses listed for a while after they were dropped.
//
// Runs only on the tick under the kernel lock; the status tasks and the
// sessions complete on the network worker and are read on the next tick.
// The part never finishes by itself.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "shared/icomm.h"
#include "shared/isampleexistence.h"
#include "shared/qkptr.h"
#include "stravon/session/fetch/headeralone.h"
#include "stravon/session/fetch/headerchoices.h"
#include "stravon/session/fetch/iobtainsampleowner.h"
#include "stravon/session/fetch/partydrop.h"
#include "stravon/session/phase/phase.h"
#include "stravon/session/samples/obtainsamplesession.h"
#include "stravon/session/samples/samplestatustask.h"

// Why an entry is dropped.
constexpr uint32_t kDropNoReason = 0xFFFFFFFFu;  // closed
constexpr uint32_t kDropEnough = 0;              // too many empty sessions: handed back
constexpr uint32_t kDropForeign = 1;             // a foreign requester or session echoed: closed

// How many of the part's `limit` entries connections that peers opened to
// this node may hold: half (at least one), so the rest stays for this
// node's own connections to its sources.
size_t IncomingFetchShare(uint32_t limit);

class CPhasePart_ObtainSample2 : public CPhase {
 public:
  QK_CLASS(CPhasePart_ObtainSample2)

  // The three item kinds of an entry, held through shared handles.
  struct TASKITEM_GETSTATUS {
    CQKPtr<CGetSampleStatusTask> task;
    uint32_t startTick = 0;
  };
  struct TASKITEM_GETSAMPLE {
    CQKPtr<CObtainSampleSession> session;
    uint32_t startTick = 0;
  };
  struct DELAYTASKITEM {
    uint32_t startTick = 0;
    uint32_t delay = 0;  // 0xFFFFFFFF: wait without end
  };

  // What a test or a dump may see of one entry.
  struct EntryView {
    CQKPtr<IComm> comm;
    bool server = false;
    bool statusPending = false;
    bool mainRunning = false;
    bool delayed = false;
    uint32_t delay = 0;
    size_t extras = 0;
    CQKPtr<IComm> second;
    uint32_t misses = 0;
    bool statusKnown = false;
  };

  // A new, unattached part for `owner` (reference kept). E_POINTER for
  // null arguments.
  static HRESULT Create(IObtainSampleOwner* owner, CQKPtr<CPhasePart_ObtainSample2>* out);

  HRESULT OnStart() override;
  // Aborts every status task and session of every entry, closes second
  // connections and lets go of the entries; their connections stay in the
  // communication manager's using list.
  HRESULT OnFinish(bool success, bool abandoned) override;
  // Serves the entries, takes one more connection, adds extra sessions;
  // always S_OK.
  HRESULT OnTick() override;

  size_t EntryCount() const { return m_entries.size(); }
  // E_INVALIDARG for an index at or beyond the count.
  HRESULT GetEntryView(size_t index, EntryView* out) const;
  // How many extra sessions are wanted now.
  uint32_t MoreTasksWanted();

 protected:
  explicit CPhasePart_ObtainSample2(IObtainSampleOwner* owner);
  ~CPhasePart_ObtainSample2() override;

 private:
  using StatusItem = std::shared_ptr<TASKITEM_GETSTATUS>;
  using SampleItem = std::shared_ptr<TASKITEM_GETSAMPLE>;
  using DelayItem = std::shared_ptr<DELAYTASKITEM>;

  struct Entry {
    CQKPtr<IComm> comm;
    bool server = false;
    StatusItem status;
    SampleItem main;
    DelayItem delay;
    CQKPtr<IComm> second;
    uint32_t secondTick = 0;
    // Second connections that failed in a row, when the last one did and
    // whether it could not even be opened: a peer that refuses them is
    // asked again only after a back-off.
    uint32_t secondFailures = 0;
    uint32_t secondFailTick = 0xFFFFFFFFu;
    bool secondOpenFailed = false;
    std::vector<SampleItem> extras;
    uint32_t misses = 0;
    // When the party last delivered samples; 0xFFFFFFFF never.
    uint32_t servedTick = 0xFFFFFFFFu;
    uint32_t lastStatusTick = 0xFFFFFFFFu;
    CQKPtr<ISampleExistence> lastStatus;
    // The party's remote end point (address and port) as a key of m_parties.
    uint64_t party = 0;
  };

  // What the part remembers of a party across its entries.
  struct PartyMemory {
    // Header ids the party was asked for and did not deliver, newest last.
    std::vector<uint32_t> refusedHeaders;
    // Header ids its last status listed (at most kMostListedHeaders), and
    // when that status came.
    std::vector<uint32_t> listedHeaders;
    uint32_t listedTick = 0;
    uint32_t usedTick = 0;
  };
  static constexpr size_t kMostRefusedHeaders = 16;
  static constexpr size_t kMostListedHeaders = 64;
  static constexpr size_t kMostRememberedParties = 64;
  // How long a status that listed a header counts once its party is gone.
  static constexpr uint32_t kListingKeptMs = 60000;

 public:
  // How long a party that delivered samples is kept through empty sessions.
  static constexpr uint32_t kServingKeptMs = 30000;
  // How long a header request may go unanswered before another party that
  // lists the header is asked too.
  static constexpr uint32_t kHeaderHedgeMs = headerchoice::kHeaderHedgeMs;
  // How long the play may hold its current header without a single
  // package before it is given up (no party delivers packages that fit
  // the header it holds, so waiting on brings nothing; headeralone.h).
  static constexpr uint32_t kMostHeaderAloneMs = ::kMostHeaderAloneMs;

 private:
  // A header asked of other parties beside a slow request: the requests
  // under way and the parties asked so far.
  struct HeaderHedge {
    struct Asking {
      CQKPtr<CObtainSampleSession> session;
      uint64_t party = 0;
      uint32_t startTick = 0;
    };
    std::vector<Asking> running;
    std::vector<uint64_t> asked;
  };

  CQKPtr<ICommunicationOwner> CommOwner() const;

  // Taking and dropping entries (phasepart_obtainsample.cpp).
  void TakeMoreCommunication();
  bool AddEntry(IComm* comm);
  void ServeTaskItems();
  bool ServeEntry(Entry& entry, uint32_t* reason);
  void DropEntry(Entry& entry, uint32_t reason);
  // Aborts and lets go of everything the entry runs (not its connection).
  static void ReleaseItems(Entry& entry);

  // Status and sessions (obtainsample_tasks.cpp).
  bool StatusRefresh(Entry& entry);
  bool HandleStatusTask(Entry& entry, uint32_t* reason);
  // The connection a session goes over; null when none may carry it.
  IComm* ChooseCommunication(Entry& entry, bool extra);
  HRESULT CreateSampleTask(Entry& entry, TASKITEM_GETSAMPLE* item, ISampleExistence* status, bool extra);
  HRESULT StartMainTask(Entry& entry, ISampleExistence* status);
  // The party's memory, made (and the oldest let go) when new.
  PartyMemory& Memory(uint64_t party);
  // Notes the headers a finished session asked the party for in vain.
  void NoteRefusedHeaders(uint64_t party, CObtainSampleSession* session);
  // Keeps the play-channel core's StartBehindSince (startbehind.h), at the
  // end of every tick: set (unless set) when every entry's last status
  // lists only ids past this node's window, no entry awaits its first
  // status and the node holds no package from its start on; cleared when
  // one lists an id within reach or the node holds one. Also hands the
  // core the entries' last statuses, over which the living watcher judges
  // the rule again when it would act.
  void NoteStartReach();
  // Clears both (the part has finished).
  void ForgetStartReach();
  // Notes the headers a party's new status lists.
  void NoteListedHeaders(const Entry& entry, ISampleExistence* status);
  // Leaves out of `status` each header the party did not deliver before
  // that another party lists (or listed within kListingKeptMs), and each
  // it is being asked for beside a slow request; returns them, to be put
  // back once the session has occupied what it fetches.
  std::vector<uint32_t> PassOverRefusedHeaders(const Entry& entry, ISampleExistence* status);
  bool HandleSampleTask(Entry& entry, TASKITEM_GETSAMPLE* item, bool extra, bool* finished, uint32_t* reason);
  // Tells the communication manager that the party on `comm` delivered samples.
  void NoteServed(IComm* comm);
  // The first unused connection of `manager`, passing over connections peers
  // opened to this node while they hold IncomingFetchShare(limit) entries
  // already (null: none to take).
  CQKPtr<IComm> ChooseUnused(ICommunicationManager* manager, uint32_t limit) const;
  void SetDelay(Entry& entry, uint32_t ms);
  bool DelayCheck(Entry& entry);

  // Asking another party for slow headers (obtainsample_hedge.cpp).
  void HedgeSlowHeaders();
  // Makes the sessions that were asked for a header and have brought nothing
  // within kHeaderHedgeMs give back their reservations.
  void FreeSilentReservations();
  // Ends the hedges whose requests ended; keeps what they tell of their party.
  void ServeHedges();
  // Whether the sample manager holds the header.
  bool HeaderHeld(uint32_t headerId);
  // What the header choices and the judge are told of the parties: per
  // entry, the headers not held yet that it lists, refused, answered and
  // is asked for now.
  std::vector<headerchoice::PartyHeaders> HeaderSnapshot();
  // Asks one more party for `headerId`; false when none is left to ask.
  bool StartHedge(uint32_t headerId, const std::vector<headerchoice::PartyHeaders>& parties, HeaderHedge* hedge);
  void AbortHedges();

  // Settling headers (obtainsample_headers.cpp): tells the judge which ids
  // it may keep, asks it about every header it holds answers for and
  // stores the one it settles on.
  void JudgeHeaders();
  // Gives the play up once it has held its current header and no package
  // for kMostHeaderAloneMs, or held no header that long while only liars
  // list one.
  void WatchHeaderAlone();

  // Extra sessions and the second connection (obtainsample_moretasks.cpp).
  bool HandleExtraTasks(Entry& entry);
  void SecondCommTimeout(Entry& entry);
  void AddMoreTasks();
  HRESULT OpenSecondCommunication(Entry& entry, int32_t direction);
  static void NoteSecondFailure(Entry& entry, bool openFailed);
  static bool InSecondBackOff(const Entry& entry);
  // Whether a finished session's party answered with samples not asked for,
  // with packages of a wrong size or noise, or with packages whose times
  // lie far off their header's time line.
  static bool Lied(CObtainSampleSession* session);
  // What an ended session brought, for the drop rules (partydrop.h).
  static SessionEndView EndOf(CObtainSampleSession* session, bool extra);

  CQKPtr<IObtainSampleOwner> m_owner;
  std::list<Entry> m_entries;
  std::map<uint64_t, PartyMemory> m_parties;
  std::map<uint32_t, HeaderHedge> m_hedges;  // by header id
  // Since when (tick) each header not held has been asked for, by header
  // id: only ids a party lists or is asked for (so at most
  // kMostListedHeaders per entry, let go with the listing).
  std::map<uint32_t, uint32_t> m_headerAskedSince;
  std::shared_ptr<CHeaderJudge> m_judge = std::make_shared<CHeaderJudge>();
  // Since when (tick) the current header is held while no package is
  // (0xFFFFFFFF: not so), and whether the play was given up for it.
  uint32_t m_headerAloneSince = 0xFFFFFFFFu;
  // Since when no header is held and no party but liars lists one.
  uint32_t m_headerLostSince = 0xFFFFFFFFu;
  bool m_gaveUpAlone = false;
};

// The part as the play channel's phase maker hands it out
// (CHANNEL_PHASE_OBTAIN_SAMPLE): new, unattached, a reference for the caller.
HRESULT CreateObtainSamplePart(IObtainSampleOwner* owner, CPhase** out);
