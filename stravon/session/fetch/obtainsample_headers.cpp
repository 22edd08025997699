// CPhasePart_ObtainSample2: storing the media header the judge settles on,
// and giving up a play whose header no package comes under.
#include <algorithm>

#include "platform/win32/tick.h"
#include "shared/playerrors.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/session/fetch/phasepart_obtainsample.h"
#include "stravon/session/samples/packetsizecheck.h"
#include "tessory/common/objectlist.h"

void CPhasePart_ObtainSample2::JudgeHeaders() {
  const std::vector<uint32_t> pending = m_judge->Pending();
  if (pending.empty()) return;
  CQKPtr<ISampleManager> samples;
  const CQKPtr<CPlayChannelCore>& play = PlayChannelCore();
  if (!play || FAILED(play->GetSampleManager(samples.Put())) || !samples) return;
  const std::map<uint32_t, std::vector<uint64_t>> slow = SlowHeaders();
  const uint32_t now = GetTickCount();
  for (uint32_t id : pending) {
    CQKPtr<IMediaHeader> held;
    if (SUCCEEDED(samples->GetHeader(id, held.Put())) && held) {
      m_judge->Forget(id);
      continue;
    }
    CHeaderJudge::Listing listing;
    listing.mostWaitMs = static_cast<uint32_t>(g_kernParameters.RequestTimeout_LongTime.Get());
    for (const auto& [party, memory] : m_parties)
      if (std::find(memory.refusedHeaders.begin(), memory.refusedHeaders.end(), id) != memory.refusedHeaders.end())
        listing.quiet.insert(party);
    const auto slowAt = slow.find(id);
    if (slowAt != slow.end()) listing.quiet.insert(slowAt->second.begin(), slowAt->second.end());
    for (const Entry& entry : m_entries) {
      bool listed = false;
      if (!entry.server || !entry.lastStatus || FAILED(entry.lastStatus->HasHeader(id, &listed)) || !listed) continue;
      const auto memory = m_parties.find(entry.party);
      const bool refused = memory != m_parties.end() &&
                           std::find(memory->second.refusedHeaders.begin(), memory->second.refusedHeaders.end(),
                                     id) != memory->second.refusedHeaders.end();
      if (!refused) listing.namedListers.insert(entry.party);
    }
    const CHeaderJudge::Verdict verdict = m_judge->Decide(id, listing, now);
    if (!verdict.header) continue;
    CQKPtr<IObjectList> list;
    if (FAILED(CreateObjectList(list.Put())) || !list || FAILED(list->Add(verdict.header.Get()))) continue;
    // Packages stored before the header passed unchecked: checked now, and
    // the misfits among them are missing again.
    if (SUCCEEDED(samples->AddHeaders(list.Get()))) CPacketSizeCheck::DropHeldMisfits(samples.Get(), list.Get());
  }
}

void CPhasePart_ObtainSample2::WatchHeaderAlone() {
  if (m_gaveUpAlone || m_hadPackage) return;
  CQKPtr<ISampleManager> samples;
  const CQKPtr<CPlayChannelCore>& play = PlayChannelCore();
  if (!play || FAILED(play->GetSampleManager(samples.Put())) || !samples) return;
  uint32_t count = 0;
  if (FAILED(samples->GetPackageInfo(true, nullptr, nullptr, &count))) return;
  if (count != 0) {
    m_hadPackage = true;
    m_headerAloneSince = 0xFFFFFFFFu;
    return;
  }
  CQKPtr<IMediaHeader> header;
  if (FAILED(samples->GetCurrentHeader(header.Put())) || !header) {
    m_headerAloneSince = 0xFFFFFFFFu;
    return;
  }
  const uint32_t now = GetTickCount();
  if (m_headerAloneSince == 0xFFFFFFFFu) {
    m_headerAloneSince = now == 0xFFFFFFFFu ? 0xFFFFFFFEu : now;
    return;
  }
  if (!IsTimeElapsedAt(now, m_headerAloneSince, kMostHeaderAloneMs)) return;
  // Every package that came under the header was left out (or none came):
  // the play cannot go on on this header, and says so.
  m_gaveUpAlone = true;
  play->SetFailure(PLAYERR_NO_MEDIA);
  m_owner->SetRejectionMark(0xFFFFFFFFu);
}
