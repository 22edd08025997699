// The only source of a play goes away for 25 s and comes back while the
// channel server keeps answering: the viewer says it buffers, does not end
// the play as lost, and plays on from the source once it is back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "shared/playerrors.h"
#include "testing/load/play/playstage.h"

using namespace playload;

namespace {

constexpr unsigned kOutageMs = 25000;
constexpr int32_t kBuffering = 3;

using SourceOutage = PlayStage;

TEST_F(SourceOutage, APlayRidesOutAShortOutageOfItsOnlySourceWhileTheServerAnswers) {
  ASSERT_TRUE(KeepsPlaying(25, 20000));
  const size_t askedBefore = server->SeenCount(47);
  SourceGoes();
  const auto gone = std::chrono::steady_clock::now();
  long long bufferingMs = -1;
  PumpUntil(
      [&] {
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gone).count();
        if (bufferingMs < 0 && ViewerSessionState() == kBuffering) bufferingMs = ms;
        return ViewerFailed();
      },
      kOutageMs);
  const size_t asked = server->SeenCount(47) - askedBefore;
  std::printf("the source was away %u ms; the viewer said it buffers after %lld ms; it asked the server for "
              "peers %zu times meanwhile\n",
              kOutageMs, bufferingMs, asked);
  ASSERT_FALSE(ViewerFailed()) << "the play ended during the outage with error 0x" << std::hex << ViewerErrorCode();
  EXPECT_GE(bufferingMs, 0) << "the viewer never said it buffers";
  EXPECT_GT(asked, 0u) << "the viewer did not look for parties";

  ASSERT_TRUE(SourceComesBack());
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(KeepsPlaying(50, 45000)) << Play().Describe();
  std::printf("playing from the source again %lld ms after it came back\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back)
                      .count()));
  EXPECT_FALSE(ViewerFailed());
}

}  // namespace
