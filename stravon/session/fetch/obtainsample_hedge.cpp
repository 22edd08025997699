// CPhasePart_ObtainSample2: a header request that goes unanswered for
// kHeaderHedgeMs is repeated to one other party that lists the header, and
// a session that has brought nothing by then gives back what it reserved.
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
  FreeSilentReservations();
  std::map<uint32_t, std::vector<uint64_t>> slow = SlowHeaders();
  // A header whose answers the judge holds and that no party is asked for
  // is asked at once of another party that lists it (one that has not
  // answered it): a second word, or the named source's, settles it sooner
  // than the next sessions would ask.
  for (const auto& [id, parties] : JudgedHeaders()) slow.emplace(id, parties);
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

void CPhasePart_ObtainSample2::FreeSilentReservations() {
  // A session whose party has brought nothing at all within kHeaderHedgeMs
  // while it was asked for a header has shown it is silent: the packages
  // it reserved go to the parties that answer (its requests run on; the
  // header is asked of another party by the hedge). With
  // no other party known there is nobody else to ask.
  size_t known = 0;
  for (const Entry& entry : m_entries) known += entry.lastStatus ? 1 : 0;
  if (known < 2) return;
  size_t given = 0;
  auto free = [&given](const SampleItem& item) {
    if (!item || !item->session || !IsTimeElapsed(item->startTick, kHeaderHedgeMs) || !Running(item->session.Get()))
      return;
    uint32_t received = 0;
    std::vector<uint32_t> pending;
    if (FAILED(item->session->GetReceivedCount(&received)) || received != 0 ||
        FAILED(item->session->GetPendingHeaders(&pending)) || pending.empty())
      return;
    given += item->session->GiveBackReservations();
  };
  for (const Entry& entry : m_entries) {
    free(entry.main);
    for (const SampleItem& extra : entry.extras) free(extra);
  }
  if (given == 0) return;
  // A party waiting after a session that found nothing to fetch (those
  // packages were reserved) is asked at once, and that session is not
  // held against it.
  for (Entry& entry : m_entries) {
    if (!entry.delay || entry.main || !entry.lastStatus || entry.delay->delay == 0) continue;
    SetDelay(entry, 0);
    if (entry.misses > 0) --entry.misses;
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

std::map<uint32_t, std::vector<uint64_t>> CPhasePart_ObtainSample2::JudgedHeaders() {
  std::map<uint32_t, std::vector<uint64_t>> judged;
  const std::vector<uint32_t> pending = m_judge->Pending();
  if (pending.empty()) return judged;
  CQKPtr<ISampleManager> samples;
  const CQKPtr<CPlayChannelCore>& play = PlayChannelCore();
  if (!play || FAILED(play->GetSampleManager(samples.Put())) || !samples) return judged;
  for (uint32_t id : pending) {
    CQKPtr<IMediaHeader> held;
    if (SUCCEEDED(samples->GetHeader(id, held.Put())) && held) continue;
    judged[id];
  }
  // The parties a running session asks for one of them now: not asked twice.
  std::vector<uint32_t> asked;
  auto note = [&](const Entry& entry, const SampleItem& item) {
    if (!item || !item->session || !Running(item->session.Get())) return;
    if (FAILED(item->session->GetPendingHeaders(&asked))) return;
    for (uint32_t id : asked) {
      const auto at = judged.find(id);
      if (at != judged.end() && !Contains(at->second, entry.party)) at->second.push_back(entry.party);
    }
  };
  for (const Entry& entry : m_entries) {
    note(entry, entry.main);
    for (const SampleItem& extra : entry.extras) note(entry, extra);
  }
  // A header some party is asked for is waited on (and hedged once slow).
  for (auto it = judged.begin(); it != judged.end();) it = it->second.empty() ? std::next(it) : judged.erase(it);
  return judged;
}

bool CPhasePart_ObtainSample2::StartHedge(uint32_t headerId, const std::vector<uint64_t>& slowParties,
                                          HeaderHedge* hedge) {
  const CQKPtr<CPlayChannelCore>& play = PlayChannelCore();
  if (!play) return false;
  for (Entry& entry : m_entries) {
    if (Contains(slowParties, entry.party) || Contains(hedge->asked, entry.party) || !entry.lastStatus ||
        m_judge->Offered(entry.party, headerId))
      continue;
    bool listed = false;
    if (FAILED(entry.lastStatus->HasHeader(headerId, &listed)) || !listed) continue;
    CQKPtr<CObtainSampleSession> session = CreatePooled<CObtainSampleSession>();
    session->SetHeaderJudge(m_judge, entry.party);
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
