// What a channel server's record and status must allow before the media
// start: a window the sample manager can keep, starting where it does not
// run past the last package id. Entering ends with a failure otherwise,
// instead of a play that waits for ever for packages nothing can place.
#include <cstring>

#include "stravon/query/querymessages.h"
#include "stravon/session/enter/enterchannelmessages.h"
#include "stravon/session/enter/startcheck.h"
#include "stravon/session/enter/tests/enterfixture.h"
#include "stravon/session/phase/getpeersmessages.h"

namespace entertest {
namespace {

ChannelRecord RecordOf(uint32_t block, uint32_t window) {
  ChannelRecord r{};
  const uint32_t words[6] = {block, window, 0, 0, 25, 1};
  std::memcpy(r.block, words, sizeof words);
  return r;
}

TEST(StartCheck, WindowsAndStarts) {
  constexpr uint32_t kMax = ISampleExistence::kMaxWindowCount;
  const struct {
    uint32_t block, size;
    bool usable;
    uint32_t window;
  } windows[] = {
      {8, 512, true, 512},   {8, 500, true, 504},        {8, 0, true, 0},          {1, kMax, true, kMax},
      {0, 512, false, 0},    {0, 0, false, 0},           {1, kMax + 1, false, 0},  {8, 0xFFFFFFFFu, false, 0},
      {0xFFFFFFFFu, 0xFFFFFFFFu, false, 0},              {0xFFFFFFFFu, 512, false, 0},
  };
  for (const auto& c : windows) {
    SCOPED_TRACE(testing::Message() << "block " << c.block << ", window " << c.size);
    uint32_t window = 77;
    EXPECT_EQ(c.usable, UsableChannelWindow(RecordOf(c.block, c.size), &window));
    if (c.usable) {
      EXPECT_EQ(c.window, window);
    }
  }
  const struct {
    uint32_t first, window;
    bool fits;
  } starts[] = {
      {1000, 512, true},         {0xFFFFFFFFu - 512, 512, true}, {0xFFFFFFFFu - 511, 512, false},
      {0xFFFFFF00u, 512, false}, {0xFFFFFFFFu, 0, true},         {0, kMax, true},
  };
  for (const auto& c : starts) {
    SCOPED_TRACE(testing::Message() << "first " << c.first << ", window " << c.window);
    EXPECT_EQ(c.fits, StartFitsWindow(StreamStartBlock{1, c.first, 0xFFFFFFFFu, 0, 64}, c.window));
  }
}

Bytes StartRecordMembers(const ChannelRecord& r) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
  return Bytes(p, p + sizeof r);
}

Bytes StatusMembers(uint32_t first) {
  CGetChannelNowStatusResponse answer;
  answer.StreamStartBlock.Set(MsgBlock20{1u, first, 0xFFFFFFFFu, 0u, 64u});
  return MembersOf(answer);
}

// Against the fake channel server: a record without a usable window ends
// entering after the record (no peers asked), a status whose window would
// wrap ends it after the status (nothing stored, nothing started); the
// honest pair enters.
class EnterStartCheck : public EntryFixture {};

TEST_F(EnterStartCheck, AnUnusableWindowOrStartEndsEntering) {
  const struct {
    const char* name;
    ChannelRecord record;
    uint32_t first;
    bool enters;
    size_t peersAsked;
  } cases[] = {
      {"honest", RecordOf(8, 512), 1000, true, 1},
      {"no block", RecordOf(0, 512), 1000, false, 0},
      {"window past every window", RecordOf(0xFFFFFFFFu, 0xFFFFFFFFu), 1000, false, 0},
      {"start where the window wraps", RecordOf(8, 512), 0xFFFFFF00u, false, 1},
  };
  ASSERT_EQ(S_OK, Handshake());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->SetAnswerBody(kEnterChannelCode, StartRecordMembers(c.record));
    server->SetAnswerBody(kGetChannelNowStatusCode, StatusMembers(c.first));
    owner->states.clear();
    owner->starts = 0;
    owner->blocksStored = 0;
    const size_t asked = server->SeenCount(kGetPeersCode);
    CQKPtr<CPhase> enter = Start(CHANNEL_PHASE_ENTER);
    ASSERT_TRUE(enter);
    ASSERT_TRUE(UntilFinished(enter.Get()));
    EXPECT_EQ(c.peersAsked, server->SeenCount(kGetPeersCode) - asked);
    EXPECT_EQ(c.enters, enter->SuccessFlag());
    EXPECT_EQ(c.enters ? 1 : 0, owner->starts);
    EXPECT_EQ(c.enters ? 1 : 0, owner->blocksStored);
    EXPECT_EQ(c.enters ? PLAYCHANNEL_IN_CHANNEL : PLAYCHANNEL_FAILED, owner->state);
  }
}

}  // namespace
}  // namespace entertest
