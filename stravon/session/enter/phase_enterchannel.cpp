/*
 * Enters a channel through three requests sent one after the other from OnTick. RequestRecord
 * waits for the session and sends the first; TakeRecord, TakePeers and TakeStatus each wait on
 * their own task member and judge its answer, and the first two then send the next request. An
 * empty task member means the step has nothing to do, so the steps can be called in turn on each
 * tick. m_window carries the record's window to the check of the status, and m_entered, set by the
 * last step, decides whether media start and a successor is made.
 */
#include "stravon/session/enter/phase_enterchannel.h"

#include "shared/playerrors.h"
#include "shared/pooled.h"
#include "stravon/session/enter/startcheck.h"
#include "stravon/core/heartbeat/heartbeatfill.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/core/net/headerfill.h"
#include "stravon/session/enter/taketask.h"
#include "stravon/session/phase/channelphases.h"

namespace {

// Both time-outs are read at each send, so a changed parameter holds from the next request on. The
// record and status requests use this one, the peers request the long one.
uint32_t RelaxTimeout() { return static_cast<uint32_t>(g_kernParameters.RequestTimeout_WithRelaxComm.Get()); }
uint32_t LongTimeout() { return static_cast<uint32_t>(g_kernParameters.RequestTimeout_LongTime.Get()); }

}  // namespace

CPhase_EnterChannel::CPhase_EnterChannel(IEnterChannelOwner* owner, IChannelPhaseOwner* phases)
    : m_owner(owner), m_phases(phases) {}

CPhase_EnterChannel::~CPhase_EnterChannel() { DropTasks(); }

HRESULT CPhase_EnterChannel::Create(IEnterChannelOwner* owner, IChannelPhaseOwner* phases,
                                    CQKPtr<CPhase_EnterChannel>* out) {
  if (owner == nullptr || phases == nullptr || out == nullptr) return E_POINTER;
  *out = CreatePooled<CPhase_EnterChannel>(owner, phases);
  return S_OK;
}

HRESULT CPhase_EnterChannel::OnStart() {
  m_owner->SetChannelState(PLAYCHANNEL_ENTERING);
  m_recordArmed = true;
  return S_OK;
}

// The members are emptied before the first Abort, so code that runs during an abort finds no task
// in the phase. A second call, such as the destructor's after OnFinish, finds nothing and does
// nothing.
void CPhase_EnterChannel::DropTasks() {
  CQKPtr<CEnterChannelTask> record = std::move(m_recordTask);
  CQKPtr<CGetPeersTask> peers = std::move(m_peersTask);
  CQKPtr<CGetChannelNowStatusTask> status = std::move(m_statusTask);
  if (record) record->Abort();
  if (peers) peers->Abort();
  if (status) status->Abort();
}

HRESULT CPhase_EnterChannel::OnFinish(bool success, bool) {
  DropTasks();
  // Keeps a later tick from sending the record request for a phase that has ended.
  m_recordArmed = false;
  int32_t state = PLAYCHANNEL_FAILED;
  // The tests run left to right, so StartMedia is not called unless the status was stored. A
  // failed start changes the state alone: HasNext looks at the success flag and m_entered, so the
  // successor still follows.
  if (success && m_entered && SUCCEEDED(m_owner->StartMedia())) state = PLAYCHANNEL_IN_CHANNEL;
  m_owner->SetChannelState(state);
  return S_OK;
}

// A step that still waits returns S_FALSE, which passes the SUCCEEDED tests; the later steps then
// find no task and return S_OK. A step that sends the next request is followed by a first look at
// it in the same tick.
HRESULT CPhase_EnterChannel::OnTick() {
  // What a failure of each step says: a session that is not had (the
  // handshake failed or was not answered), else an answer that cannot be
  // used, unless the record's answer said the channel is not there.
  m_cause = PLAYERR_SERVER_UNREACHABLE;
  HRESULT hr = RequestRecord();
  if (SUCCEEDED(hr)) {
    // From here on a failure counts as an unusable answer, including a failure to send one of the
    // later requests; TakeRecord replaces the cause when the answer's result is not zero.
    m_cause = PLAYERR_SERVER_ANSWER;
    hr = TakeRecord();
  }
  if (SUCCEEDED(hr)) hr = TakePeers();
  if (SUCCEEDED(hr)) hr = TakeStatus();
  if (FAILED(hr)) m_owner->SetFailureCode(m_cause);
  return hr;
}

