// Generated scenes for the media header: each seed draws the parties (a
// named source or none, honest peers, liars in distinct or shared /24
// groups), each liar's lie, and the order and delays of every answer and
// package and the request time-outs. The judge and the fetch's header
// choices run over them on a simulated tick (no sockets, no clock), and the
// rules are checked after every step. A failure names its seed;
// ZEP_SCENE_SEED replays it, ZEP_SCENES runs more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "shared/buffer.h"
#include "shared/ibuffer.h"
#include "stravon/session/fetch/headeralone.h"
#include "stravon/session/fetch/headerchoices.h"
#include "stravon/session/samples/headerjudge.h"
#include "stravon/session/samples/tests/smallasfheader.h"
#include "tessory/mediaheader.h"
#include "testing/scenes.h"

namespace {

constexpr uint32_t kSceneId = 1;
constexpr uint32_t kScenePacket = 64;
constexpr uint32_t kSceneStepMs = 200;
constexpr uint32_t kSceneEndMs = 60000;
constexpr uint32_t kSceneStart = 0xFFFFFFFFu - 20000;  // the tick wraps during every scene
constexpr uint32_t kSceneNever = 0xFFFFFFFFu;

// What a party answers for the header.
enum class Answer { kHonest, kLarger, kRenumbered, kUndecodable, kRenamed, kGarbage, kNothing };
// What it sends as packages.
enum class Packages { kSound, kNoise, kFreshIdNoise, kNone };

const char* AnswerName(Answer a) {
  switch (a) {
    case Answer::kHonest: return "honest";
    case Answer::kLarger: return "packet size";
    case Answer::kRenumbered: return "stream numbers";
    case Answer::kUndecodable: return "codec renamed to none";
    case Answer::kRenamed: return "codec renamed";
    case Answer::kGarbage: return "unparsable";
    case Answer::kNothing: return "nothing";
  }
  return "?";
}

std::string SceneHeaderBytes(Answer a) {
  constexpr uint32_t kWmv2 = 0x32564D57u;
  switch (a) {
    case Answer::kHonest: return samplestest::SmallAsfHeader(kScenePacket, 1, 0, kWmv2);
    case Answer::kLarger: return samplestest::SmallAsfHeader(kScenePacket + 8, 1, 0, kWmv2);
    case Answer::kRenumbered: return samplestest::SmallAsfHeader(kScenePacket, 9, 0, kWmv2);
    case Answer::kUndecodable: return samplestest::SmallAsfHeader(kScenePacket, 1, 0, 0x21515A58u);
    case Answer::kRenamed: return samplestest::SmallAsfHeader(kScenePacket, 1, 0x77, 0x33564D57u /* WMV3 */);
    case Answer::kGarbage: return samplestest::SmallNoise(250);
    case Answer::kNothing: break;
  }
  return std::string();
}

struct SceneParty {
  uint64_t key = 0;
  bool named = false;
  bool honest = true;
  Answer answer = Answer::kHonest;
  Packages packages = Packages::kSound;
  uint32_t statusAt = 0;     // when its status is known (ms from the start)
  uint32_t answerDelay = 0;  // how long a header request takes; kSceneNever: never answered
  uint32_t timeout = 28000;  // its request time-out
  uint32_t packagesFrom = 0;  // when its packages start to come
  // The fetch's view.
  uint32_t askedAt = kSceneNever;
  bool refused = false;
  bool offered = false;
  bool dropped = false;
  std::vector<uint32_t> freshIds;  // listed by a flooding liar
};

struct HeaderScene {
  std::vector<SceneParty> parties;
  std::string text;  // what was drawn, for a failure
  bool prompt = false;     // the honest parties answer promptly
  bool namedAnswers = false;
  size_t honestGroups = 0;
  size_t liarGroups = 0;
};

HeaderScene DrawScene(uint32_t seed) {
  std::mt19937 random(seed);
  HeaderScene s;
  const bool named = scenes::Chance(random, 50);
  const uint32_t honestPeers = scenes::Draw(random, 0, 3);
  const uint32_t liars = scenes::Draw(random, 1, 3);
  const bool sharedLiars = scenes::Chance(random, 50);
  std::set<uint32_t> honestGroups;
  std::set<uint32_t> liarGroups;
  uint32_t n = 0;
  auto add = [&](bool isNamed, bool honest, uint32_t group) {
    SceneParty p;
    p.key = (uint64_t{group} << 24) | (++n << 8);
    p.named = isNamed;
    p.honest = honest;
    p.statusAt = scenes::Draw(random, 0, 2000);
    p.packagesFrom = scenes::Draw(random, 0, 3000);
    p.answerDelay = scenes::Chance(random, 60) ? scenes::Draw(random, 0, 600) : scenes::Draw(random, 0, 30000);
    p.timeout = scenes::Draw(random, 10000, 30000);
    if (!honest) {
      static const Answer kLies[] = {Answer::kLarger, Answer::kRenumbered, Answer::kUndecodable, Answer::kRenamed,
                                     Answer::kGarbage, Answer::kNothing, Answer::kRenamed, Answer::kHonest};
      p.answer = kLies[scenes::Draw(random, 0, 7)];
      switch (p.answer) {
        case Answer::kGarbage: p.packages = Packages::kNoise; break;
        case Answer::kNothing: p.packages = Packages::kFreshIdNoise; break;
        case Answer::kHonest: p.packages = Packages::kNone; break;  // the true header, no packages
        default: p.packages = scenes::Chance(random, 50) ? Packages::kSound : Packages::kNone; break;
      }
      // Some liars list the header and never answer its request.
      if (scenes::Chance(random, 25)) p.answerDelay = kSceneNever;
      liarGroups.insert(group);
    } else {
      honestGroups.insert(group);
    }
    s.parties.push_back(p);
  };
  if (named) add(true, true, 1);
  // A named source that takes the connection and never says a word (not
  // even its status): it gives nothing, and the others must do.
  const bool silentNamed = named && scenes::Chance(random, 25);
  if (silentNamed) {
    s.parties.back().statusAt = kSceneNever;
    s.parties.back().answerDelay = kSceneNever;
    honestGroups.erase(1);
  }
  for (uint32_t i = 0; i < honestPeers; ++i) add(false, true, 10 + scenes::Draw(random, 0, 5));
  for (uint32_t i = 0; i < liars; ++i) add(false, false, sharedLiars ? 20 : 20 + i);
  std::shuffle(s.parties.begin(), s.parties.end(), random);
  s.honestGroups = honestGroups.size();
  s.liarGroups = liarGroups.size();
  s.prompt = true;
  for (const SceneParty& p : s.parties) {
    if (!p.honest || p.statusAt == kSceneNever) continue;
    s.prompt = s.prompt && p.answerDelay <= 600 && p.statusAt <= 2000;
    if (p.named) s.namedAnswers = p.answerDelay < p.timeout;
  }
  for (const SceneParty& p : s.parties) {
    s.text += std::string(p.named ? "named " : "") + (p.honest ? "honest" : "liar") + " group " +
              std::to_string(p.key >> 24) + ": " + AnswerName(p.answer) + ", answer after " +
              (p.answerDelay == kSceneNever ? std::string("never") : std::to_string(p.answerDelay)) + ", time-out " +
              std::to_string(p.timeout) + ", packages " + std::to_string(static_cast<int>(p.packages)) + " from " +
              std::to_string(p.packagesFrom) + ", status at " +
              (p.statusAt == kSceneNever ? std::string("never") : std::to_string(p.statusAt)) + "; ";
  }
  return s;
}

CQKPtr<IMediaHeader> SceneHeader(Answer a) {
  const std::string bytes = SceneHeaderBytes(a);
  CQKPtr<IBuffer> data;
  CQKPtr<IMediaHeader> header;
  if (FAILED(MakeBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                        data.Put())) ||
      FAILED(CreateMediaHeader(kSceneId, data.Get(), header.Put())))
    ADD_FAILURE() << "no header";
  return header;
}

