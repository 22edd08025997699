#include "stravon/session/fetch/partydrop.h"

PartyDrop ChooseDropOnServing(bool judgedLiar) { return judgedLiar ? PartyDrop::kLiar : PartyDrop::kKeep; }

PartyDrop ChooseDropAfterSession(const SessionEndView& end, uint32_t missesAfter, uint32_t missLimit, bool serving) {
  if (!end.countsRead || end.strays != 0 || end.misfits != 0 || end.timeLies != 0) return PartyDrop::kLied;
  if (end.received > 0 || end.extra) return PartyDrop::kKeep;
  // A party that delivered lately is kept: the samples it missed went to
  // another party first.
  return missesAfter > missLimit && !serving ? PartyDrop::kEnough : PartyDrop::kKeep;
}