HRESULT CPhase_EnterChannel::HasNext(bool* out) {
  if (out == nullptr) return E_POINTER;
  *out = SuccessFlag() && m_entered;
  return S_OK;
}

HRESULT CPhase_EnterChannel::MakeNext(IPhase** out) {
  if (out == nullptr) return E_POINTER;
  if (!SuccessFlag() || !m_entered) return E_UNEXPECTED;
  CQKPtr<CPhase_InChannel> next;
  HRESULT hr = CPhase_InChannel::Create(m_phases.Get(), &next);
  if (FAILED(hr)) return hr;
  // *out is set after attaching has worked, so the caller does not get a successor without its
  // play channel.
  hr = next->AttachPlayChannel(PlayChannelCore().Get());
  if (FAILED(hr)) return hr;  // released here
  *out = static_cast<IPhase*>(next.Detach());
  return S_OK;
}

HRESULT CPhase_EnterChannel::ServerCommunication(CQKPtr<IComm>* out) const {
  const CQKPtr<CChannelCore>& channel = ChannelCore();
  if (!channel) return E_UNEXPECTED;
  CQKPtr<IComm> comm;
  const HRESULT hr = channel->GetCommunication(comm.Put());
  if (FAILED(hr)) return hr;
  // A success without a communication becomes an error here, so callers need not test the pointer
  // again.
  if (!comm) return E_UNEXPECTED;
  *out = std::move(comm);
  return S_OK;
}

HRESULT CPhase_EnterChannel::RequestRecord() {
  if (!m_recordArmed) return S_OK;
  bool ready = false;
  HRESULT hr = m_owner->IsSessionReady(&ready);
  if (FAILED(hr)) return hr;
  // The request stays armed, so the next tick asks the session again.
  if (!ready) return S_OK;
  // Disarmed before the send: a request that fails to go out is not repeated, and one that went
  // out is not sent twice.
  m_recordArmed = false;

  CQKPtr<IComm> comm;
  hr = ServerCommunication(&comm);
  if (FAILED(hr)) return hr;
  CEnterChannelRequest request;
  hr = FillRequestHeaderFromEntity(&request, PlayChannelCore().Get());
  if (FAILED(hr)) return hr;
  return BeginPlayChannelTask(PlayChannelCore().Get(), comm.Get(), request, RelaxTimeout(), &m_recordTask);
}

HRESULT CPhase_EnterChannel::TakeRecord() {
  if (!m_recordTask) return S_OK;
  CQKPtr<CEnterChannelTask> task;
  HRESULT hr = TakeEndedTask(&m_recordTask, &task);
  // Covers two outcomes: S_FALSE, where the task stays in its member for the next tick, and
  // E_FAIL, where it has been released. After an end of either kind the member is empty, so an
  // answer is judged once.
  if (hr != S_OK) return hr;
  const CEnterChannelResponse& answer = task->Answer();
  // The result is looked at before the header echo, so a non-zero result reports the missing
  // channel whatever the rest of the header holds.
  if (answer.Result.Get() != 0) {
    m_cause = PLAYERR_CHANNEL_NOT_FOUND;
    return E_FAIL;
  }
  hr = ValidateResponseHeader(&answer, PlayChannelCore().Get(), ChannelCore().Get(), true);
  if (FAILED(hr)) return hr;
  // A record that names no window the sample manager can keep would leave
  // the play waiting for packages nothing can place.
  if (!UsableChannelWindow(answer.Record.Get(), &m_window)) return E_FAIL;
  // Stored after the header and window checks, so the owner does not see a refused record.
  m_owner->SetChannelRecord(answer.Record.Get());
  return SendPeersRequest();
}