Answer AnswerOf(IMediaHeader* header) {
  CQKPtr<IQKUnknown> data;
  if (header == nullptr || FAILED(header->GetData(data.Put())) || !data) return Answer::kNothing;
  CQKPtr<IBuffer> b = data.Query<IBuffer>();
  const std::string bytes(reinterpret_cast<const char*>(b->GetData()), b->GetSize());
  for (Answer a : {Answer::kHonest, Answer::kLarger, Answer::kRenumbered, Answer::kUndecodable, Answer::kRenamed,
                   Answer::kGarbage})
    if (SceneHeaderBytes(a) == bytes) return a;
  return Answer::kNothing;
}

// The most the judge may hold, as its bounds state.
constexpr size_t kSceneMostBytes =
    CHeaderJudge::kMostCases * (sizeof(CHeaderJudge) + CHeaderJudge::kMostCandidates * 4096 +
                                CHeaderJudge::kMostWitnesses * (kScenePacket + 64)) +
    CHeaderJudge::kMostLiars * 64;

// Runs one scene; returns false on the first broken rule (reported).
void RunScene(uint32_t seed) {
  HeaderScene scene = DrawScene(seed);
  SCOPED_TRACE(scene.text);
  CHeaderJudge judge;
  const std::string sound = samplestest::SmallSoundPacket(kScenePacket);
  const std::string noise = samplestest::SmallNoise(kScenePacket);
  uint32_t freshId = 1000;
  size_t reserved = scene.parties.size();  // the party whose session holds the header; none
  std::vector<uint64_t> hedgedBefore;
  uint32_t headerAskedSince = kSceneNever;
  Answer stored = Answer::kNothing;
  uint32_t storedAt = kSceneNever;
  bool soundSeen = false;  // a package of the honest layout came from a party not judged a liar
  HeaderAloneView alone;
  alone.livingTimeout = 300000;
  // The honest header wins where a named source answers within its
  // time-out, or where the honest groups outnumber the liars' and answer
  // promptly.
  const bool honestMustWin = scene.namedAnswers || (scene.prompt && scene.honestGroups > scene.liarGroups);
  bool gaveUp = false;

  for (uint32_t t = 0; t <= kSceneEndMs && stored == Answer::kNothing; t += kSceneStepMs) {
    const uint32_t now = kSceneStart + t;
    // The parties' snapshot, as the fetch takes it.
    std::vector<headerchoice::PartyHeaders> snapshot;
    for (SceneParty& p : scene.parties) {
      if (p.dropped) continue;
      // Its connection is there from the start, its status comes later.
      headerchoice::PartyHeaders h;
      h.party = p.key;
      h.named = p.named;
      h.known = t >= p.statusAt;
      // Every status is asked for at the start.
      h.statusSlow = !h.known && headerchoice::StatusSlow(kSceneStart, now);
      if (h.known) h.listed.push_back(kSceneId);
      if (h.known && p.packages == Packages::kFreshIdNoise) {
        // A flood: a status listing a fresh id every step.
        p.freshIds.push_back(freshId++);
        if (p.freshIds.size() > 64) p.freshIds.erase(p.freshIds.begin());
        h.listed.insert(h.listed.end(), p.freshIds.begin(), p.freshIds.end());
      }
      if (p.refused) h.refused.push_back(kSceneId);
      if (p.offered) h.offered.push_back(kSceneId);
      if (p.askedAt != kSceneNever) h.asked.push_back({kSceneId, kSceneStart + p.askedAt});
      h.liar = judge.IsLiar(p.key);
      snapshot.push_back(std::move(h));
    }
    judge.SetWanted(headerchoice::WantedHeaders(snapshot));

    // Requests end: answered, or failed at their time-out.
    for (size_t i = 0; i < scene.parties.size(); ++i) {
      SceneParty& p = scene.parties[i];
      if (p.dropped || p.askedAt == kSceneNever) continue;
      const uint32_t ran = t - p.askedAt;
      if (p.answerDelay != kSceneNever && p.answerDelay < p.timeout && ran >= p.answerDelay) {
        if (p.answer != Answer::kNothing) {
          judge.Offer(p.key, p.named, SceneHeader(p.answer).Get(), now);
          p.offered = true;
        } else {
          p.refused = true;
        }
      } else if (ran >= p.timeout) {
        p.refused = true;
      } else {
        continue;
      }
      p.askedAt = kSceneNever;
      if (reserved == i) reserved = scene.parties.size();
    }
    // Packages: one a step from each party that sends them.
    for (SceneParty& p : scene.parties) {
      if (p.dropped || t < p.packagesFrom || t < p.statusAt || p.packages == Packages::kNone) continue;
      if (p.packages == Packages::kFreshIdNoise) {
        for (uint32_t id : p.freshIds)
          judge.Witness(p.key, id, reinterpret_cast<const uint8_t*>(noise.data()), kScenePacket, now);
        continue;
      }
      const std::string& data = p.packages == Packages::kSound ? sound : noise;
      judge.Witness(p.key, kSceneId, reinterpret_cast<const uint8_t*>(data.data()), kScenePacket, now);
      if (p.packages == Packages::kSound && !judge.IsLiar(p.key)) soundSeen = true;
    }

    // The fetch asks: the next session of a party takes the header when no
    // other holds it; a slow or judged header is asked beside.
    if (reserved == scene.parties.size()) {
      for (size_t i = 0; i < scene.parties.size(); ++i) {
        SceneParty& p = scene.parties[i];
        if (p.dropped || t < p.statusAt || p.refused || p.offered || p.askedAt != kSceneNever) continue;
        p.askedAt = t;
        reserved = i;
        break;
      }
    }
    if (headerAskedSince == kSceneNever)
      for (const SceneParty& p : scene.parties)
        if (p.askedAt != kSceneNever) headerAskedSince = now;
    if (headerchoice::WantsHeaderHedge(kSceneId, snapshot, !judge.Pending().empty(), headerAskedSince, now)) {
      for (;;) {
        const size_t chosen = headerchoice::ChooseHeaderHedge(kSceneId, snapshot, hedgedBefore);
        if (chosen == snapshot.size()) break;
        hedgedBefore.push_back(snapshot[chosen].party);
        for (SceneParty& p : scene.parties)
          if (p.key == snapshot[chosen].party && p.askedAt == kSceneNever) p.askedAt = t;
      }
    }

    // The judge, and what it decided.
    const CHeaderJudge::Listing listing = headerchoice::ListingFor(kSceneId, snapshot);
    const CHeaderJudge::Verdict verdict = judge.Decide(kSceneId, listing, now);
    if (std::getenv("ZEP_SCENE_TRACE") != nullptr) {
      printf("%u:", t);
      for (const SceneParty& p : scene.parties)
        printf(" [%u asked %d off %d ref %d drop %d]", static_cast<uint32_t>(p.key >> 24), p.askedAt != kSceneNever,
               p.offered, p.refused, p.dropped);
      printf(" pending %zu\n", judge.Pending().size());
    }
    for (uint64_t liar : verdict.liars) {
      for (SceneParty& p : scene.parties) {
        if (p.key != liar) continue;
        // Where the honest header must win, no honest party is named a
        // liar; where liars outnumber it with no named source, the losers
        // are named whoever they are.
        if (p.honest) {
          ASSERT_FALSE(honestMustWin) << "an honest party was named a liar at " << t << " ms";
        }
        p.dropped = true;
        p.askedAt = kSceneNever;
      }
    }
    if (verdict.header) {
      stored = AnswerOf(verdict.header.Get());
      storedAt = t;
      if (std::getenv("ZEP_SCENE_TRACE") != nullptr) printf("stored %s at %u\n", AnswerName(stored), t);
      // (d) Never an unusable header.
      ASSERT_TRUE(stored == Answer::kHonest || stored == Answer::kRenamed)
          << "stored " << AnswerName(stored) << " at " << t << " ms";
      // (b) Proof: a package of its layout came from a party not a liar.
      ASSERT_TRUE(soundSeen) << "stored with no package fitting it at " << t << " ms";
      // (c) Authority: while a named source may still answer, only its
      // header; once it answered, only its header.
      for (const SceneParty& p : scene.parties) {
        if (p.named && (p.offered || (!p.refused && t >= p.statusAt))) {
          ASSERT_EQ(stored, Answer::kHonest) << "a peer's header beat the named source at " << t << " ms";
        }
      }
    }
    // (e) Bounds.
    ASSERT_LE(judge.CaseCount(), CHeaderJudge::kMostCases);
    ASSERT_LE(judge.LiarCount(), CHeaderJudge::kMostLiars);
    ASSERT_LE(judge.HeldBytes(), kSceneMostBytes) << "at " << t << " ms";
    // (f) The header-alone rule over what is held.
    alone.now = now;
    alone.headerHeld = stored != Answer::kNothing;
    alone.packagesHeld = alone.headerHeld;  // a stored header has a package that fits it
    const HeaderAloneStep step = JudgeHeaderAlone(alone);
    alone.aloneSince = step.aloneSince;
    gaveUp = gaveUp || step.giveUp;
    ASSERT_FALSE(gaveUp) << "a stored header was left without a package";
  }

  if (honestMustWin) {
    EXPECT_EQ(stored, Answer::kHonest) << "stored " << AnswerName(stored);
  }
  // (g) With the honest parties prompt, the play starts within 10 s.
  bool honestSound = false;
  for (const SceneParty& p : scene.parties)
    honestSound = honestSound || (p.honest && p.statusAt != kSceneNever && p.packages == Packages::kSound);
  if (scene.prompt && scene.honestGroups > 0 && honestSound) {
    EXPECT_LE(storedAt, 10000u) << "started late";
  }
  // Elsewhere it plays or, without a header, the living watcher ends it.
}

TEST(HeaderScenes, TheRulesHoldInEveryGeneratedScene) {
  scenes::ForEachSeed(3000, [](uint32_t seed) { RunScene(seed); });
}

}  // namespace
