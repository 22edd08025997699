// Whether this node's stream starts where no party can help it: every
// party with a known sample status lists only package ids past this node's
// window (the window cannot reach them before it has what it starts with,
// and no party has that). A channel server's status that names a start
// long gone does this; so does a node that fell behind the channel.
//
// A party lies past the window exactly when the fetch would refuse it for
// that (ISampleManager::Occupy): when its window's first whole block begins
// above this node's start id plus the window size. A party whose listing
// begins right at the window's end is still fetched from, so it is within
// reach.
#pragma once

#include <vector>

#include "shared/isampleexistence.h"
#include "shared/isamplemanager.h"

enum class StartReach {
  kUnknown,  // no window, or no status lists a package
  kInReach,  // a status that lists packages lies where the fetch takes from it
  kBehind,   // every status that lists packages lies past the end of the window
};

// How the statuses' listings lie against `samples`' window (its start id
// plus the window size, on its blocks).
StartReach StartBehindParties(ISampleManager* samples, const std::vector<ISampleExistence*>& statuses);

// Whether `samples` holds a package from its start id on (false without
// samples).
bool HoldsFromStart(ISampleManager* samples);
