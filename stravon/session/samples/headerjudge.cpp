#include "stravon/session/samples/headerjudge.h"

#include <algorithm>

#include "platform/win32/tick.h"
#include "shared/ibuffer.h"

namespace {

std::vector<uint8_t> JudgedBytesOf(IMediaHeader* header) {
  CQKPtr<IQKUnknown> data;
  if (header == nullptr || FAILED(header->GetData(data.Put())) || !data) return {};
  CQKPtr<IBuffer> bytes = data.Query<IBuffer>();
  if (!bytes || bytes->GetData() == nullptr || bytes->GetSize() > CHeaderJudge::kMostHeaderBytes) return {};
  return std::vector<uint8_t>(bytes->GetData(), bytes->GetData() + bytes->GetSize());
}

}  // namespace

void CHeaderJudge::SetWanted(const std::vector<Wanted>& wanted) {
  // The strongest claims first: ids a named source lists, then those more
  // groups list, then those judged already, then the older (lower) ids.
  std::vector<const Wanted*> order;
  for (const Wanted& w : wanted) {
    if (order.size() == kMostWanted) break;
    order.push_back(&w);
  }
  std::stable_sort(order.begin(), order.end(), [this](const Wanted* a, const Wanted* b) {
    if (a->named != b->named) return a->named;
    if (a->groups.size() != b->groups.size()) return a->groups.size() > b->groups.size();
    const bool ca = m_cases.count(a->headerId) != 0;
    const bool cb = m_cases.count(b->headerId) != 0;
    if (ca != cb) return ca;
    return a->headerId < b->headerId;
  });
  std::set<uint32_t> judgeable;
  std::set<uint32_t> soleGroups;  // groups that have an id only they list
  for (const Wanted* w : order) {
    if (judgeable.size() == kMostCases) break;
    if (w->groups.empty() && !w->named) continue;
    if (!w->named && w->groups.size() == 1 && !soleGroups.insert(*w->groups.begin()).second) continue;
    judgeable.insert(w->headerId);
  }
  m_judgeable.swap(judgeable);
  for (auto it = m_cases.begin(); it != m_cases.end();)
    it = m_judgeable.count(it->first) != 0 ? std::next(it) : m_cases.erase(it);
}

CHeaderJudge::Case* CHeaderJudge::CaseFor(uint32_t headerId) {
  if (m_judgeable.count(headerId) == 0) return nullptr;
  return &m_cases[headerId];
}

void CHeaderJudge::Offer(uint64_t party, bool named, IMediaHeader* header, uint32_t now) {
  uint32_t id = 0;
  if (header == nullptr || FAILED(header->GetHeaderId(&id)) || IsLiar(party)) return;
  Case* judged = CaseFor(id);
  if (judged == nullptr) return;
  Candidate offered;
  offered.bytes = JudgedBytesOf(header);
  // A header the player could not play is a lie, whoever else backs it.
  if (offered.bytes.empty() || !wmf::ReadAsfLayout(offered.bytes.data(), offered.bytes.size(), &offered.layout) ||
      !wmf::AsfLayoutDecodable(offered.layout)) {
    NoteLiar(party);
    PurgeLiars(judged);
    return;
  }
  // The waits count from the first answer.
  if (judged->firstOfferTick == 0xFFFFFFFFu) judged->firstOfferTick = now == 0xFFFFFFFFu ? now - 1 : now;
  // A party that changes its answer backs only the last one.
  std::vector<Candidate>& all = judged->candidates;
  for (Candidate& c : all) c.givers.erase(party);
  all.erase(std::remove_if(all.begin(), all.end(), [](const Candidate& c) { return c.givers.empty(); }), all.end());
  for (Candidate& c : all) {
    if (c.bytes != offered.bytes) continue;
    c.givers[party] = named;
    return;
  }
  if (all.size() >= kMostCandidates) {
    // Full: a named source's answer takes the place of one only peers
    // gave, the last such; a peer's answer is not kept.
    auto peersOnly = [](const Candidate& c) {
      return std::none_of(c.givers.begin(), c.givers.end(), [](const auto& g) { return g.second; });
    };
    const auto last = std::find_if(all.rbegin(), all.rend(), peersOnly);
    if (!named || last == all.rend()) return;
    all.erase(std::next(last).base());
  }
  offered.header = CQKPtr<IMediaHeader>(header);
  offered.givers[party] = named;
  all.push_back(std::move(offered));
}

