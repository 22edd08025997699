// The play channel as the sample-obtaining part sees it: a communication
// manager whose lists are plain vectors, a sample manager and a center the
// test hands in, and the rejection mark it records.
#pragma once

#include <vector>

#include "shared/icommunicationcenter.h"
#include "shared/isamplemanager.h"
#include "shared/qkptr.h"
#include "stravon/session/fetch/iobtainsampleowner.h"
#include "testing/fakes/listcommmanager.h"
#include "testing/fakes/partowner.h"

namespace fetchtest {

// The manager's lists as plain vectors, with the moves the part makes.
class CFakeManager : public testfakes::CListCommManager {
 public:
  CFakeManager() { movesLists = true; }
};

using CFakeOwner = testfakes::CPartOwner<IObtainSampleOwner, CFakeManager>;

}  // namespace fetchtest
