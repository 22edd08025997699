#include "stravon/session/fetch/startbehind.h"

#include "platform/win32/tick.h"
#include "stravon/session/fetch/phasepart_obtainsample.h"

StartReach StartBehindParties(ISampleManager* samples, const std::vector<ISampleExistence*>& statuses) {
  if (samples == nullptr) return StartReach::kUnknown;
  IdRange range{0, 0};
  uint32_t size = 0, block = 0;
  if (FAILED(samples->GetRange(&range)) || FAILED(samples->GetWindow(&size, &block)) || size == 0)
    return StartReach::kUnknown;
  const uint64_t end = uint64_t{range.first} + size;
  bool listed = false;
  for (ISampleExistence* status : statuses) {
    IdRange run{0, 0};
    if (status == nullptr || FAILED(status->GetFirstRun(&run))) continue;
    listed = true;
    if (run.first < end) return StartReach::kInReach;
  }
  return listed ? StartReach::kBehind : StartReach::kUnknown;
}

void CPhasePart_ObtainSample2::NoteStartReach() {
  const CQKPtr<CPlayChannelCore>& core = PlayChannelCore();
  if (!core) return;
  CQKPtr<ISampleManager> samples;
  core->GetSampleManager(samples.Put());
  std::vector<ISampleExistence*> statuses;
  for (const Entry& entry : m_entries) statuses.push_back(entry.lastStatus.Get());
  // Every party this node knows a status of must list only later ids, and
  // this node must hold nothing from its start on: one lying party cannot
  // end a play that another party or the node's own window still feeds.
  // Parties come and go (one that answers nothing is given back and taken
  // up again): only a listing within reach clears what was seen.
  StartReach reach = StartBehindParties(samples.Get(), statuses);
  uint32_t first = 0, last = 0, count = 0;
  if (reach == StartReach::kBehind && samples && SUCCEEDED(samples->GetPackageInfo(false, &first, &last, &count)) &&
      count != 0)
    reach = StartReach::kInReach;
  if (reach == StartReach::kInReach) core->StartBehindSince = 0xFFFFFFFFu;
  if (reach != StartReach::kBehind || core->StartBehindSince.load() != 0xFFFFFFFFu) return;
  const uint32_t now = GetTickCount();
  core->StartBehindSince = now == 0xFFFFFFFFu ? 0 : now;
}
