// Whether this node's stream starts where no party can help it: every
// party with a known sample status lists only package ids past this node's
// window (the window cannot reach them before it has what it starts with,
// and no party has that). A channel server's status that names a start
// long gone does this; so does a node that fell behind the channel.
#pragma once

#include <vector>

#include "shared/isampleexistence.h"
#include "shared/isamplemanager.h"

enum class StartReach {
  kUnknown,  // no window, or no status lists a package
  kInReach,  // a status lists a package before the end of the window
  kBehind,   // every status that lists packages lists its first at or past the end
};

// How the statuses' listings lie against `samples`' window (its range's
// first id plus the window size).
StartReach StartBehindParties(ISampleManager* samples, const std::vector<ISampleExistence*>& statuses);
