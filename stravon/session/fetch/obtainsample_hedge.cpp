// CPhasePart_ObtainSample2: a header request that goes unanswered for
// kHeaderHedgeMs is repeated to one other party that lists the header.
#include <algorithm>

#include "platform/win32/tick.h"
#include "shared/pooled.h"
#include "stravon/session/fetch/phasepart_obtainsample.h"

namespace {

bool Contains(const std::vector<uint64_t>& parties, uint64_t party) {
  return std::find(parties.begin(), parties.end(), party) != parties.end();
}

// Whether a session still runs.
bool Running(CObtainSampleSession* session) {
  int32_t state = FETCH_FAILED;
  return session != nullptr && SUCCEEDED(session->GetState(&state)) && state == FETCH_RUNNING;
}

}  // namespace

void CPhasePart_ObtainSample2::HedgeSlowHeaders() {
  ServeHedges();
  const std::map<uint32_t, std::vector<uint64_t>> slow = SlowHeaders();
  // A header that is no longer slow (it came, or its slow request ended)
  // is forgotten once nothing runs for it.
  for (auto it = m_hedges.begin(); it != m_hedges.end();) {
    if (!it->second.session && slow.count(it->first) == 0)
      it = m_hedges.erase(it);
    else
      ++it;
  }
  for (const auto& [id, parties] : slow) {
    HeaderHedge& hedge = m_hedges[id];
    if (hedge.session) continue;  // one other party at a time
    if (!StartHedge(id, parties, &hedge) && hedge.asked.empty()) m_hedges.erase(id);
  }
}

void CPhasePart_ObtainSample2::ServeHedges() {
  for (auto& [id, hedge] : m_hedges) {
    if (!hedge.session || Running(hedge.session.Get())) continue;
    // A party that did not bring the header when asked beside the slow one
    // counts as refusing it, as after a session of its own.
    NoteRefusedHeaders(hedge.party, hedge.session.Get());
    hedge.session->Abort();
    hedge.session = nullptr;
  }
}

std::map<uint32_t, std::vector<uint64_t>> CPhasePart_ObtainSample2::SlowHeaders() {
  std::map<uint32_t, std::vector<uint64_t>> slow;
  CQKPtr<ISampleManager> samples;
  const CQKPtr<CPlayChannelCore>& play = PlayChannelCore();
  if (!play || FAILED(play->GetSampleManager(samples.Put())) || !samples) return slow;
  std::vector<uint32_t> pending;
  auto note = [&](const Entry& entry, const SampleItem& item) {
    if (!item || !item->session || !IsTimeElapsed(item->startTick, kHeaderHedgeMs)) return;
    if (!Running(item->session.Get()) || FAILED(item->session->GetPendingHeaders(&pending))) return;
    for (uint32_t id : pending) {
      CQKPtr<IMediaHeader> held;
      if (SUCCEEDED(samples->GetHeader(id, held.Put())) && held) continue;
      std::vector<uint64_t>& parties = slow[id];
      if (!Contains(parties, entry.party)) parties.push_back(entry.party);
    }
  };
  for (const Entry& entry : m_entries) {
    note(entry, entry.main);
    for (const SampleItem& extra : entry.extras) note(entry, extra);
  }
  return slow;
}

bool CPhasePart_ObtainSample2::StartHedge(uint32_t headerId, const std::vector<uint64_t>& slowParties,
                                          HeaderHedge* hedge) {
  const CQKPtr<CPlayChannelCore>& play = PlayChannelCore();
  if (!play) return false;
  for (Entry& entry : m_entries) {
    if (Contains(slowParties, entry.party) || Contains(hedge->asked, entry.party) || !entry.lastStatus) continue;
    bool listed = false;
    if (FAILED(entry.lastStatus->HasHeader(headerId, &listed)) || !listed) continue;
    CQKPtr<CObtainSampleSession> session = CreatePooled<CObtainSampleSession>();
    if (FAILED(session->StartHeader(play.Get(), entry.comm.Get(), headerId))) continue;
    hedge->session = session;
    hedge->party = entry.party;
    hedge->asked.push_back(entry.party);
    return true;
  }
  return false;
}

void CPhasePart_ObtainSample2::AbortHedges() {
  std::map<uint32_t, HeaderHedge> hedges;
  hedges.swap(m_hedges);
  for (auto& [id, hedge] : hedges)
    if (hedge.session) hedge.session->Abort();
}
