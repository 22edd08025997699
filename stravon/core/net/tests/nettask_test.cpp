// The net task against a fake connection: sending, answers, refusals,
// time-outs and aborts.
#include <gtest/gtest.h>

#include <algorithm>

#include "stravon/core/fields/tests/bytes.h"
#include "stravon/core/net/netlinks.h"
#include "stravon/core/net/tests/corefixture.h"
#include "stravon/core/net/tests/fakenet.h"
#include "stravon/core/net/tests/testtask.h"

using namespace nettest;
using msgtest::Hex;

namespace {

// Gives each test its own cores, connection and idle task. A test picks the core by attaching,
// which also starts the run, and then plays the far end through comm.
class NetTaskTest : public testing::Test {
 protected:
  void SetUp() override {
    connecter = MakeFakeConnecter();
    // The links are global and the task gets its messages from this connecter, so they must be set
    // before the first send; without them SendRequest returns E_UNEXPECTED.
    SetNetLinks(connecter.Get(), nullptr);
    comm = MakeFakeComm();
    task = CreatePooled<CTestTask>();
  }
  void TearDown() override {
    // The links outlive a single test, so they are cleared before the connecter goes away with the
    // fixture.
    SetNetLinks(nullptr, nullptr);
    // The connection holds a reference to the task for each pending request. Aborting cancels
    // those, so a test that stops midway leaves neither object held by the other's records.
    if (task->State() == NETTASK_RUNNING) task->Abort();
  }

  // A well-formed answer body echoing the channel core.
  Bytes AnswerBody(uint32_t result = 0) {
    CMsgResponseHeader r;
    r.RequesterId.Set(cores.channel->Id());
    r.Result.Set(result);
    return msgtest::Written(r);
  }
  uint32_t SendOne() {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns one. The newest entry of Sent is the request just made.
    EXPECT_EQ(task->SendRequest(), S_OK);
    return comm->Sent().back();
  }

