#include "stravon/session/fetch/startbehind.h"

#include "platform/win32/tick.h"
#include "stravon/session/fetch/phasepart_obtainsample.h"

StartReach StartBehindParties(ISampleManager* samples, const std::vector<ISampleExistence*>& statuses) {
  if (samples == nullptr) return StartReach::kUnknown;
  IdRange range{0, 0};
  uint32_t size = 0, block = 0;
  if (FAILED(samples->GetRange(&range)) || FAILED(samples->GetWindow(&size, &block)) || size == 0 ||
      size == 0xFFFFFFFFu || block == 0 || range.first == 0xFFFFFFFFu)
    return StartReach::kUnknown;
  // The fetch's own bound: a party whose first whole block lies above the
  // start id plus the window is refused; any other is taken from.
  const uint64_t end = uint64_t{range.first} + size;
  bool listed = false;
  for (ISampleExistence* status : statuses) {
    IdRange run{0, 0}, window{0, 0};
    if (status == nullptr || FAILED(status->GetFirstRun(&run)) || FAILED(status->GetWindow(&window))) continue;
    listed = true;
    const uint64_t firstBlock = (uint64_t{window.first} + block - 1) / block * block;
    if (firstBlock <= end) return StartReach::kInReach;
  }
  return listed ? StartReach::kBehind : StartReach::kUnknown;
}

bool HoldsFromStart(ISampleManager* samples) {
  uint32_t first = 0, last = 0, count = 0;
  return samples != nullptr && SUCCEEDED(samples->GetPackageInfo(false, &first, &last, &count)) && count != 0;
}

void CPhasePart_ObtainSample2::NoteStartReach() {
  const CQKPtr<CPlayChannelCore>& core = PlayChannelCore();
  if (!core) return;
  CQKPtr<ISampleManager> samples;
  core->GetSampleManager(samples.Put());
  std::vector<CQKPtr<ISampleExistence>> kept;
  std::vector<ISampleExistence*> statuses;
  bool awaiting = false;
  for (const Entry& entry : m_entries) {
    if (!entry.lastStatus) {
      awaiting = true;  // its first status may list the start
      continue;
    }
    kept.push_back(entry.lastStatus);
    statuses.push_back(entry.lastStatus.Get());
  }
  // What the living watcher judges the rule over when it would act.
  core->SetPartyStatuses(kept, awaiting);
  // Every party this node knows a status of must list only later ids, no
  // party may still owe its first status, and this node must hold nothing
  // from its start on: one lying party cannot end a play that another
  // party or the node's own window still feeds. Parties come and go (one
  // that answers nothing is given back and taken up again): only a listing
  // within reach, or a package held, clears what was seen.
  const StartReach reach = StartBehindParties(samples.Get(), statuses);
  if (reach == StartReach::kInReach || HoldsFromStart(samples.Get())) {
    core->StartBehindSince = 0xFFFFFFFFu;
    return;
  }
  if (reach != StartReach::kBehind || awaiting || core->StartBehindSince.load() != 0xFFFFFFFFu) return;
  const uint32_t now = GetTickCount();
  core->StartBehindSince = now == 0xFFFFFFFFu ? 0 : now;
}

void CPhasePart_ObtainSample2::ForgetStartReach() {
  const CQKPtr<CPlayChannelCore>& core = PlayChannelCore();
  if (!core) return;
  core->SetPartyStatuses({}, false);
  core->StartBehindSince = 0xFFFFFFFFu;
}
