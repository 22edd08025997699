#include "stravon/session/samples/headerjudge.h"

#include <algorithm>

#include "platform/win32/tick.h"
#include "shared/ibuffer.h"

namespace {

std::vector<uint8_t> BytesOf(IMediaHeader* header) {
  CQKPtr<IQKUnknown> data;
  if (header == nullptr || FAILED(header->GetData(data.Put())) || !data) return {};
  CQKPtr<IBuffer> bytes = data.Query<IBuffer>();
  if (!bytes || bytes->GetData() == nullptr) return {};
  return std::vector<uint8_t>(bytes->GetData(), bytes->GetData() + bytes->GetSize());
}

}  // namespace

void CHeaderJudge::Offer(uint64_t party, bool named, IMediaHeader* header) {
  uint32_t id = 0;
  if (header == nullptr || FAILED(header->GetHeaderId(&id)) || IsLiar(party)) return;
  std::vector<uint8_t> bytes = BytesOf(header);
  const uint32_t now = GetTickCount();
  Case& judged = m_cases[id];
  // The waits count from the first answer.
  if (judged.candidates.empty()) judged.firstTick = now;
  // A party that changes its answer backs only the last one.
  for (Candidate& c : judged.candidates) c.givers.erase(party);
  judged.candidates.erase(std::remove_if(judged.candidates.begin(), judged.candidates.end(),
                                         [](const Candidate& c) { return c.givers.empty(); }),
                          judged.candidates.end());
  for (Candidate& c : judged.candidates) {
    if (c.bytes != bytes) continue;
    c.givers[party] = named;
    return;
  }
  if (judged.candidates.size() >= kMostCandidates) return;
  Candidate c;
  c.header = CQKPtr<IMediaHeader>(header);
  c.bytes = std::move(bytes);
  if (c.bytes.empty() || !wmf::ReadAsfLayout(c.bytes.data(), c.bytes.size(), &c.layout)) c.layout = wmf::AsfLayout{};
  c.givers[party] = named;
  c.firstTick = now;
  judged.candidates.push_back(std::move(c));
}

