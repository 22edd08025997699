// Local HTTP clients on a playing viewer's media player server: garbage
// request lines, header blocks far over the limit, other paths, what a web
// page reaching the port through a rebound name sends, many clients at
// once, clients that never read, that close or reset and that send nothing.
// A well-behaved client holding the kernel's path streaming all the while
// keeps getting the stream; new ones are served, also while silent
// connections hold every waiting place; every hostile connection ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/load/play/httpclient.h"
#include "testing/load/play/playstage.h"
#include "testing/load/transport/peersocket.h"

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
  WellBehaved player(PlayerPort(), PlayerPath());
  ASSERT_TRUE(Ok(player.Status())) << player.Status();
  ASSERT_TRUE(Grows(player, 16000, kWaitMs));

  std::atomic<bool> done{false};
  std::vector<std::string> faults;
  std::mutex lock;
  auto fault = [&](const std::string& what) {
    std::lock_guard<std::mutex> hold(lock);
    faults.push_back(what);
  };
  size_t refused = 0, unanswered = 0;
  std::unique_ptr<WellBehaved> third;
  std::thread attack([&] {
    const uint16_t port = PlayerPort();
    const std::string path = PlayerPath();
    const std::string portText = std::to_string(port);
    const std::string host = "Host: 127.0.0.1:" + portText + "\r\n";
    // Garbage request lines and header blocks over the limit (400); any
    // other path, which every local process can ask for (404); what a web
    // page that reaches the port through a rebound name sends, and any
    // Origin (403): refused and closed.
    const std::string longHeader = "GET / HTTP/1.0\r\nX-Long: " + std::string(100000, 'a') + "\r\n\r\n";
    const std::vector<std::pair<std::string, const char*>> refusals = {
        {"\x01\x02\x03 garbage\r\n\r\n", "400"},
        {"GET\r\n\r\n", "400"},
        {std::string(3000, '\0') + "\r\n\r\n", "400"},
        {"GET / HTTP/1.0\r\n" + std::string(20000, 'b'), "400"},
        {longHeader, "400"},
        {"POST " + path + " HTTP/1.0\r\nContent-Length: 99999999\r\n\r\n", "405"},
        {"GET / HTTP/1.0\r\n\r\n", "404"},
        {"GET / HTTP/1.1\r\n" + host + "\r\n", "404"},
        {"GET " + path + "/ HTTP/1.1\r\n" + host + "\r\n", "404"},
        {"GET " + path + " HTTP/1.1\r\nHost: rebind.example:" + portText + "\r\nOrigin: http://rebind.example:" +
             portText + "\r\n\r\n",
         "403"},
        {"GET " + path + " HTTP/1.1\r\nHost: rebind.example:" + portText + "\r\n\r\n", "403"},
        {"GET " + path + " HTTP/1.1\r\n" + host + "Origin: http://example.com\r\n\r\n", "403"},
    };
    for (int round = 0; round < 2; ++round) {
      for (const auto& [text, code] : refusals) {
        const int fd = peersocket::Connect(port);
        if (fd < 0) {
          fault("a connect failed");
          continue;
        }
        Sends(fd, text);  // the server may close before all of it is taken
        const std::string status = StatusLine(fd, kWaitMs);
        if (status.rfind(std::string("HTTP/1.0 ") + code, 0) != 0)
          fault("not refused with " + std::string(code) + ": [" + status + "]");
        if (!peersocket::WaitClosed(fd, kWaitMs)) fault("left open after [" + status + "]");
        peersocket::Close(fd);
      }
    }
    // Many at once without the path: each refused, or closed unanswered when
    // newer connections took its place before it was read; none streamed.
    std::vector<int> many;
    for (int i = 0; i < 60; ++i) {
      const int fd = peersocket::Connect(port);
      if (fd >= 0 && Sends(fd, "GET / HTTP/1.0\r\n\r\n")) many.push_back(fd);
    }
    for (int fd : many) {
      const std::string status = StatusLine(fd, kWaitMs);
      if (status.rfind("HTTP/1.0 404", 0) == 0) {
        ++refused;
      } else if (status.empty()) {
        ++unanswered;
      } else {
        fault("neither refused nor closed: [" + status + "]");
      }
    }
    // Some close at once, some reset, three never read again.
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
    // Connections that send nothing, more than the server keeps waiting: a
    // player with the path still gets in, and the silent ones are dropped
    // (the oldest for newer ones, the rest after the request time-out).
    std::vector<int> silent;
    for (int i = 0; i < 24; ++i) silent.push_back(peersocket::Connect(port));
    third = std::make_unique<WellBehaved>(port, path);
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
  std::printf("60 at once without the path: %zu refused, %zu closed unanswered; the player has read %zu bytes\n",
              refused, unanswered, player.Bytes());
  EXPECT_GE(refused, 1u);
  EXPECT_EQ(60u, refused + unanswered);
  ASSERT_TRUE(third);
  EXPECT_TRUE(Ok(third->Status())) << third->Status();
  EXPECT_TRUE(Grows(*third, 16000, kWaitMs));
  third.reset();

  // The player streamed through it all, and keeps streaming.
  EXPECT_FALSE(player.Ended());
  EXPECT_TRUE(Grows(player, 16000, kWaitMs));
  // A new player is served.
  WellBehaved second(PlayerPort(), PlayerPath());
  EXPECT_TRUE(Ok(second.Status())) << second.Status();
  EXPECT_TRUE(Grows(second, 16000, kWaitMs));
  EXPECT_TRUE(KeepsPlaying(25, 20000));
}

// One local process floods the player's server with connections that send
// nothing, as fast as one client connects on loopback, holding more of them
// open than the server keeps waiting; the player's opens of its URL still
// get the stream. Bounded: ten opens, each within kOpenMs, and a flood of at
// most kFloodMs.
TEST_F(HttpClients, ThePlayerOpensItsStreamDuringAConnectionFlood) {
  constexpr int kOpens = 10;
  constexpr unsigned kOpenMs = 5000;
  constexpr unsigned kFloodMs = 60000;
  std::atomic<bool> done{false};
  int opened = 0;
  size_t floodCount = 0, floodFailed = 0;
  double floodRate = 0, slowestOpenMs = 0;
  std::thread opens([&] {
    const uint16_t port = PlayerPort();
    const std::string path = PlayerPath();
    ConnectionFlood flood(port, 1000, kFloodMs, 10000000);
    // The flood at full pace first.
    WaitUntil([&] { return flood.Count() >= 5000; }, 5000);
    for (int i = 0; i < kOpens; ++i) {
      const auto begun = std::chrono::steady_clock::now();
      if (OpensStream(port, path, kOpenMs)) ++opened;
      slowestOpenMs = std::max(
          slowestOpenMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    flood.Stop();
    floodCount = flood.Count();
    floodFailed = flood.Failed();
    floodRate = flood.PerSecond();
    done = true;
  });
  PumpUntil([&] { return done.load(); }, kOpens * (kOpenMs + 200) + 10000);
  opens.join();
  std::printf("%d of %d opens got the stream (the slowest open took %.0f ms) while one thread flooded: %zu connects "
              "(%zu refused at once) at %.0f a second\n",
              opened, kOpens, slowestOpenMs, floodCount, floodFailed, floodRate);
  RecordProperty("flood_connects_per_second", static_cast<int>(floodRate));
  EXPECT_GE(opened, 9);
  // The player streams on, and the flood's connections are all gone.
  WellBehaved player(PlayerPort(), PlayerPath());
  EXPECT_TRUE(Ok(player.Status())) << player.Status();
  EXPECT_TRUE(Grows(player, 16000, kWaitMs));
}

}  // namespace