  // Declared first and so destroyed last: the cores are still there while the task and the
  // connection are being released.
  Cores cores;
  CQKPtr<CFakeConnecter> connecter;
  CQKPtr<CFakeComm> comm;
  CQKPtr<CTestTask> task;
};

// The task works as a response sink, yet QueryInterface doesn't give that interface out; tests
// that need the sink convert the pointer instead. Before the first attach, GetCommunication
// succeeds and yields null.
TEST_F(NetTaskTest, StartsIdleAndAnswersOnlyItsOwnInterface) {
  EXPECT_EQ(task->State(), NETTASK_IDLE);
  CQKPtr<INetTask> asTask;
  EXPECT_EQ(task->QueryInterface(INetTask::Iid(), asTask.PutVoid()), S_OK);
  CQKPtr<IResponseSink2> asSink;
  EXPECT_EQ(task->QueryInterface(IResponseSink2::Iid(), asSink.PutVoid()), E_NOINTERFACE);
  CQKPtr<IComm> none;
  EXPECT_EQ(task->GetCommunication(none.Put()), S_OK);
  EXPECT_FALSE(none);
}

// Follows one request all the way: attaching starts the run, sending makes it pending, and the
// answer is read into the response, empties the pending set and completes the task with success.
// The connection stays attached after the end.
TEST_F(NetTaskTest, RequestAndAnswer) {
  ASSERT_EQ(task->AttachChannel(cores.channel.Get(), comm.Get()), S_OK);
  EXPECT_EQ(task->State(), NETTASK_RUNNING);
  const uint32_t seq = SendOne();
  EXPECT_EQ(task->PendingCount(), 1u);

  // The request's body is the header written by the record.
  CQKPtr<IMessage> sent = comm->LastRequest();
  uint16_t code = 0;
  sent->GetCode(&code);
  EXPECT_EQ(code, kTestCode);
  // The cast holds because the message was made by the fake connecter. The 54 bytes are the bare
  // header with no permission or session, and its first byte is the low byte of that length, 0x36.
  const Bytes body = static_cast<CFakeMessage*>(sent.Get())->Body();
  ASSERT_EQ(body.size(), 54u);
  EXPECT_EQ(body[0], 0x36);

  EXPECT_EQ(comm->Answer(seq, kTestCode, AnswerBody()), S_OK);
  EXPECT_EQ(task->State(), NETTASK_DONE);
  EXPECT_EQ(task->completes.load(), 1);
  EXPECT_EQ(task->successes.load(), 1);
  EXPECT_EQ(task->PendingCount(), 0u);
  EXPECT_EQ(task->response.Result.Get(), 0u);
  EXPECT_EQ(ValidateResponseHeader(&task->response, cores.channel.Get(), cores.channel.Get(), true), S_OK);
  CQKPtr<IComm> attached;
  task->GetCommunication(attached.Put());
  EXPECT_EQ(attached.Get(), static_cast<IComm*>(comm.Get()));
}

// Passing the task as the late sink makes the connection deliver answers it has no request for, so
// the task itself has to turn them down. S_FALSE is then the task's own result.
TEST_F(NetTaskTest, UnknownOrLateAnswersAreIgnored) {
  ASSERT_EQ(task->AttachChannel(cores.channel.Get(), comm.Get()), S_OK);
  const uint32_t seq = SendOne();
  IResponseSink2* sink = task.Get();
  // A sequence the task never sent.
  EXPECT_EQ(comm->Answer(seq + 100, kTestCode, AnswerBody(), sink), S_FALSE);
  EXPECT_EQ(task->State(), NETTASK_RUNNING);
  EXPECT_EQ(task->PendingCount(), 1u);
  EXPECT_EQ(comm->Answer(seq, kTestCode, AnswerBody()), S_OK);
  // The same answer again, after the task completed.
  EXPECT_EQ(comm->Answer(seq, kTestCode, AnswerBody(5), sink), S_FALSE);
  EXPECT_EQ(sink->OnTimeout(comm.Get(), seq), S_FALSE);
  EXPECT_EQ(task->State(), NETTASK_DONE);
  EXPECT_EQ(task->completes.load(), 1);
  EXPECT_EQ(task->response.Result.Get(), 0u);
}

// The first message already has its sequence, so sending it again brings in a number that is
// pending. The task refuses it before it reaches the connection, which is why Sent still has one
// entry and the first request goes on.
TEST_F(NetTaskTest, DuplicateSequenceKeepsTheFirst) {
  ASSERT_EQ(task->AttachChannel(cores.channel.Get(), comm.Get()), S_OK);
  SendOne();
  CQKPtr<IMessage> first = comm->LastRequest();
  EXPECT_EQ(task->Send(first.Get(), 1000), E_UNEXPECTED);
  EXPECT_EQ(comm->Sent().size(), 1u);
  EXPECT_EQ(task->PendingCount(), 1u);
  EXPECT_EQ(task->State(), NETTASK_RUNNING);
}

// One failed request fails the whole run, even with another still open. Ending the run cancels
// what is left.
TEST_F(NetTaskTest, OneOfTwoTimingOutFailsTheTaskAndTheOtherAnswerIsIgnored) {
  ASSERT_EQ(task->AttachChannel(cores.channel.Get(), comm.Get()), S_OK);
  const uint32_t a = SendOne();
  const uint32_t b = SendOne();
  EXPECT_EQ(comm->Timeout(a), S_OK);
  EXPECT_EQ(task->State(), NETTASK_IDLE);
  EXPECT_EQ(task->completes.load(), 1);
  EXPECT_EQ(task->successes.load(), 0);
  // The other request was cancelled at the end; an answer that still comes
  // is ignored.
  EXPECT_FALSE(comm->IsPending(b));
  // Just b is listed: the time-out had already taken a out of the connection, so there was nothing
  // of it to cancel.
  EXPECT_EQ(comm->Cancelled(), std::vector<uint32_t>{b});
  IResponseSink2* sink = task.Get();
  EXPECT_EQ(comm->Answer(b, kTestCode, AnswerBody(), sink), S_FALSE);
  EXPECT_EQ(task->State(), NETTASK_IDLE);
  EXPECT_EQ(task->completes.load(), 1);
}

// Abort needs a running task, so it is refused both before the attach and after the first abort.
// The second refusal must not complete the run again.
TEST_F(NetTaskTest, AbortCancelsEveryPendingRequest) {
  EXPECT_EQ(task->Abort(), E_UNEXPECTED);
  ASSERT_EQ(task->AttachChannel(cores.channel.Get(), comm.Get()), S_OK);
  const uint32_t a = SendOne();
  const uint32_t b = SendOne();
  EXPECT_EQ(task->Abort(), S_OK);
  EXPECT_EQ(task->State(), NETTASK_IDLE);
  EXPECT_EQ(task->completes.load(), 1);
  EXPECT_EQ(task->PendingCount(), 0u);
  std::vector<uint32_t> cancelled = comm->Cancelled();
  // The order of the cancels is left open, so they are sorted first. Sequences grow with each
  // request, so a comes before b.
  std::sort(cancelled.begin(), cancelled.end());
  EXPECT_EQ(cancelled, (std::vector<uint32_t>{a, b}));
  EXPECT_FALSE(comm->IsPending(a));
  EXPECT_FALSE(comm->IsPending(b));
  EXPECT_EQ(task->Abort(), E_UNEXPECTED);
  EXPECT_EQ(task->completes.load(), 1);
}

// Answers that cannot be used end the task with failure.
struct BadAnswerCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters and
  // digits.
  const char* name;
  uint16_t code;
  bool reply;
  Bytes body;  // empty: a well-formed header
  HRESULT expected;
};

