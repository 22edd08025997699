// The phase base: attachment, ticks from the thread body, finishing once,
// and the questions about a successor.
#include "stravon/session/phase/tests/phasefixture.h"

namespace phasetest {
namespace {

using Phase = PhaseFixture;

// Before any attachment the phase already reads as finished, successful and abandoned, so Finish
// is refused and OnFinish is not called.
TEST_F(Phase, ConstructedPhaseCountsAsFinished) {
  CQKPtr<CTestPhase> p = CreatePooled<CTestPhase>();
  EXPECT_TRUE(p->FinishedFlag());
  EXPECT_TRUE(p->SuccessFlag());
  EXPECT_TRUE(p->AbandonedFlag());
  EXPECT_EQ(E_UNEXPECTED, p->Finish(true));
  EXPECT_EQ(0, p->finishes);
  // Starts true so that the false expected below can only have been written by HasNextPhase.
  bool any = true;
  EXPECT_EQ(S_FALSE, p->HasNextPhase(&any));
  EXPECT_FALSE(any);
}

TEST_F(Phase, AnswersOnlyIPhaseAndIQKUnknown) {
  CQKPtr<CTestPhase> p = CreatePooled<CTestPhase>();
  CQKPtr<IPhase> phase;
  EXPECT_EQ(S_OK, p->QueryInterface(IPhase::Iid(), phase.PutVoid()));
  CQKPtr<IQKUnknown> unknown;
  EXPECT_EQ(S_OK, p->QueryInterface(IQKUnknown::Iid(), unknown.PutVoid()));
  void* piece = nullptr;
  EXPECT_EQ(E_NOINTERFACE, p->QueryInterface(ITimePiece::Iid(), &piece));
}

TEST_F(Phase, AttachStartsOnceAndRegistersForEveryTick) {
  // Counted before Started, because attaching is what registers the piece.
  const size_t before = body->PieceCount();
  CQKPtr<CTestPhase> p = Started();
  EXPECT_EQ(1, p->starts);
  EXPECT_FALSE(p->FinishedFlag());
  EXPECT_FALSE(p->AbandonedFlag());
  EXPECT_TRUE(p->SuccessFlag());  // left as it was
  EXPECT_EQ(before + 1, body->PieceCount());
  Tick();
  EXPECT_EQ(2, p->ticks);  // a piece that succeeds is called twice per tick
  // Two more ticks at two calls each add 4 to the 2 already counted, which gives 6.
  Tick(2);  // class 1: every tick, not only every third
  EXPECT_EQ(6, p->ticks);
}

TEST_F(Phase, NullCoresAreRefused) {
  CQKPtr<CTestPhase> p = CreatePooled<CTestPhase>();
  EXPECT_EQ(E_UNEXPECTED, p->AttachContext(nullptr));
  EXPECT_EQ(E_UNEXPECTED, p->AttachChannel(nullptr));
  EXPECT_EQ(E_UNEXPECTED, p->AttachPlayChannel(nullptr));
  EXPECT_EQ(0, p->starts);
  EXPECT_TRUE(p->FinishedFlag());
}

TEST_F(Phase, FinishOnceThenDroppedWithoutAnotherTick) {
  CQKPtr<CTestPhase> p = Started();
  // Taken after the attachment, so it includes p; the count ends one lower once the thread body
  // has dropped it.
  const size_t registered = body->PieceCount();
  Tick();
  const int ticks = p->ticks;
  ASSERT_EQ(S_OK, p->Finish(true));
  EXPECT_EQ(1, p->finishes);
  EXPECT_TRUE(p->finishSuccess);
  EXPECT_FALSE(p->finishAbandoned);
  EXPECT_TRUE(p->SuccessFlag());
  EXPECT_FALSE(p->AbandonedFlag());
  // The second Finish asks for the opposite outcome, so a success flag that is still true shows
  // that a refused call changes nothing.
  EXPECT_EQ(E_UNEXPECTED, p->Finish(false));
  EXPECT_EQ(1, p->finishes);
  EXPECT_TRUE(p->SuccessFlag());
  Tick(3);
  EXPECT_EQ(ticks, p->ticks);
  EXPECT_EQ(registered - 1, body->PieceCount());
}

// Finish itself answers S_OK whatever OnFinish returns. The hook's result can only turn success
// false, and S_FALSE does not count as a failure. Abandoned follows the argument alone: it is true
// exactly when ok is false.
TEST_F(Phase, FinishOutcomes) {
  struct Case {
    bool ok;
    HRESULT onFinish;
    bool success;
    bool abandoned;
  } cases[] = {
      {true, S_OK, true, false},
      {true, S_FALSE, true, false},
      {true, E_FAIL, false, false},  // a failing OnFinish turns success false
      {false, S_OK, false, true},
      {false, E_FAIL, false, true},
  };
  for (const Case& c : cases) {
    // Each case needs a new phase, since a phase can be finished only once.
    CQKPtr<CTestPhase> p = Started();
    p->finishResult = c.onFinish;
    ASSERT_EQ(S_OK, p->Finish(c.ok));
    EXPECT_EQ(c.success, p->SuccessFlag()) << c.ok << " " << c.onFinish;
    EXPECT_EQ(c.abandoned, p->AbandonedFlag()) << c.ok << " " << c.onFinish;
  }
}

// CTestPhase records both flags from within OnFinish, in members that start true. Reading false
// afterwards therefore proves that the hook ran and that it still saw the old state.
TEST_F(Phase, FlagsChangeOnlyAfterOnFinish) {
  CQKPtr<CTestPhase> p = Started();
  ASSERT_EQ(S_OK, p->Finish(false));
  EXPECT_FALSE(p->finishedSeenInside);
  EXPECT_FALSE(p->abandonedSeenInside);
  EXPECT_TRUE(p->FinishedFlag());
  EXPECT_TRUE(p->AbandonedFlag());
}

// A failing OnTick ends the phase as unsuccessful but not abandoned. That differs from
// Finish(false), after which no successor is offered: here HasNextPhase still asks the hook and
// CreateNextPhase still makes one. Only one call is counted, because the failure also cancels the
// second call of that tick.
TEST_F(Phase, FailingTickFinishesWithoutAbandoning) {
  CQKPtr<CTestPhase> p = Started();
  p->tickResult = E_FAIL;
  p->hasNext = true;
  p->makeNext = [this](IPhase** out) {
    *out = Started().Detach();
    return S_OK;
  };
  Tick();
  EXPECT_EQ(1, p->ticks);
  EXPECT_TRUE(p->FinishedFlag());
  EXPECT_FALSE(p->SuccessFlag());
  EXPECT_FALSE(p->AbandonedFlag());
  EXPECT_FALSE(p->finishAbandoned);
  bool next = false;
  EXPECT_EQ(S_OK, p->HasNextPhase(&next));
  EXPECT_TRUE(next);
  CQKPtr<IPhase> successor;
  ASSERT_EQ(S_OK, p->CreateNextPhase(successor.Put()));
  ASSERT_TRUE(successor);
  EXPECT_FALSE(Finished(successor.Get()));
  // Started attached the successor to the same thread body, so it is ended before the last tick,
  // which then checks that p is not called again.
  successor->Finish(false);
  Tick();
  EXPECT_EQ(1, p->ticks);
}

TEST_F(Phase, FinishingInsideItsOwnTickIsDroppedAtTheNextVisit) {
  CQKPtr<CTestPhase> p = Started();
  // The hook finishes the phase while tickResult stays S_OK, so the success flag comes from
  // Finish(true) and the tick's own result does not finish it a second time.
  p->onTick = [](CTestPhase* self) { self->Finish(true); };
  Tick();
  EXPECT_EQ(1, p->ticks);  // the second call of the tick already sees it finished
  EXPECT_EQ(1, p->finishes);
  EXPECT_TRUE(p->SuccessFlag());
  Tick(2);
  EXPECT_EQ(1, p->ticks);
  EXPECT_EQ(0u, body->PieceCount());
}

TEST_F(Phase, SuccessorQuestionsWhileRunningOrAbandoned) {
  CQKPtr<CTestPhase> p = Started();
  // Stays true to the end, so the refusals below come from the phase's state and not from the
  // hook's answer.
  p->hasNext = true;
  bool next = true;
  EXPECT_EQ(E_UNEXPECTED, p->HasNextPhase(&next));
  CQKPtr<IPhase> out;
  EXPECT_EQ(E_UNEXPECTED, p->CreateNextPhase(out.Put()));
  // Abandoning a phase that has a successor class leaves it without one.
  ASSERT_EQ(S_OK, p->Finish(false));
  EXPECT_EQ(S_FALSE, p->HasNextPhase(&next));
  EXPECT_FALSE(next);
  EXPECT_EQ(E_UNEXPECTED, p->CreateNextPhase(out.Put()));
  EXPECT_FALSE(out);
}

// IsFinished needs both an accepted Finish and a true answer from IsDone. Until then HasNextPhase
// refuses as if the phase were still running. Setting done is enough to change the answer, without
// a tick or another Finish, so IsDone is asked again at each question.
TEST_F(Phase, NotDoneMeansNotFinished) {
  CQKPtr<CTestPhase> p = Started();
  p->done = false;
  p->hasNext = true;
  ASSERT_EQ(S_OK, p->Finish(true));
  EXPECT_FALSE(Finished(p.Get()));
  bool next = false;
  EXPECT_EQ(E_UNEXPECTED, p->HasNextPhase(&next));
  p->done = true;
  EXPECT_TRUE(Finished(p.Get()));
  EXPECT_EQ(S_OK, p->HasNextPhase(&next));
  EXPECT_TRUE(next);
}

// A phase that overrides nothing cannot start, because OnStart fails by default, and it has no
// successor. IsDone defaults to true, so such a phase has nothing to wait for after Finish.
TEST_F(Phase, DefaultHooks) {
  struct CBare : CPhase {};
  CQKPtr<CBare> p = CreatePooled<CBare>();
  EXPECT_EQ(E_FAIL, p->OnStart());
  EXPECT_EQ(S_FALSE, p->OnFinish(true, false));
  EXPECT_EQ(E_ABORT, p->OnTick());
  bool b = false;
  EXPECT_EQ(S_OK, p->IsDone(&b));
  EXPECT_TRUE(b);
  EXPECT_EQ(S_FALSE, p->HasNext(&b));
  EXPECT_FALSE(b);
  CQKPtr<IPhase> out;
  EXPECT_EQ(E_UNEXPECTED, p->MakeNext(out.Put()));
}

// The attach call passes OnStart's error on to its caller, but first ends the phase as abandoned,
// with one OnFinish. That is why hasNext has no effect here.
TEST_F(Phase, FailedStartEndsThePhaseAndLeavesTheTick) {
  CQKPtr<CTestPhase> p = CreatePooled<CTestPhase>();
  p->startResult = E_ACCESSDENIED;
  p->hasNext = true;
  EXPECT_EQ(E_ACCESSDENIED, p->AttachPlayChannel(play.Get()));
  EXPECT_EQ(1, p->starts);
  EXPECT_EQ(1, p->finishes);
  EXPECT_TRUE(p->finishAbandoned);
  EXPECT_TRUE(Finished(p.Get()));
  bool next = true;
  EXPECT_EQ(S_FALSE, p->HasNextPhase(&next));
  EXPECT_FALSE(next);
  // The piece count is read only after this tick, so the test does not settle whether the piece
  // leaves at once or at this visit.
  Tick();
  EXPECT_EQ(0, p->ticks);
  EXPECT_EQ(0u, body->PieceCount());
}

TEST_F(Phase, GlobalCoreWithoutThreadBodyIsRefused) {
  CQKPtr<CGlobalCore> bare = CreatePooled<CGlobalCore>();
  // Building without a thread body succeeds; it is the attachment that fails, before OnStart is
  // reached.
  ASSERT_EQ(S_OK, bare->Build(nullptr, nullptr));
  CQKPtr<CTestPhase> p = CreatePooled<CTestPhase>();
  EXPECT_TRUE(FAILED(p->AttachContext(bare.Get())));
  EXPECT_EQ(0, p->starts);
  // The fixture's TearDown only knows its own global core, so this one is torn down here.
  bare->Teardown();
}

}  // namespace
}  // namespace phasetest
