// CPlayChannelAdv with the real local media player server over a fake play
// channel: the server listens on loopback while the play runs, holds the
// reported state back until the player is fed, and ends with the play.
#include "shared/iplayerurl.h"
#include "stravon/player/tests/playerfixture.h"
#include "stravon/session/media/netmmsbuilder.h"
#include "testing/canconnect.h"
#include "testing/waitfor.h"

namespace playertest {
namespace {

constexpr int kLimitMs = 20000;

class PlayerServerTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    adv->SetMediaPlayerServerMaker(nullptr);  // the real server
  }
  void TearDown() override {
    PlayerTest::TearDown();
    EXPECT_TRUE(WaitFor([] { return NetMMSBuilder::RunningThreads() == 0; }, kLimitMs));
  }
  uint16_t WaitPort() {
    uint16_t port = 0;
    WaitFor([&] { return adv->GetPlayerServerPort(&port) == S_OK && port != 0; }, kLimitMs);
    return port;
  }
};

TEST_F(PlayerServerTest, ServesWhilePlayingAndStopsWithThePlay) {
  ToConnecting();
  CQKPtr<CFakePlayChannel> play(Play());
  ASSERT_EQ(1u, play->sinks.size());  // the server's stream provider
  const uint16_t port = WaitPort();
  ASSERT_NE(0, port);
  EXPECT_TRUE(CanConnect(port));

  play->state = 3;
  play->hasHeader = true;
  EXPECT_EQ(2u, State());  // nothing has reached the player
  CQKPtr<IStringDictionary> dump;
  ASSERT_EQ(S_OK, adv->GetDebugInfo(dump.Put()));
  EXPECT_EQ(L"127.0.0.1:" + std::to_wstring(port), dump->Get(L"MediaPlayerServer.Entry"));

  // The reported state reads 2; the step that runs first stores 3 again,
  // so Stop is allowed.
  ASSERT_EQ(S_OK, adv->Stop());
  EXPECT_TRUE(WaitFor([] { return NetMMSBuilder::RunningThreads() == 0; }, kLimitMs));
  EXPECT_FALSE(CanConnect(port));
  uint16_t none = 0;
  EXPECT_EQ(E_UNEXPECTED, adv->GetPlayerServerPort(&none));
}

// The player's URL is the server's: its port and the path it made for this
// play.
TEST_F(PlayerServerTest, ThePlayersUrlCarriesTheServersPath) {
  CQKPtr<IPlayerUrl> own = CQKPtr<IPlayChannelAdv>(adv.Get()).Query<IPlayerUrl>();
  ASSERT_TRUE(own);
  wchar_t url[IPlayerUrl::kMaxChars] = {};
  uint32_t length = IPlayerUrl::kMaxChars;
  EXPECT_EQ(E_UNEXPECTED, own->GetPlayerUrl(url, &length));
  ToConnecting();
  const uint16_t port = WaitPort();
  ASSERT_NE(0, port);
  ASSERT_TRUE(WaitFor(
      [&] {
        length = IPlayerUrl::kMaxChars;
        return own->GetPlayerUrl(url, &length) == S_OK;
      },
      kLimitMs));
  const std::wstring prefix = L"http://127.0.0.1:" + std::to_wstring(port) + L"/";
  EXPECT_EQ(0u, std::wstring(url).rfind(prefix, 0));
  EXPECT_EQ(prefix.size() + 32, std::wstring(url).size());
  EXPECT_EQ(std::wstring(url).size() + 1, length);
}

TEST_F(PlayerServerTest, AFailedPlayStopsTheServer) {
  ToConnecting();
  const uint16_t port = WaitPort();
  ASSERT_NE(0, port);
  Play()->state = 0;
  uint32_t state = 0;
  EXPECT_EQ(E_FAIL, adv->GetState(&state));
  EXPECT_TRUE(WaitFor([] { return NetMMSBuilder::RunningThreads() == 0; }, kLimitMs));
  EXPECT_FALSE(CanConnect(port));
  EXPECT_EQ(0xFFFFFFFFu, ErrorCode());
}

}  // namespace
}  // namespace playertest
