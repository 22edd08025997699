// CPhasePart_ObtainSample2: a header request that goes unanswered for
// kHeaderHedgeMs is repeated to every other party that lists it, and
// a session that has brought nothing by then gives back what it reserved.
// Whom to ask and when are headerchoice's (headerchoices.h); this only
// feeds them and runs the requests.
#include <algorithm>

#include "platform/win32/tick.h"
#include "shared/pooled.h"
#include "stravon/session/fetch/phasepart_obtainsample.h"

namespace {

// Whether a session still runs.
bool HedgeSessionRunning(CObtainSampleSession* session) {
  int32_t state = FETCH_FAILED;
  return session != nullptr && SUCCEEDED(session->GetState(&state)) && state == FETCH_RUNNING;
}

}  // namespace

void CPhasePart_ObtainSample2::HedgeSlowHeaders() {
  ServeHedges();
  FreeSilentReservations();
  const std::vector<headerchoice::PartyHeaders> parties = HeaderSnapshot();
  const std::vector<uint32_t> judged = m_judge->Pending();
  const uint32_t now = GetTickCount();
  // The headers to ask beside: those slow at some party, and those whose
  // answers the judge holds (a second word, or the named source's, settles
  // them sooner than the next sessions would ask).
  // Since when each header not held is asked for, one party after another
  // (an id no party lists or is asked for any more is let go).
  std::map<uint32_t, uint32_t> since;
  for (const headerchoice::PartyHeaders& p : parties) {
    for (const headerchoice::PartyHeaders::Asked& a : p.asked) {
      const auto known = m_headerAskedSince.find(a.headerId);
      since[a.headerId] = known != m_headerAskedSince.end() ? known->second : now == 0xFFFFFFFFu ? now - 1 : now;
    }
    for (uint32_t id : p.listed) {
      const auto known = m_headerAskedSince.find(id);
      if (known != m_headerAskedSince.end()) since.emplace(id, known->second);
    }
  }
  m_headerAskedSince.swap(since);
  std::vector<uint32_t> wanted;
  for (const auto& [id, askedSince] : m_headerAskedSince)
    if (headerchoice::WantsHeaderHedge(id, parties, false, askedSince, now)) wanted.push_back(id);
  for (uint32_t id : judged)
    if (!HeaderHeld(id)) wanted.push_back(id);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  // A header that is no longer wanted beside (it came, or its slow request
  // ended) is forgotten once nothing runs for it.
  for (auto it = m_hedges.begin(); it != m_hedges.end();) {
    if (it->second.running.empty() && !std::binary_search(wanted.begin(), wanted.end(), it->first))
      it = m_hedges.erase(it);
    else
      ++it;
  }
  for (uint32_t id : wanted) {
    HeaderHedge& hedge = m_hedges[id];
    // Every other party that may bring it is asked at once: a header is a
    // small answer, and parties that list it and never answer must not
    // stand in a queue before one that does.
    while (StartHedge(id, parties, &hedge)) {
    }
    if (hedge.asked.empty()) m_hedges.erase(id);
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
  const uint32_t now = GetTickCount();
  auto free = [&given, now](const SampleItem& item) {
    if (!item || !item->session || !headerchoice::HeaderRequestSlow(item->startTick, now) ||
        !HedgeSessionRunning(item->session.Get()))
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
    for (auto it = hedge.running.begin(); it != hedge.running.end();) {
      if (HedgeSessionRunning(it->session.Get())) {
        ++it;
        continue;
      }
      // A party that did not bring the header when asked beside the slow
      // one counts as refusing it, as after a session of its own.
      NoteRefusedHeaders(it->party, it->session.Get());
      it->session->Abort();
      it = hedge.running.erase(it);
    }
  }
}

bool CPhasePart_ObtainSample2::HeaderHeld(uint32_t headerId) {
  CQKPtr<ISampleManager> samples;
  const CQKPtr<CPlayChannelCore>& play = PlayChannelCore();
  if (!play || FAILED(play->GetSampleManager(samples.Put())) || !samples) return false;
  CQKPtr<IMediaHeader> held;
  return SUCCEEDED(samples->GetHeader(headerId, held.Put())) && held;
}

std::vector<headerchoice::PartyHeaders> CPhasePart_ObtainSample2::HeaderSnapshot() {
  std::vector<headerchoice::PartyHeaders> parties;
  const uint32_t now = GetTickCount();
  auto noteAsked = [this](headerchoice::PartyHeaders& p, CObtainSampleSession* session, uint32_t startTick) {
    std::vector<uint32_t> ids;
    if (!HedgeSessionRunning(session)) return;
    if (SUCCEEDED(session->GetPendingHeaders(&ids)))
      for (uint32_t id : ids)
        if (!HeaderHeld(id)) p.asked.push_back({id, startTick});
    // A request that ended without the header counts at once, not only
    // when the rest of its session has ended.
    if (SUCCEEDED(session->GetUnansweredHeaders(&ids)))
      for (uint32_t id : ids)
        if (std::find(p.refused.begin(), p.refused.end(), id) == p.refused.end()) p.refused.push_back(id);
  };
  for (const Entry& entry : m_entries) {
    headerchoice::PartyHeaders p;
    p.party = entry.party;
    p.named = entry.server;
    p.known = static_cast<bool>(entry.lastStatus);
    p.statusSlow = !p.known && entry.status && headerchoice::StatusSlow(entry.status->startTick, now);
    p.liar = m_judge->IsLiar(entry.party);
    const auto memory = m_parties.find(entry.party);
    if (memory != m_parties.end()) {
      p.refused = memory->second.refusedHeaders;
      if (entry.lastStatus && static_cast<uint32_t>(now - memory->second.listedTick) <= kListingKeptMs)
        for (uint32_t id : memory->second.listedHeaders)
          if (!HeaderHeld(id)) p.listed.push_back(id);
    }
    for (uint32_t id : p.listed)
      if (m_judge->Offered(entry.party, id)) p.offered.push_back(id);
    if (entry.main) noteAsked(p, entry.main->session.Get(), entry.main->startTick);
    for (const SampleItem& extra : entry.extras)
      if (extra) noteAsked(p, extra->session.Get(), extra->startTick);
    for (const auto& [id, hedge] : m_hedges)
      for (const HeaderHedge::Asking& asking : hedge.running)
        if (asking.party == entry.party) noteAsked(p, asking.session.Get(), asking.startTick);
    parties.push_back(std::move(p));
  }
  return parties;
}

bool CPhasePart_ObtainSample2::StartHedge(uint32_t headerId, const std::vector<headerchoice::PartyHeaders>& parties,
                                          HeaderHedge* hedge) {
  const CQKPtr<CPlayChannelCore>& play = PlayChannelCore();
  if (!play) return false;
  std::vector<uint64_t> passed = hedge->asked;
  for (;;) {
    const size_t chosen = headerchoice::ChooseHeaderHedge(headerId, parties, passed);
    if (chosen == parties.size()) return false;
    const uint64_t party = parties[chosen].party;
    passed.push_back(party);
    const auto entry = std::find_if(m_entries.begin(), m_entries.end(),
                                    [party](const Entry& e) { return e.party == party; });
    if (entry == m_entries.end()) continue;
    CQKPtr<CObtainSampleSession> session = CreatePooled<CObtainSampleSession>();
    session->SetHeaderJudge(m_judge, party);
    if (FAILED(session->StartHeader(play.Get(), entry->comm.Get(), headerId))) continue;
    hedge->running.push_back({session, party, GetTickCount()});
    hedge->asked.push_back(party);
    return true;
  }
}

void CPhasePart_ObtainSample2::AbortHedges() {
  std::map<uint32_t, HeaderHedge> hedges;
  hedges.swap(m_hedges);
  for (auto& [id, hedge] : hedges)
    for (HeaderHedge::Asking& asking : hedge.running) asking.session->Abort();
}
