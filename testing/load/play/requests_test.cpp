// Many peers at once on a playing viewer's peer entry, each sending
// well-formed requests of every code it answers (peer list 47, sample status
// 62, headers 63, packages 64): under the wrong channel session, the right
// one, for id ranges far off, huge counts and zero counts, and a code it does
// not know. A request the viewer takes and cannot serve gets no answer at
// all; the others are answered under the asker's session, within one
// message; an unknown code is refused by the transport (status 2). The play
// keeps growing from its source meanwhile and every connection goes again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "stravon/session/phase/getpeersmessages.h"
#include "stravon/session/samples/samplefetchmessages.h"
#include "stravon/session/samples/samplestatusmessages.h"
#include "testing/load/play/peerwire.h"
#include "testing/load/play/playstage.h"
#include "testing/load/transport/peersocket.h"

using namespace playload;

namespace {

constexpr unsigned kWaitMs = 20000;
constexpr uint16_t kUnknownCode = 99;

enum class Expect { kAnswer, kNone, kEither, kRefused };

struct Ask {
  std::string name;
  uint16_t code;
  Bytes body;
  Expect expect;
  // Checks an answer's body (its result and session checked before).
  std::function<bool(const Bytes&)> check;
};

const Session kRight{kSessionText, kSessionNumber};

template <class Answer>
bool Parses(const Bytes& body, Answer* answer) {
  if (!answer->ReadFrom(body.data(), body.data() + body.size())) return false;
  return answer->Result.Get() == 0 && answer->SessionText.Value().View() == std::wstring_view(kRight.text) &&
         answer->SessionNumber.Get() == kRight.number;
}

// Every package of an answer lies within one of `runs` and the answer fits
// one message.
bool PackagesWithin(const Bytes& body, uint32_t first, uint32_t count, size_t least) {
  CGetPackagesResponse a;
  if (!Parses(body, &a) || body.size() > peerframe::kMaxBody || a.Packages.Count() < least) return false;
  for (size_t i = 0; i < a.Packages.Count(); ++i) {
    const uint32_t id = a.Packages[i].PackageId.Get();
    if (id - first >= count || a.Packages[i].Data.View().empty()) return false;
  }
  return true;
}

// The table of one peer's requests; `held` starts a run of four packages
// the viewer holds or held lately (it plays them and lets them go), `heavy`
// adds the answers that fill a whole message.
std::vector<Ask> Asks(uint32_t held, uint32_t windowSize, bool heavy) {
  const Session wrongText{L"not-the-session", kSessionNumber};
  const Session wrongNumber{kSessionText, kSessionNumber + 1};
  std::vector<Ask> asks = {
      {"62 under another session text", 62, SampleStatusBody(wrongText), Expect::kNone, nullptr},
      {"47 under another session number", 47, PeerListBody(wrongNumber), Expect::kNone, nullptr},
      {"64 under another session number", 64, PackagesBody(wrongNumber, {{held, 4}}), Expect::kNone, nullptr},
      {"62 whose body is not a request", 62, Bytes{1, 2, 3, 4, 5}, Expect::kNone, nullptr},
      {"62", 62, SampleStatusBody(kRight), Expect::kAnswer,
       [windowSize](const Bytes& b) {
         CGetSampleStatusResponse a;
         if (!Parses(b, &a)) return false;
         const uint32_t count = MsgRangeCount(a.Status.Window.Get());
         return count > 0 && count <= windowSize;
       }},
      {"47", 47, PeerListBody(kRight), Expect::kAnswer,
       [](const Bytes& b) {
         CGetPeersResponse a;
         if (!Parses(b, &a)) return false;
         for (size_t i = 0; i < a.Peers.Count(); ++i)
           if (a.Peers[i].EndPoint.Get().port == 0) return false;
         return true;
       }},
      {"63 for header 1", 63, HeadersBody(kRight, {1}), Expect::kAnswer,
       [](const Bytes& b) {
         CGetHeadersResponse a;
         return Parses(b, &a) && a.Headers.Count() == 1 && a.Headers[0].HeaderId.Get() == 1 &&
                !a.Headers[0].Data.View().empty();
       }},
      {"63 for no header", 63, HeadersBody(kRight, {}), Expect::kAnswer,
       [](const Bytes& b) {
         CGetHeadersResponse a;
         return Parses(b, &a) && a.Headers.Count() == 0;
       }},
      {"63 for an unknown header", 63, HeadersBody(kRight, {1, 0xDEADu}), Expect::kNone, nullptr},
      {"64 for a run far off", 64, PackagesBody(kRight, {{0xFFFFF000u, 16}}), Expect::kNone, nullptr},
      {"64 for a run of 2^32-1", 64, PackagesBody(kRight, {{held, 0xFFFFFFFFu}}), Expect::kNone, nullptr},
      {"64 for a run past the last id", 64, PackagesBody(kRight, {{held, 100000}}), Expect::kNone, nullptr},
      {"64 for runs of zero", 64, PackagesBody(kRight, {{held, 0}, {0xFFFFFFFFu, 0}, {0, 0}}), Expect::kAnswer,
       [](const Bytes& b) {
         CGetPackagesResponse a;
         return Parses(b, &a) && a.Packages.Count() == 0;
       }},
      {"64 for a held run", 64, PackagesBody(kRight, {{held, 4}}), Expect::kEither,
       [held](const Bytes& b) { return PackagesWithin(b, held, 4, 4); }},
      {"an unknown code", kUnknownCode, SampleStatusBody(kRight), Expect::kRefused, nullptr},
  };
  if (heavy) {
    asks.push_back({"63 for header 1, 65535 times", 63, HeadersBody(kRight, std::vector<uint32_t>(0xFFFF, 1)),
                    Expect::kAnswer, [](const Bytes& b) {
                      CGetHeadersResponse a;
                      return Parses(b, &a) && a.Headers.Count() >= 1 && b.size() <= peerframe::kMaxBody;
                    }});
    asks.push_back({"64 for a held run, 65535 times", 64,
                    PackagesBody(kRight, std::vector<std::pair<uint32_t, uint32_t>>(0xFFFF, {held, 4})),
                    Expect::kEither, [held](const Bytes& b) { return PackagesWithin(b, held, 4, 4); }});
  }
  return asks;
}

// One peer's connection and what it has seen.
struct PeerRun {
  int fd = -1;
  std::vector<Ask> asks;
  std::map<uint32_t, size_t> bySequence;  // sequence -> index of its ask
  std::set<uint32_t> answered;
  uint32_t fence = 0;
  size_t viewerRequests = 0;  // the viewer asking this peer for samples
};

// How a peer's connection ended.
enum class Outcome {
  kServed,   // every request answered or left as its code says, the fence answered
  kRefused,  // closed by the viewer before any answer: its places are full
  kCut,      // closed after some answers: its place went to a newcomer
};

// Result of all peers: answers by ask name, faults, outcomes.
struct Tally {
  std::mutex lock;
  std::map<std::string, size_t> answered;
  std::vector<std::string> faults;
  size_t served = 0, refused = 0, cut = 0, cutAfterViewerAsked = 0;
  void Fault(const std::string& what) {
    std::lock_guard<std::mutex> hold(lock);
    if (faults.size() < 20) faults.push_back(what);
  }
  void Answered(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock);
    ++answered[name];
  }
  void Count(Outcome o, bool viewerAsked) {
    std::lock_guard<std::mutex> hold(lock);
    if (o == Outcome::kServed) ++served;
    if (o == Outcome::kRefused) ++refused;
    if (o == Outcome::kCut) ++(viewerAsked ? cutAfterViewerAsked : cut);
  }
};