void CHeaderJudge::Witness(uint64_t party, uint32_t headerId, const uint8_t* data, uint32_t size, uint32_t) {
  if (IsLiar(party)) return;
  Case* judged = CaseFor(headerId);
  if (judged == nullptr) return;
  std::vector<Sample>& seen = judged->witnesses;
  const size_t mine = static_cast<size_t>(
      std::count_if(seen.begin(), seen.end(), [party](const Sample& s) { return s.party == party; }));
  if (mine >= kMostWitnessesPerParty || seen.size() >= kMostWitnesses) return;
  Sample s{party, {}};
  if (data != nullptr && size <= wmf::kMaxAsfPacketSize) s.data.assign(data, data + size);
  seen.push_back(std::move(s));
}

bool CHeaderJudge::Offered(uint64_t party, uint32_t headerId) const {
  const auto judged = m_cases.find(headerId);
  if (judged == m_cases.end()) return false;
  for (const Candidate& c : judged->second.candidates)
    if (c.givers.count(party) != 0) return true;
  return false;
}

std::vector<uint32_t> CHeaderJudge::Pending() const {
  std::vector<uint32_t> ids;
  for (const auto& [id, judged] : m_cases)
    if (!judged.candidates.empty()) ids.push_back(id);
  return ids;
}

void CHeaderJudge::Forget(uint32_t headerId) { m_cases.erase(headerId); }

size_t CHeaderJudge::HeldBytes() const {
  size_t n = m_liarOrder.size() * sizeof(uint64_t) * 3;
  for (const auto& [id, judged] : m_cases) {
    n += sizeof(Case);
    for (const Candidate& c : judged.candidates) n += sizeof(Candidate) + c.bytes.capacity() + c.givers.size() * 48;
    for (const Sample& s : judged.witnesses) n += sizeof(Sample) + s.data.capacity();
  }
  return n;
}

bool CHeaderJudge::CouldFitAHeader(const uint8_t* data, size_t size) {
  // Sound as a packet of its own size under a layout that declares every
  // stream: some header could make it fit. Noise, a cut packet or one
  // with bytes added cannot.
  if (data == nullptr || size < wmf::kMinAsfPacketSize || size > wmf::kMaxAsfPacketSize) return false;
  wmf::AsfLayout any;
  any.packetSize = static_cast<uint32_t>(size);
  any.streams.set();
  any.streams.reset(0);
  return wmf::IsSoundAsfPacket(data, size, any);
}

bool CHeaderJudge::Fits(const Candidate& c, const Sample& s) {
  return !s.data.empty() && s.data.size() == c.layout.packetSize &&
         wmf::IsSoundAsfPacket(s.data.data(), s.data.size(), c.layout);
}

void CHeaderJudge::NoteLiar(uint64_t party) {
  if (!m_liars.insert(party).second) return;
  m_liarOrder.push_back(party);
  if (m_newLiars.size() < kMostLiars) m_newLiars.push_back(party);
  if (m_liarOrder.size() > kMostLiars) {
    m_liars.erase(m_liarOrder.front());
    m_liarOrder.erase(m_liarOrder.begin());
  }
}

void CHeaderJudge::PurgeLiars(Case* judged) {
  auto liar = [this](uint64_t party) { return IsLiar(party); };
  std::vector<Sample>& seen = judged->witnesses;
  seen.erase(std::remove_if(seen.begin(), seen.end(), [&](const Sample& s) { return liar(s.party); }), seen.end());
  std::vector<Candidate>& all = judged->candidates;
  for (Candidate& c : all)
    for (auto it = c.givers.begin(); it != c.givers.end();) it = liar(it->first) ? c.givers.erase(it) : std::next(it);
  all.erase(std::remove_if(all.begin(), all.end(), [](const Candidate& c) { return c.givers.empty(); }), all.end());
}

