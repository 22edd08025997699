// Phase lists and composite phases: finished children replaced by their
// successors or dropped, finishing a tree, and stopping in the middle.
#include "stravon/session/phase/tests/phasefixture.h"

namespace phasetest {
namespace {

using PhaseList = PhaseFixture;

TEST_F(PhaseList, EmptyListPollsToNothing) {
  CPhaseList list;
  EXPECT_EQ(S_OK, list.Poll());
  bool empty = false;
  EXPECT_EQ(S_OK, list.IsEmpty(&empty));
  EXPECT_TRUE(empty);
  EXPECT_EQ(E_POINTER, list.Add(nullptr));
  EXPECT_EQ(S_OK, list.FinishAll(true));
}

TEST_F(PhaseList, FinishedPhasesWithoutSuccessorAreDropped) {
  // hasNext false; hasNext true but MakeNext fails; or makes nothing.
  struct Case {
    const char* why;
    bool hasNext;
    int make;  // 0 none set (E_UNEXPECTED), 1 S_OK with null
  } cases[] = {{"no successor", false, 0}, {"failed creation", true, 0}, {"null successor", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CPhaseList list;
    CQKPtr<CTestPhase> running = Started();
    CQKPtr<CTestPhase> ending = Started();
    ending->hasNext = c.hasNext;
    if (c.make == 1) ending->makeNext = [](IPhase** out) {
        *out = nullptr;
        return S_OK;
      };
    ASSERT_EQ(S_OK, list.Add(running.Get()));
    ASSERT_EQ(S_OK, list.Add(ending.Get()));
    EXPECT_EQ(2u, list.Count());
    ending->Finish(true);
    list.Poll();
    EXPECT_EQ(1u, list.Count());
    running->Finish(false);
    bool empty = false;
    list.IsEmpty(&empty);
    EXPECT_TRUE(empty);
  }
}

TEST_F(PhaseList, SuccessorTakesThePlaceAndIsInspectedNextPoll) {
  CPhaseList list;
  std::vector<int> log;
  CQKPtr<CTestPhase> first = Started();
  CQKPtr<CTestPhase> last = Started();
  first->log = last->log = &log;
  first->name = 1;
  last->name = 3;
  CTestPhase* made = nullptr;
  first->hasNext = true;
  first->makeNext = [&](IPhase** out) {
    CQKPtr<CTestPhase> s = Started();
    s->log = &log;
    s->name = 2;
    s->Finish(true);  // already over: still kept until the next poll
    made = s.Get();
    *out = s.Detach();
    return S_OK;
  };
  list.Add(first.Get());
  list.Add(last.Get());
  first->Finish(true);
  list.Poll();
  ASSERT_NE(nullptr, made);
  EXPECT_EQ(2u, list.Count());
  list.Poll();
  EXPECT_EQ(1u, list.Count());
  list.FinishAll(true);  // only the last one is left
  EXPECT_EQ((std::vector<int>{1, 2, 3}), log);
  EXPECT_TRUE(last->finishSuccess);
}

TEST_F(PhaseList, FinishAllInOrderAndDestructionAbandons) {
  std::vector<int> log;
  CQKPtr<CTestPhase> a = Started();
  CQKPtr<CTestPhase> b = Started();
  a->log = b->log = &log;
  a->name = 1;
  b->name = 2;
  {
    CPhaseList list;
    list.Add(a.Get());
    list.Add(b.Get());
    list.FinishAll(true);
    EXPECT_EQ((std::vector<int>{1, 2}), log);
    EXPECT_FALSE(a->finishAbandoned);
  }
  CQKPtr<CTestPhase> c = Started();
  {
    CPhaseList list;
    list.Add(c.Get());
  }
  EXPECT_EQ(1, c->finishes);
  EXPECT_TRUE(c->finishAbandoned);
}

TEST_F(PhaseList, FinishedCompositeWaitsForItsChildren) {
  CQKPtr<CTestComposite> top = CreatePooled<CTestComposite>();
  ASSERT_EQ(S_OK, top->AttachPlayChannel(play.Get()));
  CQKPtr<CTestPhase> child = Started();
  child->done = false;  // finished but still letting go
  top->AddChild(child.Get());
  ASSERT_EQ(S_OK, top->Finish(true));
  EXPECT_EQ(1, child->finishes);
  EXPECT_TRUE(child->finishSuccess);
  EXPECT_FALSE(Finished(top.Get()));
  const size_t pieces = body->PieceCount();
  Tick();
  EXPECT_EQ(pieces, body->PieceCount());  // still ticked: the child was dropped alone
  child->done = true;
  Tick();
  EXPECT_TRUE(Finished(top.Get()));
  Tick();
  EXPECT_EQ(0u, body->PieceCount());
}

TEST_F(PhaseList, CompositeFinishesItselfWhenItsListEmpties) {
  CQKPtr<CTestComposite> top = CreatePooled<CTestComposite>();
  ASSERT_EQ(S_OK, top->AttachPlayChannel(play.Get()));
  CQKPtr<CTestPhase> child = Started();
  top->AddChild(child.Get());
  Tick();
  EXPECT_FALSE(top->FinishedFlag());
  child->Finish(true);
  Tick();
  EXPECT_TRUE(top->FinishedFlag());
  EXPECT_TRUE(top->SuccessFlag());
  EXPECT_FALSE(top->AbandonedFlag());
  Tick();
  EXPECT_EQ(0u, body->PieceCount());
}

// The tree of a play channel: top > (in-channel > two parts), where the
// in-channel phase is followed by a leave phase. Finishing the top phase
// successfully lets the leave phase run; abandoning it does not.
class Tree {
 public:
  Tree(PhaseFixture* f, CPlayChannelCore* play) : fixture(f) {
    top = CreatePooled<CTestComposite>();
    EXPECT_EQ(S_OK, top->AttachPlayChannel(play));
    inChannel = CreatePooled<CTestComposite>();
    EXPECT_EQ(S_OK, inChannel->AttachPlayChannel(play));
    for (int i = 0; i < 2; ++i) {
      CQKPtr<CTestPhase> part = CreatePooled<CTestPhase>();
      EXPECT_EQ(S_OK, part->AttachPlayChannel(play));
      inChannel->AddChild(part.Get());
      parts.push_back(part);
    }
    top->AddChild(inChannel.Get());
  }
  CQKPtr<CTestComposite> top;
  CQKPtr<CTestComposite> inChannel;
  std::vector<CQKPtr<CTestPhase>> parts;
  PhaseFixture* fixture;
};

class CLeadingComposite : public CTestComposite {
 public:
  HRESULT HasNext(bool* out) override {
    *out = true;
    return S_OK;
  }
  HRESULT MakeNext(IPhase** out) override { return makeNext(out); }
  std::function<HRESULT(IPhase**)> makeNext;
};

TEST_F(PhaseList, StoppingTheTopLetsTheLeavePhaseRun) {
  CQKPtr<CTestComposite> top = CreatePooled<CTestComposite>();
  ASSERT_EQ(S_OK, top->AttachPlayChannel(play.Get()));
  CQKPtr<CLeadingComposite> in = CreatePooled<CLeadingComposite>();
  CTestPhase* leave = nullptr;
  in->makeNext = [&](IPhase** out) {
    CQKPtr<CTestPhase> l = Started();
    leave = l.Get();
    *out = l.Detach();
    return S_OK;
  };
  ASSERT_EQ(S_OK, in->AttachPlayChannel(play.Get()));
  CQKPtr<CTestPhase> part = Started();
  in->AddChild(part.Get());
  top->AddChild(in.Get());
  Tick();

  ASSERT_EQ(S_OK, top->Finish(true));
  EXPECT_TRUE(part->finishSuccess);
  in = nullptr;
  part = nullptr;
  Tick();  // the top's poll puts the leave phase in the in-channel phase's place
  ASSERT_NE(nullptr, leave);
  EXPECT_FALSE(Finished(top.Get()));
  const int before = leave->ticks;
  Tick();
  EXPECT_GT(leave->ticks, before);
  leave->Finish(true);
  Tick(2);
  EXPECT_TRUE(Finished(top.Get()));
  EXPECT_EQ(0u, body->PieceCount());
  top = nullptr;
  EXPECT_EQ(0, LivePhases());
}

TEST_F(PhaseList, AbandoningTheTopStopsEverythingWithoutLeaving) {
  CQKPtr<CTestComposite> top = CreatePooled<CTestComposite>();
  ASSERT_EQ(S_OK, top->AttachPlayChannel(play.Get()));
  CQKPtr<CLeadingComposite> in = CreatePooled<CLeadingComposite>();
  bool leaveMade = false;
  in->makeNext = [&](IPhase**) {
    leaveMade = true;
    return E_FAIL;
  };
  ASSERT_EQ(S_OK, in->AttachPlayChannel(play.Get()));
  std::vector<CTestPhase*> parts;
  for (int i = 0; i < 3; ++i) {
    CQKPtr<CTestPhase> part = Started();
    in->AddChild(part.Get());
    parts.push_back(part.Get());
  }
  top->AddChild(in.Get());
  in = nullptr;
  Tick(2);
  std::vector<int> ticks;
  for (CTestPhase* p : parts) ticks.push_back(p->ticks);

  ASSERT_EQ(S_OK, top->Finish(false));
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_TRUE(parts[i]->finishAbandoned);
    EXPECT_EQ(1, parts[i]->finishes);
  }
  Tick(3);
  for (size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(ticks[i], parts[i]->ticks);  // no tick after stop
  EXPECT_FALSE(leaveMade);
  EXPECT_TRUE(Finished(top.Get()));
  EXPECT_EQ(0u, body->PieceCount());
  top = nullptr;
  EXPECT_EQ(0, LivePhases());  // nothing left behind
}

TEST_F(PhaseList, ReleasedTreeFinishesThroughTheThreadBody) {
  {
    Tree tree(this, play.Get());
    Tick();
  }
  // Only the thread body and the lists hold the phases now; stopping the
  // top from outside is not possible any more, so clearing the tick must
  // take the whole tree down.
  EXPECT_GT(LivePhases(), 0);
  body->Clear();
  EXPECT_EQ(0, LivePhases());
}

}  // namespace
}  // namespace phasetest
