// Who the fetch drops and why, over a table of ended sessions.
#include "stravon/session/fetch/partydrop.h"

#include <gtest/gtest.h>

namespace {

// Checks the two choosers separately: the one made on serving, from a single flag, and the one
// made after a session, from a table of ends run against one limit. The rows that expect kLied
// have no misses and a serving party, so neither excuses a lie.
TEST(PartyDrop, ALiarIsClosedAndAnEmptyPartyHandedBackOnlyPastItsLimit) {
  EXPECT_EQ(ChooseDropOnServing(true), PartyDrop::kLiar);
  EXPECT_EQ(ChooseDropOnServing(false), PartyDrop::kKeep);
  struct Case {
    const char* name;
    SessionEndView end;
    // Compared with the limit of 2 passed in the loop below: an empty session at 2 is kept, at 3
    // it gives kEnough unless the party is serving.
    uint32_t missesAfter;
    bool serving;
    PartyDrop drop;
  };
  const auto end = [](uint32_t strays, uint32_t misfits, uint32_t timeLies, uint32_t received, bool extra) {
    SessionEndView v;
    v.strays = strays;
    v.misfits = misfits;
    v.timeLies = timeLies;
    v.received = received;
    v.extra = extra;
    return v;
  };
  // The lambda never sets countsRead, so the kKeep rows rely on its default meaning the counts
  // were read.
  SessionEndView unread;
  unread.countsRead = false;
  const Case cases[] = {
      {"samples not asked for", end(1, 0, 0, 5, false), 0, true, PartyDrop::kLied},
      {"a misfit among good packages", end(0, 1, 0, 5, false), 0, true, PartyDrop::kLied},
      {"a time lie", end(0, 0, 1, 5, true), 0, true, PartyDrop::kLied},
      {"counts that cannot be read", unread, 0, true, PartyDrop::kLied},
      {"it delivered", end(0, 0, 0, 5, false), 9, false, PartyDrop::kKeep},
      {"an empty extra session", end(0, 0, 0, 0, true), 9, false, PartyDrop::kKeep},
      {"empty, within the limit", end(0, 0, 0, 0, false), 2, false, PartyDrop::kKeep},
      {"empty, past the limit", end(0, 0, 0, 0, false), 3, false, PartyDrop::kEnough},
      {"empty, past the limit, but serving lately", end(0, 0, 0, 0, false), 3, true, PartyDrop::kKeep},
  };
  // EXPECT_EQ lets later rows run after a failure, and the name tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(ChooseDropAfterSession(c.end, c.missesAfter, 2, c.serving), c.drop) << c.name;
}

}  // namespace