// The peer's requests and the fence behind them, in one write.
void Send(PeerRun& p, std::vector<Ask> asks) {
  p.asks = std::move(asks);
  Bytes all;
  uint32_t sequence = 100;
  for (size_t k = 0; k < p.asks.size(); ++k) {
    p.bySequence[sequence] = k;
    const Bytes one = Request(p.asks[k].code, sequence++, p.asks[k].body);
    all.insert(all.end(), one.begin(), one.end());
  }
  p.fence = sequence;
  const Bytes fence = Request(62, p.fence, SampleStatusBody(kRight));
  all.insert(all.end(), fence.begin(), fence.end());
  // A refused connection may be closed while this is still being written.
  peersocket::SendAll(p.fd, all, kWaitMs);
}

void Check(const Ask& ask, const Received& m, Tally& tally) {
  if (m.header.code != ask.code) tally.Fault(ask.name + ": answered under code " + std::to_string(m.header.code));
  switch (ask.expect) {
    case Expect::kNone:
      tally.Fault(ask.name + ": answered although it cannot be served");
      break;
    case Expect::kRefused:
      if (m.header.status == 0) tally.Fault(ask.name + ": not refused");
      break;
    case Expect::kAnswer:
    case Expect::kEither:
      if (m.header.status != 0 || !ask.check(m.body)) tally.Fault(ask.name + ": a wrong answer");
      break;
  }
  tally.Answered(ask.name);
}

// Reads until the fence is answered or the connection ends; then checks
// nothing expected is missing.
Outcome Finish(PeerRun& p, Tally& tally) {
  size_t replies = 0;
  for (;;) {
    Received m;
    if (!peersocket::ReadMessage(p.fd, &m.header, &m.body, kWaitMs)) return replies == 0 ? Outcome::kRefused : Outcome::kCut;
    if (m.header.reply == 0) {
      ++p.viewerRequests;
      continue;
    }
    ++replies;
    if (m.header.sequence == p.fence) break;
    const auto it = p.bySequence.find(m.header.sequence);
    if (it == p.bySequence.end()) {
      tally.Fault("an answer to nothing asked: " + std::to_string(m.header.sequence));
      continue;
    }
    if (!p.answered.insert(m.header.sequence).second) tally.Fault(p.asks[it->second].name + ": answered twice");
    Check(p.asks[it->second], m, tally);
  }
  for (const auto& [sequence, index] : p.bySequence) {
    const Ask& ask = p.asks[index];
    if ((ask.expect == Expect::kAnswer || ask.expect == Expect::kRefused) && p.answered.count(sequence) == 0)
      tally.Fault(ask.name + ": no answer");
  }
  return Outcome::kServed;
}