HRESULT CPhase_EnterChannel::SendPeersRequest() {
  CQKPtr<IComm> comm;
  HRESULT hr = ServerCommunication(&comm);
  if (FAILED(hr)) return hr;
  CGetPeersRequest request;
  hr = FillRequestHeaderFromEntity(&request, PlayChannelCore().Get());
  if (FAILED(hr)) return hr;
  hr = RefreshHeartbeatAddresses(&request.Addresses, comm.Get());
  if (FAILED(hr)) return hr;
  request.Reserved.Set(0);
  request.Unlimited.Set(0xFFFFFFFFu);
  request.ExpectedPeerCount.Set(static_cast<uint32_t>(g_kernParameters.ExpectPeerCount_FirstBatch.Get()));
  CQKPtr<CGetPeersTask> task;
  hr = CGetPeersTask::Create(&task);
  if (FAILED(hr)) return hr;
  hr = task->Begin(PlayChannelCore().Get(), comm.Get(), request, LongTimeout());
  if (FAILED(hr)) return hr;
  // The member is set once Begin has succeeded; after a failure it stays empty and TakePeers has
  // nothing to wait for.
  m_peersTask = std::move(task);
  return S_OK;
}

HRESULT CPhase_EnterChannel::TakePeers() {
  if (!m_peersTask) return S_OK;
  CQKPtr<CGetPeersTask> task;
  HRESULT hr = TakeEndedTask(&m_peersTask, &task);
  if (hr != S_OK) return hr;
  const CGetPeersResponse& answer = task->Response();
  if (answer.Result.Get() != 0) return E_FAIL;
  hr = ValidateResponseHeader(&answer, PlayChannelCore().Get(), ChannelCore().Get(), true);
  if (FAILED(hr)) return hr;

  CQKPtr<ICommunicationOwner> commOwner;
  hr = m_owner->GetCommunicationOwner(commOwner.Put());
  if (FAILED(hr)) return hr;
  CQKPtr<IComm> comm;
  task->GetCommunication(comm.Put());
  std::vector<PeerListRecord> records;
  const PeerListAnswer list = ToPeerListAnswer(answer, &records);
  hr = AddPeersFromResponse(&list, commOwner.Get(), comm.Get(), true);
  if (FAILED(hr)) return hr;
  // The status is asked for after the peers were handed over, so a failure there ends the entry
  // before a third request.
  return SendStatusRequest();
}

HRESULT CPhase_EnterChannel::SendStatusRequest() {
  CQKPtr<IComm> comm;
  HRESULT hr = ServerCommunication(&comm);
  if (FAILED(hr)) return hr;
  CGetChannelNowStatusRequest request;
  hr = FillRequestHeaderFromEntity(&request, PlayChannelCore().Get());
  if (FAILED(hr)) return hr;
  return BeginPlayChannelTask(PlayChannelCore().Get(), comm.Get(), request, RelaxTimeout(), &m_statusTask);
}

HRESULT CPhase_EnterChannel::TakeStatus() {
  if (!m_statusTask) return S_OK;
  CQKPtr<CGetChannelNowStatusTask> task;
  HRESULT hr = TakeEndedTask(&m_statusTask, &task);
  if (hr != S_OK) return hr;
  const CGetChannelNowStatusResponse& answer = task->Answer();
  if (answer.Result.Get() != 0) return E_FAIL;
  hr = ValidateResponseHeader(&answer, PlayChannelCore().Get(), ChannelCore().Get(), true);
  if (FAILED(hr)) return hr;
  const MsgBlock20& words = answer.StreamStartBlock.Get();
  // The words are taken in field order; words[1] becomes firstSequence, the id the next check adds
  // the window to.
  const StreamStartBlock block{words[0], words[1], words[2], words[3], words[4]};
  // Nor can a window that would run past the last package id.
  if (!StartFitsWindow(block, m_window)) return E_FAIL;
  m_owner->SetStartBlock(block);
  // Must be set, and the block stored, before FinishWith, because OnFinish reads m_entered and
  // StartMedia works from the stored record and block.
  m_entered = true;
  return FinishWith(true, false);
}