class BadAnswer : public NetTaskTest, public testing::WithParamInterface<BadAnswerCase> {};

// Calls the sink directly instead of using Answer, which builds a message that is marked as a
// reply and so couldn't play the NotAReply case. The task has to clear its own pending entry here.
TEST_P(BadAnswer, EndsTheTaskWithFailure) {
  const BadAnswerCase& c = GetParam();
  ASSERT_EQ(task->AttachChannel(cores.channel.Get(), comm.Get()), S_OK);
  const uint32_t seq = SendOne();
  CQKPtr<CFakeMessage> reply = MakeReply(seq, c.code, c.body.empty() ? AnswerBody() : c.body);
  reply->SetReply(c.reply ? 1 : 0);
  bool keep = true;
  EXPECT_EQ(static_cast<IResponseSink2*>(task.Get())->OnResponse(comm.Get(), reply.Get(), &keep), c.expected);
  EXPECT_EQ(task->State(), NETTASK_IDLE);
  EXPECT_EQ(task->completes.load(), 1);
  EXPECT_EQ(task->successes.load(), 0);
  EXPECT_EQ(task->PendingCount(), 0u);
}

// The first two cases have a good body, so code and reply flag alone cause E_UNEXPECTED. The
// others fail in reading. EmptyBody holds one byte, since a truly empty one would select the good
// header. A length of 3 is less than the length field itself. In the last, 0x0A is 10 = 4 + 4 + 2,
// so the record ends right after a name count of 5, with no characters left.
INSTANTIATE_TEST_SUITE_P(
    Table, BadAnswer,
    testing::Values(BadAnswerCase{"WrongCode", kTestCode + 1, true, {}, E_UNEXPECTED},
                    BadAnswerCase{"NotAReply", kTestCode, false, {}, E_UNEXPECTED},
                    BadAnswerCase{"EmptyBody", kTestCode, true, Hex("00"), E_FAIL},
                    BadAnswerCase{"LengthBelowFour", kTestCode, true, Hex("03 00 00 00"), E_FAIL},
                    BadAnswerCase{"MemberCutByRecordEnd", kTestCode, true, Hex("0A 00 00 00 04 00 00 00 05 00"),
                                  E_FAIL}),
    [](const auto& info) { return std::string(info.param.name); });

// Every way a request can end without an answer fails the task.
struct EndCase {
  const char* name;
  // A plain function pointer is enough, as the lambdas in the table capture nothing.
  HRESULT (*end)(CFakeComm*, uint32_t);
};

class RequestEnd : public NetTaskTest, public testing::WithParamInterface<EndCase> {};

