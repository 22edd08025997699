// Every test program of the module ends by giving the transport back, as the
// module's last Terminate does, so no transport worker is still running
// while the process exits.
#include <gtest/gtest.h>

#include "plexor/plexorconnecter.h"

namespace {

class CTransportRelease : public ::testing::Environment {
 public:
  void TearDown() override { PlexorShutdown(); }
};

[[maybe_unused]] ::testing::Environment* const g_release =
    ::testing::AddGlobalTestEnvironment(new CTransportRelease);

}  // namespace