void CHeaderJudge::Witness(uint64_t party, uint32_t headerId, const uint8_t* data, uint32_t size) {
  if (IsLiar(party)) return;
  Case& judged = m_cases[headerId];
  if (judged.candidates.empty() && judged.witnesses.empty()) judged.firstTick = GetTickCount();
  const size_t mine = static_cast<size_t>(std::count_if(judged.witnesses.begin(), judged.witnesses.end(),
                                                        [party](const Sample& s) { return s.party == party; }));
  if (mine >= kMostWitnessesPerParty || judged.witnesses.size() >= kMostWitnesses) return;
  Sample s{party, {}};
  if (data != nullptr) s.data.assign(data, data + size);
  judged.witnesses.push_back(std::move(s));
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

bool CHeaderJudge::Fits(const Candidate& c, const Sample& s) {
  // A header that does not parse cannot be checked: every package passes.
  if (c.layout.packetSize == 0) return true;
  return !s.data.empty() && s.data.size() == c.layout.packetSize &&
         wmf::IsSoundAsfPacket(s.data.data(), s.data.size(), c.layout);
}

void CHeaderJudge::NoteLiar(uint64_t party, Verdict* verdict) {
  if (!m_liars.insert(party).second) return;
  m_liarOrder.push_back(party);
  verdict->liars.push_back(party);
  if (m_liarOrder.size() > kMostLiars) {
    m_liars.erase(m_liarOrder.front());
    m_liarOrder.erase(m_liarOrder.begin());
  }
}

CHeaderJudge::Verdict CHeaderJudge::Decide(uint32_t headerId, const Listing& listing, uint32_t now) {
  Verdict verdict;
  const auto found = m_cases.find(headerId);
  if (found == m_cases.end()) return verdict;
  Case& judged = found->second;
  std::vector<Candidate>& all = judged.candidates;
  auto liar = [this](uint64_t party) { return IsLiar(party); };

  // Known liars back nothing and witness nothing.
  judged.witnesses.erase(std::remove_if(judged.witnesses.begin(), judged.witnesses.end(),
                                        [&](const Sample& s) { return liar(s.party); }),
                         judged.witnesses.end());
  for (Candidate& c : all)
    for (auto it = c.givers.begin(); it != c.givers.end();) it = liar(it->first) ? c.givers.erase(it) : std::next(it);

  // A giver whose own packages do not fit what it gave lies; a header that
  // none of its givers' packages fit is a lie.
  for (Candidate& c : all) {
    std::set<uint64_t> misfitting;
    for (const Sample& s : judged.witnesses)
      if (c.givers.count(s.party) != 0 && !Fits(c, s)) misfitting.insert(s.party);
    for (uint64_t party : misfitting) {
      c.givers.erase(party);
      NoteLiar(party, &verdict);
    }
  }
  all.erase(std::remove_if(all.begin(), all.end(), [](const Candidate& c) { return c.givers.empty(); }), all.end());
  if (all.empty()) return verdict;

  // A candidate under which the packages of a party that backs another do
  // not fit is contradicted; while some candidate is not, the packages
  // agree with those and the contradicted ones lose.
  auto backsAnother = [&](uint64_t party, const Candidate& self) {
    for (const Candidate& other : all)
      if (&other != &self && other.givers.count(party) != 0) return true;
    return false;
  };
  std::vector<bool> contradicted(all.size(), false);
  for (size_t i = 0; i < all.size(); ++i)
    for (const Sample& s : judged.witnesses)
      if (all[i].givers.count(s.party) == 0 && backsAnother(s.party, all[i]) && !Fits(all[i], s))
        contradicted[i] = true;
  const bool someStand = std::find(contradicted.begin(), contradicted.end(), false) != contradicted.end();

  // The winner: among those that stand, a candidate a named source gave,
  // then the one most parties gave, then the first.
  auto named = [](const Candidate& c) {
    for (const auto& [party, isNamed] : c.givers)
      if (isNamed) return true;
    return false;
  };
  size_t best = all.size();
  for (size_t i = 0; i < all.size(); ++i) {
    if (someStand && contradicted[i]) continue;
    if (best == all.size()) {
      best = i;
      continue;
    }
    const Candidate& a = all[i];
    const Candidate& b = all[best];
    if (named(a) != named(b)) {
      if (named(a)) best = i;
      continue;
    }
    if (a.givers.size() > b.givers.size()) best = i;
  }
  const Candidate& winner = all[best];
  const bool waitedLongest = IsTimeElapsedAt(now, judged.firstTick, listing.mostWaitMs);

  // A package must have come that fits it (or none came for a while).
  // Packages of quiet parties (that refused the header or are slow) say
  // nothing for it; a named source's header needs no other word then.
  bool fitSeen = false;
  bool heard = false;
  for (const Sample& s : judged.witnesses) {
    if (listing.quiet.count(s.party) != 0 && winner.givers.count(s.party) == 0) continue;
    heard = true;
    fitSeen = fitSeen || Fits(winner, s);
  }
  if (!fitSeen && heard && !waitedLongest) return verdict;
  if (!fitSeen && !heard && !named(winner) && !IsTimeElapsedAt(now, winner.firstTick, kMostWaitForPackagesMs))
    return verdict;

  // A party whose packages do not fit it is heard first: its own answer,
  // its refusal, or its silence.
  if (!waitedLongest) {
    for (const Sample& s : judged.witnesses) {
      if (winner.givers.count(s.party) != 0 || Fits(winner, s) || listing.quiet.count(s.party) != 0) continue;
      bool answered = false;
      for (const Candidate& c : all) answered = answered || c.givers.count(s.party) != 0;
      if (!answered) return verdict;
    }
  }

  // One peer's word does not stand while a named source still to be heard
  // lists the header.
  if (!named(winner) && winner.givers.size() < 2 && !waitedLongest) {
    for (uint64_t party : listing.namedListers)
      if (winner.givers.count(party) == 0) return verdict;
  }

  verdict.header = winner.header;
  for (const Candidate& c : all) {
    if (&c == &winner) continue;
    for (const auto& [party, isNamed] : c.givers)
      if (winner.givers.count(party) == 0) NoteLiar(party, &verdict);
  }
  m_cases.erase(found);
  return verdict;
}