TEST_P(RequestEnd, FailsTheTask) {
  ASSERT_EQ(task->AttachChannel(cores.channel.Get(), comm.Get()), S_OK);
  const uint32_t seq = SendOne();
  // S_OK shows that the sink was found and accepted the call; the connection returns S_FALSE when
  // nothing is pending.
  EXPECT_EQ(GetParam().end(comm.Get(), seq), S_OK);
  EXPECT_EQ(task->State(), NETTASK_IDLE);
  EXPECT_EQ(task->completes.load(), 1);
  EXPECT_EQ(task->PendingCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestEnd,
    testing::Values(EndCase{"Timeout", [](CFakeComm* c, uint32_t s) { return c->Timeout(s); }},
                    EndCase{"Rejected", [](CFakeComm* c, uint32_t s) { return c->Reject(s, 2); }},
                    EndCase{"Aborted", [](CFakeComm* c, uint32_t s) { return c->Abandon(s); }}),
    [](const auto& info) { return std::string(info.param.name); });

// After the first of two wanted answers the task asks to keep the request, so the connection files
// the sink again under the same sequence. The second answer no longer asks for that and completes
// the run.
TEST_F(NetTaskTest, MoreAnswersKeepTheRequestPending) {
  task->answersWanted = 2;
  ASSERT_EQ(task->AttachChannel(cores.channel.Get(), comm.Get()), S_OK);
  const uint32_t seq = SendOne();
  EXPECT_EQ(comm->Answer(seq, kTestCode, AnswerBody()), S_OK);
  EXPECT_TRUE(comm->IsPending(seq));
  EXPECT_EQ(task->State(), NETTASK_RUNNING);
  EXPECT_EQ(comm->Answer(seq, kTestCode, AnswerBody()), S_OK);
  EXPECT_FALSE(comm->IsPending(seq));
  EXPECT_EQ(task->State(), NETTASK_DONE);
  EXPECT_EQ(task->completes.load(), 1);
}

// An empty body has no header to read, so reaching NETTASK_DONE shows that the base processing
// doesn't parse it.
TEST_F(NetTaskTest, BaseProcessingCompletesWithoutReading) {
  task->useBaseProcess = true;
  task->answersWanted = 0;
  ASSERT_EQ(task->AttachChannel(cores.channel.Get(), comm.Get()), S_OK);
  const uint32_t seq = SendOne();
  EXPECT_EQ(comm->Answer(seq, kTestCode, Bytes{}), S_OK);
  EXPECT_EQ(task->State(), NETTASK_DONE);
}

// A send can fail late, when the connection refuses it, or early, when there is no connecter to
// make a message. Both must leave the pending count at 0, and neither ends the run: the caller
// gets the error and the task is still running.
TEST_F(NetTaskTest, SendFailuresLeaveNothingPending) {
  ASSERT_EQ(task->AttachChannel(cores.channel.Get(), comm.Get()), S_OK);
  comm->SetSendResult(E_ACCESSDENIED);
  EXPECT_EQ(task->SendRequest(), E_ACCESSDENIED);
  EXPECT_EQ(task->PendingCount(), 0u);
  comm->SetSendResult(S_OK);
  SetNetLinks(nullptr, nullptr);
  EXPECT_EQ(task->SendRequest(), E_UNEXPECTED);
  EXPECT_EQ(task->PendingCount(), 0u);
  EXPECT_EQ(task->State(), NETTASK_RUNNING);
}

// Text is stored behind a two-byte character count, which reaches 65535 at most, so 70000
// characters can't be written. The failure comes before anything is handed to the connection.
TEST_F(NetTaskTest, UnwritableBodyIsFail) {
  ASSERT_EQ(task->AttachChannel(cores.channel.Get(), comm.Get()), S_OK);
  CMsgRequestHeader request;
  request.SessionText.SetText(std::wstring(70000, L'x'));
  EXPECT_EQ(task->SendMessage(request, kTestCode, 1000), E_FAIL);
  EXPECT_TRUE(comm->Sent().empty());
}

// An attach without a core is refused and leaves the task idle, so it can still be attached
// properly. A play channel brings its channel and context cores along.
TEST_F(NetTaskTest, AttachRules) {
  EXPECT_EQ(task->AttachChannel(nullptr, comm.Get()), E_UNEXPECTED);
  EXPECT_EQ(task->AttachStation(nullptr, comm.Get()), E_UNEXPECTED);
  EXPECT_EQ(task->AttachPlayChannel(nullptr, comm.Get()), E_UNEXPECTED);
  EXPECT_EQ(task->State(), NETTASK_IDLE);

  ASSERT_EQ(task->AttachPlayChannel(cores.play.Get(), comm.Get()), S_OK);
  EXPECT_EQ(task->GetPlayChannelCore().Get(), cores.play.Get());
  EXPECT_EQ(task->GetChannelCore().Get(), cores.channel.Get());
  EXPECT_EQ(task->GetContextCore().Get(), cores.global.Get());
  // A running task keeps its run.
  EXPECT_EQ(task->AttachStation(cores.station.Get(), comm.Get()), E_UNEXPECTED);
  EXPECT_FALSE(task->GetStationCore());
}

// One answer completes the run while b is still open, so b is cancelled. The same task can then be
// attached again, which drops the channel core of the earlier run.
TEST_F(NetTaskTest, RequestsOfAFinishedRunAreForgotten) {
  ASSERT_EQ(task->AttachChannel(cores.channel.Get(), comm.Get()), S_OK);
  const uint32_t a = SendOne();
  const uint32_t b = SendOne();
  ASSERT_EQ(comm->Answer(a, kTestCode, AnswerBody()), S_OK);
  ASSERT_EQ(task->State(), NETTASK_DONE);
  // The connection no longer holds the task for the unanswered request.
  EXPECT_FALSE(comm->IsPending(b));
  EXPECT_EQ(task->PendingCount(), 0u);
  ASSERT_EQ(task->AttachStation(cores.station.Get(), comm.Get()), S_OK);
  EXPECT_FALSE(task->GetChannelCore());
  IResponseSink2* sink = task.Get();
  // The late answer belongs to the finished run. Its sequence isn't pending in the new one, so it
  // must neither complete nor fail it.
  EXPECT_EQ(comm->Answer(b, kTestCode, AnswerBody(), sink), S_FALSE);
  EXPECT_EQ(task->State(), NETTASK_RUNNING);
}

// When begin fails, attach returns its error and the run is ended as a failure, back to idle. The
// plain CNetTask shows this with its own begin, which returns E_UNEXPECTED.
TEST_F(NetTaskTest, FailingBeginEndsTheRunOnce) {
  CQKPtr<CNetTask> base = CreatePooled<CNetTask>();
  EXPECT_EQ(base->AttachChannel(cores.channel.Get(), comm.Get()), E_UNEXPECTED);
  int32_t state = -1;
  base->GetState(&state);
  EXPECT_EQ(state, NETTASK_IDLE);

  task->onBegin = [](CTestTask*) { return E_ACCESSDENIED; };
  EXPECT_EQ(task->AttachChannel(cores.channel.Get(), comm.Get()), E_ACCESSDENIED);
  EXPECT_EQ(task->State(), NETTASK_IDLE);
  EXPECT_EQ(task->completes.load(), 1);

  // A begin that ends the run itself before failing.
  task->onBegin = [](CTestTask* t) {
    // The run is already over with success when the error comes back, so attach must not end it a
    // second time: completes goes from 1 to 2, not 3, and the state stays NETTASK_DONE.
    t->Complete(true);
    return E_FAIL;
  };
  EXPECT_EQ(task->AttachChannel(cores.channel.Get(), comm.Get()), E_FAIL);
  EXPECT_EQ(task->State(), NETTASK_DONE);
  EXPECT_EQ(task->completes.load(), 2);
}

// A request can be sent from within begin, so the task must already hold its connection and count
// as running by then. The sequence is read from Sent because SendOne isn't used here.
TEST_F(NetTaskTest, BeginCanSendAndAnAnswerCanArriveAtOnce) {
  task->onBegin = [](CTestTask* t) { return t->SendRequest(); };
  ASSERT_EQ(task->AttachChannel(cores.channel.Get(), comm.Get()), S_OK);
  ASSERT_EQ(comm->Sent().size(), 1u);
  EXPECT_EQ(comm->Answer(comm->Sent()[0], kTestCode, AnswerBody()), S_OK);
  EXPECT_EQ(task->State(), NETTASK_DONE);
}

}  // namespace