class ManyPeers : public PlayStage {
 protected:
  // Runs `body(thread)` on `threads` threads while the viewer's session
  // keeps being polled, as a player does.
  void OnThreads(size_t threads, const std::function<void(size_t)>& body) {
    std::atomic<size_t> running{threads};
    std::vector<std::thread> all;
    for (size_t t = 0; t < threads; ++t) all.emplace_back([&, t] {
      body(t);
      --running;
    });
    PumpUntil([&] { return running.load() == 0; }, 200000);
    for (std::thread& t : all) t.join();
  }
};

// 200 peers at once: the viewer keeps at most its incoming places (15 of
// its 20 connections), so most are refused (closed before any answer) or,
// once taken, give their place to a newcomer before they have been answered
// enough to be protected (closed after some answers); every answer a peer
// gets is right.
TEST_F(ManyPeers, AtOnceEachIsServedInFullOrRefused) {
  constexpr size_t kPeers = 200;
  constexpr size_t kThreads = 8;
  const PlayState state = Play();
  ASSERT_GE(state.real, 8u) << state.Describe();
  const uint32_t held = state.lastId - 3;

  Tally tally;
  std::atomic<size_t> connected{0};
  OnThreads(kThreads, [&](size_t t) {
    std::vector<PeerRun> peers(kPeers / kThreads);
    for (PeerRun& p : peers) {
      p.fd = peersocket::Connect(PeerPort());
      if (p.fd >= 0) ++connected;
    }
    for (size_t i = 0; i < peers.size(); ++i)
      if (peers[i].fd >= 0) Send(peers[i], Asks(held, state.windowSize, (t + i) % 10 == 0));
    for (PeerRun& p : peers) {
      if (p.fd < 0) continue;
      tally.Count(Finish(p, tally), p.viewerRequests > 0);
      peersocket::Close(p.fd);
    }
  });
  std::printf("at once: %zu served, %zu refused, %zu cut (%zu after the viewer asked them)\n", tally.served,
              tally.refused, tally.cut + tally.cutAfterViewerAsked, tally.cutAfterViewerAsked);
  EXPECT_EQ(kPeers, connected.load());
  for (const std::string& f : tally.faults) ADD_FAILURE() << f;
  EXPECT_GE(tally.served, 1u);
  EXPECT_EQ(kPeers, tally.served + tally.refused + tally.cut + tally.cutAfterViewerAsked);
  EXPECT_TRUE(KeepsPlaying(25, 20000));
  EXPECT_TRUE(Settled(30000));
  EXPECT_LT(PeakGrowthKiB(), GrowthBoundKiB(128));
}

// 200 peers, ten at a time, each trying again while the viewer is full:
// every one is served, every request answered or left as its code says.
TEST_F(ManyPeers, EveryWellFormedRequestIsAnsweredOrLeftAsItsCodeSays) {
  constexpr size_t kThreads = 10;
  constexpr size_t kPerThread = 20;
  const PlayState state = Play();
  ASSERT_GE(state.real, 8u) << state.Describe();

  Tally tally;
  std::atomic<size_t> viewerRequests{0};
  OnThreads(kThreads, [&](size_t t) {
    for (size_t i = 0; i < kPerThread; ++i) {
      for (int attempt = 0; attempt < 50; ++attempt) {
        PeerRun p;
        p.fd = peersocket::Connect(PeerPort());
        if (p.fd < 0) {
          tally.Fault("a connect failed");
          break;
        }
        // The held run follows the viewer's live edge, a little behind.
        Send(p, Asks(state.lastId - 3 + static_cast<uint32_t>(i), state.windowSize, (t + i) % 10 == 0));
        const Outcome o = Finish(p, tally);
        viewerRequests += p.viewerRequests;
        peersocket::Close(p.fd);
        if (o != Outcome::kRefused) {
          tally.Count(o, p.viewerRequests > 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  });
  const size_t peers = kThreads * kPerThread;
  for (const std::string& f : tally.faults) ADD_FAILURE() << f;
  EXPECT_EQ(peers, tally.served + tally.cutAfterViewerAsked);
  EXPECT_EQ(0u, tally.cut);
  for (const char* name : {"62", "47", "63 for header 1", "63 for no header", "64 for runs of zero", "an unknown code"})
    EXPECT_EQ(tally.served, tally.answered[name]) << name;
  EXPECT_GT(tally.answered["64 for a held run"], 0u);
  std::printf("in turns: %zu served, %zu cut after the viewer asked them; held run answered %zu times; the viewer "
              "asked these peers %zu times\n",
              tally.served, tally.cutAfterViewerAsked, tally.answered["64 for a held run"], viewerRequests.load());

  EXPECT_TRUE(KeepsPlaying(25, 20000));
  EXPECT_TRUE(Settled(30000));
  EXPECT_LT(PeakGrowthKiB(), GrowthBoundKiB(128));
}

}  // namespace
