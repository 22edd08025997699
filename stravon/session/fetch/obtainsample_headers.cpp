// CPhasePart_ObtainSample2: storing the media header the judge settles on,
// and giving up a play whose header no package comes under.
#include <algorithm>

#include "platform/win32/tick.h"
#include "shared/playerrors.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/session/fetch/phasepart_obtainsample.h"
#include "stravon/session/fetch/headeralone.h"
#include "stravon/session/samples/packetsizecheck.h"
#include "tessory/common/objectlist.h"

void CPhasePart_ObtainSample2::JudgeHeaders() {
  CQKPtr<ISampleManager> samples;
  const CQKPtr<CPlayChannelCore>& play = PlayChannelCore();
  if (!play || FAILED(play->GetSampleManager(samples.Put())) || !samples) return;
  const std::vector<headerchoice::PartyHeaders> parties = HeaderSnapshot();
  // Cases only for what the parties list or are asked for; the rest (ids
  // that left every window, ids nobody asked for) are let go.
  m_judge->SetWanted(headerchoice::WantedHeaders(parties));
  const uint32_t now = GetTickCount();
  std::vector<uint32_t> pending = m_judge->Pending();
  // The liars an unusable answer made since the last tick are handed out
  // even with nothing pending.
  if (pending.empty()) pending.push_back(0xFFFFFFFFu);
  for (uint32_t id : pending) {
    if (id != 0xFFFFFFFFu && HeaderHeld(id)) {
      m_judge->Forget(id);
      continue;
    }
    const CHeaderJudge::Verdict verdict = m_judge->Decide(id, headerchoice::ListingFor(id, parties), now);
    // The liars are dropped on their entries' next serving (ServeEntry).
    if (!verdict.header) continue;
    CQKPtr<IObjectList> list;
    if (FAILED(CreateObjectList(list.Put())) || !list || FAILED(list->Add(verdict.header.Get()))) continue;
    // Packages stored before the header passed unchecked: checked now, and
    // the misfits among them are missing again.
    if (SUCCEEDED(samples->AddHeaders(list.Get()))) CPacketSizeCheck::DropHeldMisfits(samples.Get(), list.Get());
  }
}

void CPhasePart_ObtainSample2::WatchHeaderAlone() {
  if (m_gaveUpAlone) return;
  CQKPtr<ISampleManager> samples;
  const CQKPtr<CPlayChannelCore>& play = PlayChannelCore();
  if (!play || FAILED(play->GetSampleManager(samples.Put())) || !samples) return;
  HeaderAloneView view;
  uint32_t count = 0;
  view.packagesHeld = SUCCEEDED(samples->GetPackageInfo(true, nullptr, nullptr, &count)) && count != 0;
  CQKPtr<IMediaHeader> header;
  view.headerHeld = SUCCEEDED(samples->GetCurrentHeader(header.Put())) && header;
  view.livingTimeout = static_cast<uint32_t>(g_kernParameters.Timeout_ChannelLiving.Get());
  view.aloneSince = m_headerAloneSince;
  view.now = GetTickCount();
  const HeaderAloneStep step = JudgeHeaderAlone(view);
  m_headerAloneSince = step.aloneSince;
  // No header, and every party that had one lied about it.
  HeaderLostView lost;
  lost.headerHeld = view.headerHeld;
  lost.liarsNamed = m_judge->LiarCount() != 0;
  for (const headerchoice::PartyHeaders& p : HeaderSnapshot())
    lost.listerLeft = lost.listerLeft || (!p.liar && (!p.known || !p.listed.empty()));
  lost.livingTimeout = view.livingTimeout;
  lost.lostSince = m_headerLostSince;
  lost.now = view.now;
  const HeaderAloneStep lostStep = JudgeHeaderLost(lost);
  m_headerLostSince = lostStep.aloneSince;
  if (!step.giveUp && !lostStep.giveUp) return;
  // Every package that came under the header was left out (or none came),
  // or nobody left can give a header the player can use: the play cannot
  // go on, and says so.
  m_gaveUpAlone = true;
  play->SetFailure(PLAYERR_NO_MEDIA);
  m_owner->SetRejectionMark(0xFFFFFFFFu);
}
