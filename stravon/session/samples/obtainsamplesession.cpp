#include "stravon/session/samples/obtainsamplesession.h"

#include <utility>

#include "platform/win32/tick.h"
#include "shared/buffer.h"
#include "shared/istringdictionary.h"
#include "shared/itessory.h"
#include "shared/pooled.h"
#include "stravon/core/comm/communicationtraits.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/core/net/headerfill.h"
#include "stravon/session/samples/packetsizecheck.h"
#include "stravon/session/samples/timelinecheck.h"
#include "tessory/common/objectlist.h"

namespace {

uint32_t LongTimeout() { return static_cast<uint32_t>(g_kernParameters.RequestTimeout_LongTime.Get()); }

// The answer's header is checked against the play channel: its identity
// asked, under its channel core's permission and session.
bool AnswerIsOurs(CPlayChannelCore* core, const CMsgResponseHeader& answer) {
  CQKPtr<CChannelCore> channel;
  core->GetChannelCore(channel.Put());
  if (!channel) return false;
  return ValidateResponseHeader(&answer, core, channel.Get(), true) == S_OK;
}

HRESULT MakeData(const CMsgFieldString& data, IBuffer** out) {
  const CMsgStringValue& v = data.Value();
  return MakeBuffer(v.Data(), static_cast<uint32_t>(v.Size()), out);
}

// Every header of the answer as a media object in one list; the first
// failure drops them all.
HRESULT MakeHeaders(ITessory* tessory, const CGetHeadersResponse& answer, IObjectList* list) {
  for (size_t i = 0; i < answer.Headers.Count(); ++i) {
    const CHeaderItemRecord& item = answer.Headers[i];
    CQKPtr<IBuffer> data;
    HRESULT hr = MakeData(item.Data, data.Put());
    if (FAILED(hr)) return hr;
    CQKPtr<IMediaHeader> header;
    hr = tessory->CreateMediaHeader(item.HeaderId.Get(), data.Get(), header.Put());
    if (FAILED(hr)) return hr;
    hr = list->Add(header.Get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// What an answer's packages are judged by, and what was left out.
struct PackageJudges {
  CPacketSizeCheck* sizes;
  CTimeLineCheck* times;
  CHeaderJudge* header = nullptr;  // shown the packages under headers not held
  uint64_t party = 0;
  uint32_t misfits = 0;      // wrong size or not a sound packet
  uint32_t lateOrEarly = 0;  // a time far off its held header's time line
};

// Every package of the answer that fits its header's packet size and time
// line as a media object in one list; the others are counted in *judges.
// The first failure drops them all.
HRESULT MakePackages(ITessory* tessory, const CGetPackagesResponse& answer, PackageJudges* judges,
                     IObjectList* list) {
  for (size_t i = 0; i < answer.Packages.Count(); ++i) {
    const CPackageItemRecord& item = answer.Packages[i];
    const uint32_t size = static_cast<uint32_t>(item.Data.Value().Size());
    const bool unheld = judges->header != nullptr && !judges->times->HeaderHeld(item.HeaderId.Get());
    if (unheld) judges->header->Witness(judges->party, item.HeaderId.Get(), item.Data.Value().Data(), size, GetTickCount());
    // Before its header is held a package is still told from noise: one
    // that no header could make fit is left out (its id stays missing for
    // the parties that serve media) and counted.
    if ((unheld && !CHeaderJudge::CouldFitAHeader(item.Data.Value().Data(), size)) ||
        !judges->sizes->Fits(item.HeaderId.Get(), size) ||
        !judges->sizes->IsSound(item.HeaderId.Get(), item.Data.Value().Data(), size)) {
      ++judges->misfits;
      continue;
    }
    if (!judges->times->Fits(item.PackageId.Get(), item.HeaderId.Get(), item.StartTime.Get())) {
      // Beside packages stored before their header, which nobody could
      // check yet, the disagreement does not show who lies: the package
      // is left out, and not held against its party.
      if (judges->times->HeaderHeld(item.HeaderId.Get())) ++judges->lateOrEarly;
      continue;
    }
    CQKPtr<IBuffer> data;
    HRESULT hr = MakeData(item.Data, data.Put());
    if (FAILED(hr)) return hr;
    CQKPtr<IMediaPackage> package;
    hr = tessory->CreateMediaPackage(item.PackageId.Get(), item.HeaderId.Get(), item.StartTime.Get(),
                                     item.EndTime.Get(), data.Get(), package.Put());
    if (FAILED(hr)) return hr;
    hr = list->Add(package.Get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Whether every item of the answer is one the request asked for.
bool OnlyAskedHeaders(const CGetHeadersResponse& answer, uint32_t headerId) {
  for (size_t i = 0; i < answer.Headers.Count(); ++i)
    if (answer.Headers[i].HeaderId.Get() != headerId) return false;
  return true;
}

bool OnlyAskedPackages(const CGetPackagesResponse& answer, const IdRange& run) {
  const uint64_t end = uint64_t{run.first} + run.count;
  for (size_t i = 0; i < answer.Packages.Count(); ++i) {
    const uint32_t id = answer.Packages[i].PackageId.Get();
    if (id < run.first || id >= end) return false;
  }
  return true;
}

bool HeaderHeld(ISampleManager* samples, uint32_t headerId) {
  CQKPtr<IMediaHeader> header;
  return SUCCEEDED(samples->GetHeader(headerId, header.Put())) && header;
}

int32_t TaskState(INetTask* task) {
  int32_t state = NETTASK_IDLE;
  if (FAILED(task->GetState(&state))) return NETTASK_IDLE;
  return state;
}

}  // namespace

CObtainSampleSession::~CObtainSampleSession() {
  // An owner always aborts before its last release; should it not, nothing
  // may stay registered or reserved.
  if (m_registered || !m_items.empty() || !m_unsent.empty()) Stop(FETCH_ABORTED);
}

HRESULT CObtainSampleSession::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<INetTask>(this, iid, out);
}

HRESULT CObtainSampleSession::GetCommunication(IComm** out) {
  if (out == nullptr) return E_POINTER;
  *out = CQKPtr<IComm>(m_comm).Detach();
  return S_OK;
}

HRESULT CObtainSampleSession::GetState(int32_t* state) {
  if (state == nullptr) return E_POINTER;
  *state = m_state.load();
  return S_OK;
}

HRESULT CObtainSampleSession::GetReceivedCount(uint32_t* out) {
  if (out == nullptr) return E_POINTER;
  *out = m_received.load();
  return S_OK;
}

HRESULT CObtainSampleSession::GetStrayCount(uint32_t* out) {
  if (out == nullptr) return E_POINTER;
  *out = m_strays.load();
  return S_OK;
}

HRESULT CObtainSampleSession::GetMisfitCount(uint32_t* out) {
  if (out == nullptr) return E_POINTER;
  *out = m_misfits.load();
  return S_OK;
}

HRESULT CObtainSampleSession::GetTimeLieCount(uint32_t* out) {
  if (out == nullptr) return E_POINTER;
  *out = m_timeLies.load();
  return S_OK;
}

HRESULT CObtainSampleSession::GetUnansweredHeaders(std::vector<uint32_t>* out) {
  if (out == nullptr) return E_POINTER;
  *out = m_unansweredHeaders;
  return S_OK;
}

HRESULT CObtainSampleSession::Abort() {
  Stop(FETCH_ABORTED);
  return S_OK;
}

CQKPtr<IThreadBody> CObtainSampleSession::ThreadBody() const {
  CQKPtr<IThreadBody> body;
  if (!m_core) return body;
  CQKPtr<CGlobalCore> global;
  m_core->GetGlobalCore(global.Put());
  if (global) global->GetContext(body.Put());
  return body;
}

CQKPtr<ISampleManager> CObtainSampleSession::SampleManager() const {
  CQKPtr<ISampleManager> samples;
  if (m_core) m_core->GetSampleManager(samples.Put());
  return samples;
}

HRESULT CObtainSampleSession::Begin(CPlayChannelCore* core, IComm* comm) {
  if (core == nullptr || comm == nullptr) return E_UNEXPECTED;
  // A session runs once: a second start would mix two occupations.
  if (m_started) return E_UNEXPECTED;
  m_started = true;
  m_core = CQKPtr<CPlayChannelCore>(core);
  m_comm = CQKPtr<IComm>(comm);
  PeerTraits peer{};
  m_fromServer = SUCCEEDED(GetCommunicationTraitsInfo(comm, nullptr, &peer, nullptr)) && peer.IsServer != 0;

  CQKPtr<IThreadBody> body = ThreadBody();
  HRESULT hr = body ? body->AddTimePiece(static_cast<ITimePiece*>(this), TIMEPIECE_EVERY_TICK) : E_UNEXPECTED;
  if (FAILED(hr)) {
    Stop(FETCH_FAILED);
    return hr;
  }
  m_registered = true;
  return S_OK;
}

HRESULT CObtainSampleSession::Start(CPlayChannelCore* core, IComm* comm, uint32_t maxSegments,
                                    ISampleExistence* party) {
  HRESULT hr = Begin(core, comm);
  if (FAILED(hr)) return hr;
  m_maxSegments = maxSegments;
  m_party = CQKPtr<ISampleExistence>(party);
  CQKPtr<ISampleManager> samples = SampleManager();
  hr = samples ? StartRequests(samples.Get()) : E_UNEXPECTED;
  if (FAILED(hr)) {
    Stop(FETCH_FAILED);
    return hr;
  }
  m_state = m_items.empty() ? FETCH_DONE : FETCH_RUNNING;
  return S_OK;
}

HRESULT CObtainSampleSession::StartHeader(CPlayChannelCore* core, IComm* comm, uint32_t headerId) {
  HRESULT hr = Begin(core, comm);
  if (FAILED(hr)) return hr;
  hr = SendHeaderRequest(headerId, false);
  if (FAILED(hr)) {
    Stop(FETCH_FAILED);
    return hr;
  }
  m_state = FETCH_RUNNING;
  return S_OK;
}

void CObtainSampleSession::SetHeaderJudge(std::shared_ptr<CHeaderJudge> judge, uint64_t party) {
  m_judge = std::move(judge);
  m_judgedParty = party;
}

size_t CObtainSampleSession::GiveBackReservations() {
  if (m_gaveBack) return 0;
  m_gaveBack = true;
  CQKPtr<ISampleManager> samples = SampleManager();
  if (!samples) return 0;
  size_t given = 0;
  for (FetchItem& item : m_items) {
    if (!item.reserved || item.header) continue;
    GiveBack(samples.Get(), item);
    item.reserved = false;
    ++given;
  }
  for (FetchItem& item : m_unsent) {
    if (!item.reserved || item.header) continue;
    GiveBack(samples.Get(), item);
    item.reserved = false;
    ++given;
  }
  return given;
}

HRESULT CObtainSampleSession::GetPendingHeaders(std::vector<uint32_t>* out) {
  if (out == nullptr) return E_POINTER;
  out->clear();
  for (const FetchItem& item : m_items)
    if (item.header) out->push_back(item.headerId);
  return S_OK;
}

HRESULT CObtainSampleSession::StartRequests(ISampleManager* samples) {
  CQKPtr<IOccupiedSamples> occupied;
  HRESULT hr = samples->Occupy(m_party.Get(), 1, m_maxSegments, occupied.Put());
  if (hr == E_INVALIDARG) return hr;
  // Any other failure: the party offers nothing this node may ask for now.
  if (FAILED(hr) || !occupied) return S_FALSE;
  m_occupations.push_back(occupied);

  // Everything reserved is listed first, so that what a failed send leaves
  // unsent is still given back.
  int32_t headers = 0;
  int32_t runs = 0;
  occupied->GetHeaderCount(&headers);
  occupied->GetRunCount(&runs);
  for (int32_t i = 0; i < headers; ++i) {
    FetchItem item;
    item.header = true;
    if (SUCCEEDED(occupied->GetHeaderId(i, &item.headerId))) m_unsent.push_back(item);
  }
  for (int32_t i = 0; i < runs; ++i) {
    FetchItem item;
    if (SUCCEEDED(occupied->GetRun(i, &item.run))) m_unsent.push_back(item);
  }
  std::vector<FetchItem> wanted;
  wanted.swap(m_unsent);
  for (size_t i = 0; i < wanted.size(); ++i) {
    const FetchItem& item = wanted[i];
    hr = item.header ? SendHeaderRequest(item.headerId) : SendPackageRequest(item.run);
    if (FAILED(hr)) {
      m_unsent.assign(wanted.begin() + static_cast<std::ptrdiff_t>(i), wanted.end());
      return hr;
    }
  }
  return m_items.empty() ? E_FAIL : S_OK;
}

HRESULT CObtainSampleSession::SendHeaderRequest(uint32_t headerId, bool reserved) {
  CGetHeadersRequest request;
  HRESULT hr = FillRequestHeaderFromEntity(&request, m_core.Get());
  if (FAILED(hr)) return hr;
  request.HeaderIds.Value().Push(headerId);
  CQKPtr<CGetHeadersTask> task = CreatePooled<CGetHeadersTask>();
  hr = task->AttachPlayChannel(m_core.Get(), m_comm.Get());
  if (FAILED(hr)) return hr;
  hr = task->SendMessage(request, CGetHeadersTask::kCode, LongTimeout());
  if (FAILED(hr)) {
    task->Abort();
    return hr;
  }
  FetchItem item;
  item.headerTask = task;
  item.header = true;
  item.reserved = reserved;
  item.headerId = headerId;
  m_items.push_back(std::move(item));
  return S_OK;
}

HRESULT CObtainSampleSession::SendPackageRequest(const IdRange& run) {
  CGetPackagesRequest request;
  HRESULT hr = FillRequestHeaderFromEntity(&request, m_core.Get());
  if (FAILED(hr)) return hr;
  request.Runs.Value().Push(MsgPackRange(run.first, run.count));
  CQKPtr<CGetPackagesTask> task = CreatePooled<CGetPackagesTask>();
  hr = task->AttachPlayChannel(m_core.Get(), m_comm.Get());
  if (FAILED(hr)) return hr;
  hr = task->SendMessage(request, CGetPackagesTask::kCode, LongTimeout());
  if (FAILED(hr)) {
    task->Abort();
    return hr;
  }
  FetchItem item;
  item.packageTask = task;
  item.run = run;
  m_items.push_back(std::move(item));
  return S_OK;
}

int32_t CObtainSampleSession::OnTimePiece(uint32_t*) {
  if (m_state.load() != FETCH_RUNNING) return S_FALSE;
  const HRESULT hr = Poll();
  if (FAILED(hr)) return hr;
  if (m_items.empty()) Stop(FETCH_DONE);
  return S_OK;
}

HRESULT CObtainSampleSession::Poll() {
  CQKPtr<ISampleManager> samples = SampleManager();
  if (!samples) return E_UNEXPECTED;
  for (size_t i = 0; i < m_items.size();) {
    INetTask* task = m_items[i].header ? static_cast<INetTask*>(m_items[i].headerTask.Get())
                                       : static_cast<INetTask*>(m_items[i].packageTask.Get());
    const int32_t state = TaskState(task);
    if (state == NETTASK_RUNNING || state == NETTASK_ABORTING) {
      ++i;
      continue;
    }
    FetchItem item = std::move(m_items[i]);
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i));
    GiveBack(samples.Get(), item);
    const bool given = state == NETTASK_DONE && TakeAnswer(samples.Get(), item);
    // A header request that ended (timed out, refused, answered without it)
    // with the header still not held, nor given to the judge, counts
    // against this party.
    if (item.header && !given && !HeaderHeld(samples.Get(), item.headerId))
      m_unansweredHeaders.push_back(item.headerId);
  }
  return S_OK;
}

bool CObtainSampleSession::TakeAnswer(ISampleManager* samples, const FetchItem& item) {
  CQKPtr<ITessory> tessory = GetTessory();
  if (!tessory) return false;
  CQKPtr<IObjectList> list;
  if (FAILED(CreateObjectList(list.Put())) || !list) return false;
  size_t count = 0;
  HRESULT hr = S_OK;
  if (item.header) {
    const CGetHeadersResponse& answer = item.headerTask->Answer();
    if (!AnswerIsOurs(m_core.Get(), answer) || answer.Headers.Count() == 0) return false;
    if (!OnlyAskedHeaders(answer, item.headerId)) {
      ++m_strays;
      return false;
    }
    hr = MakeHeaders(tessory.Get(), answer, list.Get());
    if (SUCCEEDED(hr) && m_judge) {
      // Judged first: a header not held yet goes to the judge, which
      // stores it once the play can stand on it.
      int32_t n = 0;
      list->GetCount(&n);
      for (int32_t i = 0; i < n; ++i) {
        CQKPtr<IMediaHeader> header;
        if (FAILED(list->GetAt(i, IMediaHeader::Iid(), header.PutVoid())) || !header) continue;
        uint32_t id = 0;
        if (FAILED(header->GetHeaderId(&id)) || HeaderHeld(samples, id)) continue;
        m_judge->Offer(m_judgedParty, m_fromServer, header.Get(), GetTickCount());
      }
      m_received += static_cast<uint32_t>(answer.Headers.Count());
      return true;
    }
    if (SUCCEEDED(hr)) hr = samples->AddHeaders(list.Get());
    // Packages stored before these headers passed unchecked: checked now,
    // and the misfits among them are missing again.
    if (SUCCEEDED(hr)) CPacketSizeCheck::DropHeldMisfits(samples, list.Get());
    count = answer.Headers.Count();
  } else {
    const CGetPackagesResponse& answer = item.packageTask->Answer();
    if (!AnswerIsOurs(m_core.Get(), answer) || answer.Packages.Count() == 0) return false;
    if (!OnlyAskedPackages(answer, item.run)) {
      ++m_strays;
      return false;
    }
    // A package of a wrong size, or with a time far off its header's time
    // line, is left out (its id stays missing, so another party can still
    // deliver it) and counted against this party (a time only once the
    // header is held).
    CPacketSizeCheck sizes(samples);
    const ChannelRecord& record = m_core->ChannelRecord;
    CTimeLineCheck times(samples, ChannelRecordUInt32(record, CRO_RATE_NUMERATOR),
                         ChannelRecordUInt32(record, CRO_RATE_DENOMINATOR));
    PackageJudges judges{&sizes, &times, m_judge.get(), m_judgedParty};
    hr = MakePackages(tessory.Get(), answer, &judges, list.Get());
    if (SUCCEEDED(hr)) {
      m_misfits += judges.misfits;
      m_timeLies += judges.lateOrEarly;
    }
    int32_t kept = 0;
    if (SUCCEEDED(hr)) hr = list->GetCount(&kept);
    if (SUCCEEDED(hr) && kept > 0) hr = samples->AddPackages(list.Get());
    count = kept > 0 ? static_cast<size_t>(kept) : 0;
  }
  if (SUCCEEDED(hr)) m_received += static_cast<uint32_t>(count);
  if (SUCCEEDED(hr) && !item.header) (m_fromServer ? m_core->PackagesFromServers : m_core->PackagesFromPeers) += count;
  return SUCCEEDED(hr) && item.header;
}

void CObtainSampleSession::GiveBack(ISampleManager* samples, const FetchItem& item) {
  // What another session reserved is its own to give back.
  if (samples == nullptr || !item.reserved) return;
  if (item.header) {
    samples->ReleaseHeader(item.headerId);
  } else {
    samples->ReleasePackages(&item.run);
  }
}

void CObtainSampleSession::Stop(int32_t result) {
  if (m_registered) {
    CQKPtr<IThreadBody> body = ThreadBody();
    if (body) body->RemoveTimePiece(static_cast<ITimePiece*>(this));
    m_registered = false;
  }
  CQKPtr<ISampleManager> samples = SampleManager();
  m_occupations.clear();
  std::vector<FetchItem> items;
  items.swap(m_items);
  std::vector<FetchItem> unsent;
  unsent.swap(m_unsent);
  for (FetchItem& item : items) {
    if (item.headerTask) item.headerTask->Abort();
    if (item.packageTask) item.packageTask->Abort();
    GiveBack(samples.Get(), item);
  }
  for (const FetchItem& item : unsent) GiveBack(samples.Get(), item);
  int32_t running = FETCH_RUNNING;
  m_state.compare_exchange_strong(running, result);
}
