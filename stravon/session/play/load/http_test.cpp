// Local HTTP clients on a playing viewer's media player server: garbage
// request lines, header blocks far over the limit, many clients at once,
// clients that never read, that close or reset mid-stream and that send
// nothing. A well-behaved client streaming all the while keeps getting the
// stream; a new one is served afterwards; every hostile connection ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stravon/session/play/load/httpclient.h"
#include "stravon/session/play/load/playstage.h"
#include "wirespan/load/peersocket.h"

using namespace playload;

namespace {

constexpr unsigned kWaitMs = 15000;

class HttpClients : public PlayStage {
 protected:
  // A well-behaved player streams while hostile clients come and go; then a
  // second one is served.
  void Attack();

  // The well-behaved client's stream grows by `bytes` within `ms`.
  bool Grows(const WellBehaved& client, size_t bytes, unsigned ms) { return StreamGrows(client, bytes, ms); }
};

TEST_F(HttpClients, HostileClientsLeaveAWellBehavedOneStreaming) {
  Attack();
  // Every connection of the clients is gone once they are.
  EXPECT_TRUE(Settled(30000));
  PeakGrowthKiB();
}

void HttpClients::Attack() {
  WellBehaved player(PlayerPort());
  ASSERT_TRUE(Ok(player.Status())) << player.Status();
  ASSERT_TRUE(Grows(player, 16000, kWaitMs));

  std::atomic<bool> done{false};
  std::vector<std::string> faults;
  std::mutex lock;
  auto fault = [&](const std::string& what) {
    std::lock_guard<std::mutex> hold(lock);
    faults.push_back(what);
  };
  size_t served = 0, busy = 0;
  std::thread attack([&] {
    const uint16_t port = PlayerPort();
    // Garbage request lines and header blocks over the limit: refused
    // (400), or turned away while the server is full (503), and closed.
    const std::string longHeader = "GET / HTTP/1.0\r\nX-Long: " + std::string(100000, 'a') + "\r\n\r\n";
    const std::vector<std::string> refused = {
        "\x01\x02\x03 garbage\r\n\r\n", "GET\r\n\r\n", std::string(3000, '\0') + "\r\n\r\n",
        "GET / HTTP/1.0\r\n" + std::string(20000, 'b'), longHeader,
        "POST / HTTP/1.0\r\nContent-Length: 99999999\r\n\r\n"};
    for (int round = 0; round < 2; ++round) {
      for (const std::string& text : refused) {
        const int fd = peersocket::Connect(port);
        if (fd < 0) {
          fault("a connect failed");
          continue;
        }
        Sends(fd, text);  // the server may close before all of it is taken
        const std::string status = StatusLine(fd, kWaitMs);
        if (status.rfind("HTTP/1.0 4", 0) != 0 && !Busy(status)) fault("not refused: [" + status + "]");
        if (!peersocket::WaitClosed(fd, kWaitMs)) fault("left open after [" + status + "]");
        peersocket::Close(fd);
      }
    }
    // Many at once: each streamed or turned away.
    std::vector<int> many;
    for (int i = 0; i < 60; ++i) {
      const int fd = peersocket::Connect(port);
      if (fd >= 0 && Sends(fd, kGet)) many.push_back(fd);
    }
    for (int fd : many) {
      const std::string status = StatusLine(fd, kWaitMs);
      if (Ok(status)) {
        ++served;
      } else if (Busy(status)) {
        ++busy;
      } else {
        fault("neither streamed nor turned away: [" + status + "]");
      }
    }
    // Some close at once, some reset mid-stream, three never read again.
    for (size_t i = 0; i < many.size(); ++i) {
      if (i < 3) continue;
      if (i % 2 == 0) {
        peersocket::Reset(many[i]);
      } else {
        peersocket::Close(many[i]);
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (size_t i = 0; i < many.size() && i < 3; ++i) peersocket::Close(many[i]);
    // Clients that send nothing are dropped after the request time-out.
    std::vector<int> silent;
    for (int i = 0; i < 2; ++i) silent.push_back(peersocket::Connect(port));
    for (int fd : silent) {
      if (fd < 0) continue;
      if (!peersocket::WaitClosed(fd, kWaitMs)) fault("a silent client is kept");
      peersocket::Close(fd);
    }
    done = true;
  });
  PumpUntil([&] { return done.load(); }, 200000);
  attack.join();
  for (const std::string& f : faults) ADD_FAILURE() << f;
  std::printf("60 at once: %zu streamed, %zu turned away; the player has read %zu bytes\n", served, busy,
              player.Bytes());
  EXPECT_GE(served, 1u);
  EXPECT_EQ(60u, served + busy);

  // The player streamed through it all, and keeps streaming.
  EXPECT_FALSE(player.Ended());
  EXPECT_TRUE(Grows(player, 16000, kWaitMs));
  // A new player is served.
  WellBehaved second(PlayerPort());
  EXPECT_TRUE(Ok(second.Status())) << second.Status();
  EXPECT_TRUE(Grows(second, 16000, kWaitMs));
  EXPECT_TRUE(KeepsPlaying(25, 20000));
}

}  // namespace
