// CSampleStream: the tick. Open with the current header, deliver due
// packages in id order with header changes and missed counts, trim the
// source's window behind what was delivered, and drop the lead once the
// stream has caught up.
//
// Ids, header ids and time stamps come from peers, so every loop is bounded
// by the window, and delivered ids only ever increase.
#include <algorithm>
#include <vector>

#include "fabrion/samplestream.h"
#include "platform/win32/tick.h"
#include "shared/istringdictionary.h"

namespace {

// a lies before b on the wrapping millisecond clock.
bool IsBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

}  // namespace

int32_t CSampleStream::OnTimePiece(uint32_t* /*hint*/) {
  if (!m_running) return S_OK;
  const CQKPtr<ISampleSink> sink = m_sink;
  const CQKPtr<ISampleManager> source = m_source;
  if (!source) return S_OK;
  uint32_t windowSize = 0;
  source->GetWindow(&windowSize, nullptr);
  const uint32_t generation = m_generation;

  if (!m_opened) Open(sink.Get(), source.Get(), timeGetTime());
  if (m_opened && m_generation == generation) Deliver(sink.Get(), source.Get(), windowSize, generation);
  if (m_targetAnnounced && m_generation == generation) Trim(source.Get());
  if (m_generation == generation) CheckLead(source.Get());
  return S_OK;
}

bool CSampleStream::IsDue(uint32_t t, uint32_t ts) const {
  const uint32_t start = m_startTime;
  if (IsBefore(t, start)) return false;
  const uint32_t base = m_baseTimeStamp;
  return !(ts >= base && static_cast<uint32_t>(t - start) < ts - base);
}

void CSampleStream::AddMissed(uint32_t gap) {
  const uint64_t sum = static_cast<uint64_t>(m_missed) + gap;
  m_missed = static_cast<uint32_t>(std::min<uint64_t>(sum, kNone));
}

bool CSampleStream::IsReadyToOpen(ISampleManager* source, uint32_t now) const {
  if (m_superSupply != 0) {
    uint32_t held = 0;
    source->GetPackageInfo(false, nullptr, nullptr, &held);
    if (held > static_cast<uint64_t>(m_bufferTarget) * 120 / 100) return true;
  }
  return !IsBefore(now, m_startTime);
}

void CSampleStream::Open(ISampleSink* sink, ISampleManager* source, uint32_t now) {
  if (!IsReadyToOpen(source, now)) return;
  CQKPtr<IMediaHeader> header;
  if (FAILED(source->GetCurrentHeader(header.Put())) || !header) return;
  uint32_t headerId = kNone;
  header->GetHeaderId(&headerId);
  CQKPtr<IQKUnknown> data;
  header->GetData(data.Put());

  m_currentHeader = header;
  m_currentHeaderId = headerId;
  m_opened = true;
  if (m_superSupply != 0) {
    const uint32_t start = m_startTime;
    m_lead = IsBefore(now, start) ? start - now : 0;
  }
  if (sink) sink->OnHeader(&m_record, data.Get());
}

bool CSampleStream::ApplyHeader(ISampleSink* sink, ISampleManager* source, uint32_t headerId) {
  if (m_currentHeader && m_currentHeaderId == headerId) return true;
  CQKPtr<IMediaHeader> header;
  // A package under a header that is not held is skipped, and the current
  // header stays: dropping it would make the next package of the current
  // header a change to the same header, which restarts every sink's stream
  // (one stray package from a peer would cut the local player off).
  if (FAILED(source->GetHeader(headerId, header.Put())) || !header) return false;
  CQKPtr<IQKUnknown> data;
  header->GetData(data.Put());
  m_currentHeader = header;
  m_currentHeaderId = headerId;
  if (sink) sink->OnHeaderChange(&m_record, data.Get());
  return true;
}

