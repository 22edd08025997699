// CObtainSampleSession: fetches, over one connection, the media headers and
// package runs that one party has announced and this node lacks.
//
// Start reserves (occupies) the samples in the channel's sample manager,
// sends one code-63 request per header id and one code-64 request per run,
// and puts the session on the thread body's tick. Each tick polls the
// requests: an ended request gives its reservation back at once and, when
// it was answered well, its media objects go into the sample manager (a
// package only when its size is the packet size of its header). The
// session is done when no request is left; Abort ends it at any time.
//
// Start, OnTimePiece and Abort run under the thread body's lock (so the
// items need no lock of their own); the tasks hear their answers on the
// I/O worker and are only read here through their state. The state may be
// read from any thread.
//
// Reservations: the session gives back exactly the reservations it still
// holds (an ended request's run, or what it never sent) and never releases
// a whole occupation at stop, since ids it gave back early may by then be
// reserved by another session.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "shared/icomm.h"
#include "shared/ioccupiedsamples.h"
#include "shared/isampleexistence.h"
#include "shared/isamplemanager.h"
#include "shared/ithreadbody.h"
#include "shared/qkptr.h"
#include "stravon/core/net/inettask.h"
#include "stravon/core/net/playchannelcore.h"
#include "stravon/session/samples/headerjudge.h"
#include "stravon/session/samples/samplefetchtasks.h"

// Session states of INetTask::GetState.
constexpr int32_t FETCH_RUNNING = 0;
constexpr int32_t FETCH_DONE = 1;
constexpr int32_t FETCH_ABORTED = 2;
constexpr int32_t FETCH_FAILED = 3;  // also the state before Start

class CObtainSampleSession : public INetTask, public ITimePiece {
 public:
  QK_CLASS(CObtainSampleSession)
  QK_COUNTED_ACROSS_INTERFACES

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // INetTask
  HRESULT GetCommunication(IComm** out) override;
  HRESULT GetState(int32_t* state) override;
  // Stops the session: a running one ends in FETCH_ABORTED, a finished one
  // keeps its state; either way it leaves the thread body. S_OK.
  HRESULT Abort() override;

  // ITimePiece: polls the requests; a failure (no sample manager any more)
  // is returned, which takes the session off the thread body.
  int32_t OnTimePiece(uint32_t* hint) override;

  // E_UNEXPECTED: missing core or connection, no thread body or sample
  // manager, or a second Start. E_INVALIDARG from the occupation is passed
  // on. A party offering nothing new is no failure: the session is done at
  // once. A request that cannot be built or sent fails the start (E_FAIL
  // when nothing could be sent); on any failure the session is stopped in
  // FETCH_FAILED with every reservation given back.
  HRESULT Start(CPlayChannelCore* core, IComm* comm, uint32_t maxSegments, ISampleExistence* party);
  // Asks the party for one header that another session reserved and is
  // slow to bring: nothing is occupied or given back, and the answer goes
  // into the sample manager (or to the header judge) like any other (the
  // sample manager keeps a header it holds). Failures as for Start.
  HRESULT StartHeader(CPlayChannelCore* core, IComm* comm, uint32_t headerId);
  // Before a start: the headers this session is given go to `judge`
  // instead of into the sample manager (unless held already), and the
  // packages under headers not held yet are shown to it; `party` is this
  // session's party as the judge knows it.
  void SetHeaderJudge(std::shared_ptr<CHeaderJudge> judge, uint64_t party);
  // Gives back every package run this session still holds reserved, its
  // requests staying in flight (what they bring is still taken): for a
  // party that has shown it is silent, so that parties that answer are
  // asked for the same packages. Once per session; how many runs it gave
  // back.
  size_t GiveBackReservations();
  // The header ids whose requests are still in flight (on the tick thread).
  HRESULT GetPendingHeaders(std::vector<uint32_t>* out);
  // Headers plus packages this session added to the sample manager.
  HRESULT GetReceivedCount(uint32_t* out);
  // Answers refused because they carried a header or package that was not
  // asked for (a party that answers with other ids cannot be trusted with
  // the window, which follows the highest package id stored).
  HRESULT GetStrayCount(uint32_t* out);
  // Packages left out of the answers because their size is not the fixed
  // packet size of their (held) header: a package of another size cannot be
  // media of that header and would break the stream it is laid into. The
  // rest of such an answer is taken.
  HRESULT GetMisfitCount(uint32_t* out);
  // Packages left out of the answers because their start time lies far off
  // their held header's time line (CTimeLineCheck): a sample stream would
  // wait for such a package to fall due. The rest of such an answer is
  // taken. While the header is not held such packages are left out too,
  // but not counted: the packages they disagree with are unchecked.
  HRESULT GetTimeLieCount(uint32_t* out);
  // The header ids this session asked for whose requests ended (timed out,
  // refused, or answered without the header) while the header was still
  // not held, in the order they ended; aborted requests are not listed.
  HRESULT GetUnansweredHeaders(std::vector<uint32_t>* out);

 protected:
  CObtainSampleSession() = default;
  ~CObtainSampleSession();

 private:
  struct FetchItem {
    CQKPtr<CGetHeadersTask> headerTask;
    CQKPtr<CGetPackagesTask> packageTask;
    bool header = false;  // a header request (else a package run)
    bool reserved = true;  // its id is this session's reservation
    uint32_t headerId = 0xFFFFFFFFu;
    IdRange run{0, 0};
  };

  // What both starts share: the core, the connection, the tick.
  HRESULT Begin(CPlayChannelCore* core, IComm* comm);
  HRESULT StartRequests(ISampleManager* samples);
  HRESULT SendHeaderRequest(uint32_t headerId, bool reserved = true);
  HRESULT SendPackageRequest(const IdRange& run);
  HRESULT Poll();
  // Whether a header request's answer carried the header.
  bool TakeAnswer(ISampleManager* samples, const FetchItem& item);
  static void GiveBack(ISampleManager* samples, const FetchItem& item);
  void Stop(int32_t result);
  CQKPtr<IThreadBody> ThreadBody() const;
  CQKPtr<ISampleManager> SampleManager() const;

  CQKPtr<CPlayChannelCore> m_core;
  CQKPtr<IComm> m_comm;
  uint32_t m_maxSegments = 0;
  CQKPtr<ISampleExistence> m_party;
  std::atomic<int32_t> m_state{FETCH_FAILED};
  bool m_started = false;
  bool m_registered = false;
  std::vector<CQKPtr<IOccupiedSamples>> m_occupations;
  std::vector<FetchItem> m_items;
  // Reserved by the occupation but not (yet) asked for: given back at stop.
  std::vector<FetchItem> m_unsent;
  std::atomic<uint32_t> m_received{0};
  std::atomic<uint32_t> m_strays{0};
  std::atomic<uint32_t> m_misfits{0};
  std::atomic<uint32_t> m_timeLies{0};
  // Read by the owner on the same (tick) thread once the session is done.
  std::vector<uint32_t> m_unansweredHeaders;
  bool m_fromServer = false;  // the party is a media server (its traits say so)
  std::shared_ptr<CHeaderJudge> m_judge;
  bool m_gaveBack = false;  // GiveBackReservations ran
  uint64_t m_judgedParty = 0;
};
