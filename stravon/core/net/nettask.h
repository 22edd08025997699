// CNetTask: the base of every request/response task of the kernel.
//
// A task is attached to an entity core and a connection, sends request
// messages through it, and hears their answers, refusals and time-outs on
// its own IResponseSink2 (a second interface of the object, handed to the
// connection but not answered by QueryInterface). It ends in state
// NETTASK_DONE or NETTASK_IDLE, which its owner polls.
//
// Attach, Send and Abort run on the owner's thread; the sink calls arrive on
// the connection's I/O worker. The state and the pending map (sequence ->
// message code of every request in flight) are guarded by the task's own
// mutex, which is never held while the connection or a hook is called. One
// run of the task (from attaching to its end) calls OnComplete exactly once:
// whoever ends it first claims the end under the mutex, and every later
// attempt finds the task no longer running. When a run ends, requests of
// it still in flight are cancelled on the connection: their answers could
// only be ignored, and the connection would hold the task until then.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "shared/icomm.h"
#include "shared/imessage.h"
#include "shared/qkptr.h"
#include "stravon/core/fields/msgrecord.h"
#include "stravon/core/net/entitycore.h"
#include "stravon/core/net/globalcore.h"
#include "stravon/core/net/inettask.h"
#include "stravon/core/net/playchannelcore.h"

class CNetTask : public INetTask, public IResponseSink2 {
 public:
  QK_COUNTED_ACROSS_INTERFACES

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // INetTask
  HRESULT GetCommunication(IComm** out) override;
  HRESULT GetState(int32_t* state) override;
  HRESULT Abort() override;

  // Task hooks, overridden by the concrete tasks.
  // Called when the task is attached; the base refuses with E_UNEXPECTED.
  virtual HRESULT OnBegin();
  // Run once when a run of the task ends; the base returns S_FALSE.
  virtual HRESULT OnComplete(bool success);
  // An answer to a pending request; the base completes the task unless
  // WantsMoreResponses says more answers follow.
  virtual HRESULT ProcessResponse(IMessage* reply);
  // A request was refused, timed out or aborted; the base ends the task
  // with failure.
  virtual HRESULT OnRequestFailed(uint32_t sequence, uint16_t code);
  // Whether the request of `reply` waits for further answers; base: false.
  virtual HRESULT WantsMoreResponses(IMessage* reply, bool* more);
  virtual HRESULT GetFinalState(int32_t* state);

  // IResponseSink2
  HRESULT OnResponse(IComm* comm, IMessage* reply, bool* keepPending) override;
  HRESULT OnRejected(IComm* comm, uint32_t sequence, int32_t reason) override;
  HRESULT OnTimeout(IComm* comm, uint32_t sequence) override;
  HRESULT OnAborted(IComm* comm, uint32_t sequence, int32_t reason) override;

  // Start a run on behalf of a station, a channel or a play channel (which
  // also keeps its channel core). `comm` may be null for tasks that do not
  // send. E_UNEXPECTED for a missing core or a task that is still running.
  HRESULT AttachStation(CStationCore* station, IComm* comm);
  HRESULT AttachChannel(CChannelCore* channel, IComm* comm);
  HRESULT AttachPlayChannel(CPlayChannelCore* playChannel, IComm* comm);

  // Sends a finalized request and records it as pending.
  HRESULT Send(IMessage* request, uint32_t timeoutMs);
  // Makes a message of `code` with `record` as its body and sends it.
  HRESULT SendMessage(const CMsgRecord& record, uint16_t code, uint32_t timeoutMs);
  // Ends the run; E_UNEXPECTED when it is not running.
  HRESULT Complete(bool success);

  // The attached cores and the context (null when not attached that way).
  CQKPtr<CGlobalCore> GetContextCore() const;
  CQKPtr<CStationCore> GetStationCore() const;
  CQKPtr<CChannelCore> GetChannelCore() const;
  CQKPtr<CPlayChannelCore> GetPlayChannelCore() const;

  // Number of requests in flight.
  size_t PendingCount() const;

 protected:
  CNetTask() = default;
  ~CNetTask() = default;

  // For ProcessResponse: checks that `reply` is a reply with its request's
  // code (E_UNEXPECTED otherwise) and reads its body into `response`
  // (E_FAIL when it cannot be read).
  HRESULT ReadAnswer(IMessage* reply, CMsgRecord* response);

 private:
  using PendingMap = std::map<uint32_t, uint16_t>;

  HRESULT Attach(CGlobalCore* context, CStationCore* station, CChannelCore* channel, CPlayChannelCore* playChannel,
                 IComm* comm);
  HRESULT EndRequest(uint32_t sequence);
  void ErasePending(uint32_t sequence);
  bool RunningLocked() const { return m_state == NETTASK_RUNNING && !m_ending; }

  mutable std::mutex m_lock;
  int32_t m_state = NETTASK_IDLE;
  bool m_ending = false;  // a run's end is claimed and OnComplete under way
  PendingMap m_pending;
  CQKPtr<CGlobalCore> m_context;
  CQKPtr<CStationCore> m_station;
  CQKPtr<CChannelCore> m_channel;
  CQKPtr<CPlayChannelCore> m_playChannel;
  CQKPtr<IComm> m_comm;
};
