// The leave phase against the fake channel server over loopback (the BeOut
// report, its failures) and the whole phase road of a play channel through
// the phase hook: enter, in channel, leave.
#include <cstring>
#include <memory>

#include "stravon/core/heartbeat/servicereport.h"
#include "stravon/query/querymessages.h"
#include "stravon/session/enter/phase_leavechannel.h"
#include "stravon/session/enter/tests/enterfixture.h"

namespace entertest {
namespace {

// Drives leave phases by ticks against the fake server, then checks what the recording owner
// stored and which requests the server saw. Attaching a phase already stops the media, clears the
// service type and sets the LEAVING state; later ticks bring the report's answer back and settle
// the state as LEFT or FAILED. Server scripts and answer bodies are therefore set before the phase
// starts. The last test runs a top phase that makes its own enter and leave phases through the
// maker.
class LeaveChannel : public EntryFixture {
 protected:
  // The service reports the server has seen.
  std::vector<CServiceReportRequest*> Reports() {
    reports.clear();
    for (const auto& seen : server->Seen()) {
      if (seen.code != 48) continue;
      reports.emplace_back(new CServiceReportRequest);
      EXPECT_TRUE(reports.back()->ReadFrom(seen.body.data(), seen.body.data() + seen.body.size()));
    }
    std::vector<CServiceReportRequest*> out;
    for (auto& r : reports) out.push_back(r.get());
    return out;
  }
  bool HasNext(CPhase* phase) {
    // Starts as true so that a phase which leaves the value unwritten fails the callers that
    // expect false.
    bool next = true;
    EXPECT_TRUE(SUCCEEDED(phase->HasNextPhase(&next)));
    return next;
  }
  std::vector<std::unique_ptr<CServiceReportRequest>> reports;
};

TEST_F(LeaveChannel, ReportsBeOutAndLeaves) {
  ASSERT_EQ(S_OK, Handshake());
  // A value other than zero, so the zero checked below proves that the phase itself cleared it.
  owner->serviceType = 2;
  CQKPtr<CPhase> leave = Start(CHANNEL_PHASE_LEAVE);
  ASSERT_TRUE(leave);
  // No tick has run yet: these three effects must come from the attachment itself, before any
  // answer can arrive.
  EXPECT_EQ(1, owner->stops);
  EXPECT_EQ(0u, owner->serviceType);
  EXPECT_EQ(std::vector<int32_t>{PLAYCHANNEL_LEAVING}, owner->states);
  ASSERT_TRUE(UntilFinished(leave.Get()));
  EXPECT_TRUE(leave->SuccessFlag());
  EXPECT_EQ((std::vector<int32_t>{PLAYCHANNEL_LEAVING, PLAYCHANNEL_LEFT}), owner->states);
  EXPECT_FALSE(HasNext(leave.Get()));

  const auto seen = Reports();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(0u, seen[0]->Entries.ServiceType.Get());
  // The one entry that SetUp placed in the owner, with port 40001, must arrive in the report.
  ASSERT_EQ(1u, seen[0]->Entries.EndPoints.Value().Size());
  EXPECT_EQ(40001, seen[0]->Entries.EndPoints.Value()[0].port);
  GUID playId{};
  play->GetId(&playId);
  // The requester is the play channel's own id.
  EXPECT_EQ(0, std::memcmp(&playId, &seen[0]->RequesterId.Get(), sizeof playId));
}

TEST_F(LeaveChannel, AnswerContentIsNotExamined) {
  // The answer is well formed but carries result 5; leaving still ends as LEFT, because only a
  // missing or unreadable answer counts as a failure.
  server->SetScript(48, Script{Reply::kNonZeroResult, 5});
  ASSERT_EQ(S_OK, Handshake());
  CQKPtr<CPhase> leave = Start(CHANNEL_PHASE_LEAVE);
  ASSERT_TRUE(UntilFinished(leave.Get()));
  EXPECT_EQ(PLAYCHANNEL_LEFT, owner->state);
}

TEST_F(LeaveChannel, ReportWithoutAnswerEndsFailed) {
  server->SetScript(48, Script{Reply::kTruncated});
  ASSERT_EQ(S_OK, Handshake());
  CQKPtr<CPhase> leave = Start(CHANNEL_PHASE_LEAVE);
  ASSERT_TRUE(UntilFinished(leave.Get()));
  EXPECT_FALSE(leave->SuccessFlag());
  EXPECT_EQ((std::vector<int32_t>{PLAYCHANNEL_LEAVING, PLAYCHANNEL_FAILED}), owner->states);
}

TEST_F(LeaveChannel, WithoutEntriesNothingIsSent) {
  // Taken away before Start, because the attachment itself fails with E_UNEXPECTED when there are
  // no entries. The media is stopped even so, and the state passes through LEAVING to FAILED.
  owner->entries = nullptr;
  ASSERT_EQ(S_OK, Handshake());
  CQKPtr<CPhase> leave = Start(CHANNEL_PHASE_LEAVE, E_UNEXPECTED);
  ASSERT_TRUE(leave);
  EXPECT_TRUE(leave->FinishedFlag());
  EXPECT_EQ(1, owner->stops);
  EXPECT_EQ((std::vector<int32_t>{PLAYCHANNEL_LEAVING, PLAYCHANNEL_FAILED}), owner->states);
  // Ten ticks give a wrongly queued report the chance to reach the server before the count is
  // checked.
  for (int i = 0; i < 10; ++i) TheBody()->OnTick();
  EXPECT_EQ(0u, server->SeenCount(48));
}

TEST_F(LeaveChannel, WithoutServerEndPointNothingIsSent) {
  ASSERT_EQ(S_OK, Handshake());
  // Cleared only after the handshake has succeeded, so the missing end point is what fails the
  // attachment.
  info->SetEndPoint(&kNullModeEndPoint);
  CQKPtr<CPhase> leave = Start(CHANNEL_PHASE_LEAVE, E_UNEXPECTED);
  ASSERT_TRUE(leave);
  EXPECT_EQ(PLAYCHANNEL_FAILED, owner->state);
  for (int i = 0; i < 10; ++i) TheBody()->OnTick();
  EXPECT_EQ(0u, server->SeenCount(48));
}

TEST_F(LeaveChannel, AbandonedWhileReportingAbortsTheReport) {
  server->SetScript(48, Script{Reply::kHeld});
  ASSERT_EQ(S_OK, Handshake());
  CQKPtr<CPhase> leave = Start(CHANNEL_PHASE_LEAVE);
  // Waits until the server holds the request, so that Finish meets a report still in flight.
  ASSERT_TRUE(TickUntil([&] { return server->SeenCount(48) == 1; }));
  auto* phase = static_cast<CPhase_LeaveChannel*>(leave.Get());
  ASSERT_TRUE(phase->HasReportTask());
  ASSERT_EQ(S_OK, leave->Finish(false));
  EXPECT_FALSE(phase->HasReportTask());
  EXPECT_EQ(PLAYCHANNEL_FAILED, owner->state);
  // The held answer is let go after the phase has ended; the ticks that follow must not turn
  // FAILED into LEFT.
  server->ReleaseHeld();
  for (int i = 0; i < 10; ++i) TheBody()->OnTick();
  EXPECT_EQ(PLAYCHANNEL_FAILED, owner->state);
}

TEST_F(LeaveChannel, HookMakesOnlyTheEntryPhases) {
  CQKPtr<CPhase> phase;
  EXPECT_EQ(E_INVALIDARG, CreateChannelEntryPhase(CHANNEL_PHASE_OBTAIN_SEED, owner.Get(), maker.Get(), phase.Put()));
  EXPECT_FALSE(phase);
  EXPECT_EQ(E_POINTER, CreateChannelEntryPhase(CHANNEL_PHASE_ENTER, nullptr, maker.Get(), phase.Put()));
}

// The top phase of a play channel over the hook: it enters, stays in the
// channel until it is finished well, then leaves with the BeOut report.
TEST_F(LeaveChannel, WholeRoad) {
  ChannelRecord record{};
  // Read as little-endian words, the record gives block 8 and window 0, a usable window of 0, so
  // the start at 100 below fits and entering can succeed.
  record.block[0] = 8;
  server->SetAnswerBody(45, Bytes(reinterpret_cast<uint8_t*>(&record), reinterpret_cast<uint8_t*>(&record) + 57));
  CGetChannelNowStatusResponse status;
  status.StreamStartBlock.Set(MsgBlock20{0, 100, 0, 0, 32});
  server->SetAnswerBody(kGetChannelNowStatusCode, MembersOf(status));

  CQKPtr<CPhase_PlayChannel> top;
  ASSERT_EQ(S_OK, CPhase_PlayChannel::Create(maker.Get(), &top));
  ASSERT_EQ(S_OK, top->AttachPlayChannel(play.Get()));
  // Lets TearDown finish the top phase if an assertion ends the test early.
  started.push_back(CQKPtr<CPhase>(top.Get()));
  ASSERT_TRUE(TickUntil([&] { return owner->state == PLAYCHANNEL_IN_CHANNEL; }));
  EXPECT_EQ(100u, owner->block.firstSequence);
  EXPECT_EQ(8, owner->record.block[0]);
  // The maker also records the enter phase, so four means that three more have been made.
  ASSERT_TRUE(TickUntil([&] { return maker->made.size() == 4; }));  // the in-channel parts

  // Finishing well moves the top phase on to leaving, which needs further ticks for the report and
  // its answer.
  ASSERT_EQ(S_OK, top->Finish(true));
  ASSERT_TRUE(TickUntil([&] { return owner->state == PLAYCHANNEL_LEFT; }));
  ASSERT_TRUE(TickUntil([&] {
    bool finished = false;
    top->IsFinished(&finished);
    return finished;
  }));
  EXPECT_EQ((std::vector<int32_t>{PLAYCHANNEL_ENTERING, PLAYCHANNEL_IN_CHANNEL, PLAYCHANNEL_LEAVING,
                                  PLAYCHANNEL_LEFT}),
            owner->states);
  const auto seen = Reports();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(0u, seen[0]->Entries.ServiceType.Get());
  EXPECT_EQ(1, owner->starts);
  EXPECT_EQ(1, owner->stops);
  // Each handshake use taken through the maker must have been given back by the end of the road.
  EXPECT_EQ(0u, session->HandshakeUseCount());
}

}  // namespace
}  // namespace entertest