void CSampleStream::Deliver(ISampleSink* sink, ISampleManager* source, uint32_t windowSize, uint32_t generation) {
  const uint32_t t = timeGetTime() + m_lead;
  const uint32_t bound = std::max<uint32_t>(1, std::min(windowSize, kMaxDeliveriesPerRun));
  for (uint32_t step = 0; step < bound && !m_idSpaceEnded; ++step) {
    CQKPtr<IMediaPackage> package;
    if (FAILED(source->FindPackage(m_nextSequence, true, package.Put())) || !package) return;
    uint32_t id = 0, headerId = 0, ts = 0;
    package->GetPackageId(&id);
    package->GetHeaderId(&headerId);
    package->GetStartTime(&ts);
    // A source that answers with an id behind the one asked for would make
    // the stream go back; it is not followed.
    if (id < m_nextSequence) return;
    if (m_baseTimeStamp == kNone) m_baseTimeStamp = ts;
    if (!IsDue(t, ts)) {
      CQKPtr<IMediaPackage> later;
      if (!OutwaitPackage(source, t, id, &later)) return;
      package = later;
      package->GetPackageId(&id);
      package->GetHeaderId(&headerId);
      package->GetStartTime(&ts);
    }
    m_waitId = kNone;

    const bool applies = ApplyHeader(sink, source, headerId);
    if (m_generation != generation) return;
    const uint32_t expected = m_nextSequence;
    m_nextSequence = id + 1;
    if (id == kNone) m_idSpaceEnded = true;
    if (!applies) continue;  // skipped silently until its header is held

    if (expected != kNone && id > expected) AddMissed(id - expected);
    const bool first = !m_targetAnnounced;
    m_targetAnnounced = true;
    if (sink) {
      CQKPtr<IQKUnknown> data;
      package->GetData(data.Put());
      sink->OnSample(id, ts, data.Get());
    }
    if (first) source->SetOccupyLead(m_bufferTarget);
    if (m_generation != generation) return;
  }
}

void CSampleStream::Trim(ISampleManager* source) {
  const uint32_t now = timeGetTime();
  uint32_t windowSize = 0, blockSize = 0;
  if (FAILED(source->GetWindow(&windowSize, &blockSize)) || blockSize == 0) return;
  const uint32_t bound = std::max<uint32_t>(1, std::min(windowSize / blockSize, kMaxAdvancesPerTrim));
  for (uint32_t step = 0; step < bound; ++step) {
    IdRange range{};
    if (FAILED(source->GetRange(&range))) return;
    if (static_cast<uint64_t>(range.first) + blockSize >= m_nextSequence) return;
    CQKPtr<IObjectList> block;
    if (FAILED(source->GetCurrentPackages(block.Put())) || !block) return;
    int32_t count = 0;
    block->GetCount(&count);
    if (count > 0) {
      CQKPtr<IMediaPackage> last;
      if (FAILED(block->GetAt(count - 1, IMediaPackage::Iid(), last.PutVoid())) || !last) return;
      uint32_t ts = 0, lastId = 0;
      last->GetStartTime(&ts);
      last->GetPackageId(&lastId);
      if (!IsDue(now, ts) && m_passedOver.count(lastId) == 0) return;
    }
    if (FAILED(source->Advance())) return;
    m_passedOver.erase(m_passedOver.begin(), m_passedOver.lower_bound(range.first + blockSize));
  }
}

bool CSampleStream::OutwaitPackage(ISampleManager* source, uint32_t t, uint32_t id, CQKPtr<IMediaPackage>* later) {
  const uint32_t now = timeGetTime();
  if (m_waitId != id) {
    m_waitId = id;
    m_waitSince = now;
    return false;
  }
  if (static_cast<uint32_t>(now - m_waitSince) < kMostWaitForOneMs) return false;
  std::vector<uint32_t> between{id};
  uint32_t at = id;
  for (uint32_t step = 0; step < kMostLookAhead && at != kNone; ++step) {
    CQKPtr<IMediaPackage> next;
    if (FAILED(source->FindPackage(at + 1, true, next.Put())) || !next) return false;
    uint32_t nextId = 0, ts = 0;
    next->GetPackageId(&nextId);
    next->GetStartTime(&ts);
    if (nextId <= at) return false;
    if (IsDue(t, ts)) {
      for (uint32_t passed : between) m_passedOver.insert(passed);
      while (m_passedOver.size() > kMostPassedOver) m_passedOver.erase(m_passedOver.begin());
      *later = next;
      return true;
    }
    between.push_back(nextId);
    at = nextId;
  }
  return false;
}

void CSampleStream::CheckLead(ISampleManager* source) {
  if (m_superSupply == 0 || m_lead == 0) return;
  uint32_t lastId = kNone;
  source->GetPackageInfo(false, nullptr, &lastId, nullptr);
  if (m_nextSequence >= lastId) m_lead = 0;
}