CHeaderJudge::Verdict CHeaderJudge::Decide(uint32_t headerId, const Listing& listing, uint32_t now) {
  Verdict verdict;
  const auto handOutLiars = [&]() {
    verdict.liars.insert(verdict.liars.end(), m_newLiars.begin(), m_newLiars.end());
    m_newLiars.clear();
  };
  const auto found = m_cases.find(headerId);
  if (found == m_cases.end()) {
    handOutLiars();
    return verdict;
  }
  Case& judged = found->second;
  std::vector<Candidate>& all = judged.candidates;
  PurgeLiars(&judged);

  // A giver whose own packages do not fit what it gave lies.
  for (Candidate& c : all)
    for (const Sample& s : judged.witnesses)
      if (c.givers.count(s.party) != 0 && !Fits(c, s)) NoteLiar(s.party);
  PurgeLiars(&judged);
  handOutLiars();
  if (all.empty()) return verdict;

  const auto stateOf = [&](uint64_t party) {
    const auto at = listing.parties.find(party);
    return at == listing.parties.end() ? PartyState{} : at->second;
  };
  const auto gave = [&](uint64_t party) {
    return std::any_of(all.begin(), all.end(), [party](const Candidate& c) { return c.givers.count(party) != 0; });
  };
  const auto namedGiver = [](const Candidate& c) {
    return std::any_of(c.givers.begin(), c.givers.end(), [](const auto& g) { return g.second; });
  };
  const bool peerWaitOver = IsTimeElapsedAt(now, judged.firstOfferTick, kMostWaitForPeersMs);
  // Whether a party may still answer with a header of its own.
  const auto stillToAnswer = [&](uint64_t party) {
    const PartyState state = stateOf(party);
    if (IsLiar(party) || gave(party) || !state.lists || !state.mayAnswer) return false;
    return (state.named && state.heard) || !peerWaitOver;
  };

  // Authority: a named source that answered decides among what named
  // sources gave; one still to answer holds everything back.
  const bool namedGave = std::any_of(all.begin(), all.end(), namedGiver);
  if (!namedGave) {
    for (const auto& [party, state] : listing.parties)
      if (state.named && stillToAnswer(party)) return verdict;
  }

  // Proof, and the groups behind each candidate: its givers' (packages
  // show a layout, not which of the answers under it is true).
  std::vector<std::set<uint32_t>> groups(all.size());
  std::vector<bool> proven(all.size(), false);
  for (size_t i = 0; i < all.size(); ++i) {
    for (const auto& [party, isNamed] : all[i].givers) groups[i].insert(GroupOf(party));
    proven[i] = std::any_of(judged.witnesses.begin(), judged.witnesses.end(),
                            [&](const Sample& s) { return Fits(all[i], s); });
  }
  size_t best = all.size();
  for (size_t i = 0; i < all.size(); ++i) {
    if (!proven[i] || (namedGave && !namedGiver(all[i]))) continue;
    if (best == all.size() || groups[i].size() > groups[best].size()) best = i;
  }
  if (best == all.size()) return verdict;
  const Candidate& winner = all[best];

  // Among peers' words, a lead the groups still to answer could undo
  // waits for them (for a while). A rival some package does not fit is
  // no rival.
  if (!namedGave && !peerWaitOver) {
    size_t rival = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      const bool contradicted = std::any_of(judged.witnesses.begin(), judged.witnesses.end(),
                                            [&](const Sample& s) { return !Fits(all[i], s); });
      if (i != best && !contradicted) rival = std::max(rival, groups[i].size());
    }
    std::set<uint32_t> open;
    for (const auto& [party, state] : listing.parties)
      if (stillToAnswer(party) && groups[best].count(GroupOf(party)) == 0) open.insert(GroupOf(party));
    if (groups[best].size() <= rival + open.size()) return verdict;
  }

  // Packages that do not fit it, from a party still to answer, hold it
  // back, unless no header could make them fit.
  for (const Sample& s : judged.witnesses)
    if (!Fits(winner, s) && stillToAnswer(s.party) && CouldFitAHeader(s.data.data(), s.data.size())) return verdict;

  verdict.header = winner.header;
  for (const Candidate& c : all) {
    if (&c == &winner) continue;
    for (const auto& [party, isNamed] : c.givers)
      if (winner.givers.count(party) == 0) NoteLiar(party);
  }
  handOutLiars();
  m_cases.erase(found);
  return verdict;
}
