// The phase tests' setting: a real thread body that the test ticks, the
// cores of one play channel over it, and phases whose hooks a test sets.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fabrion/threadbody.h"
#include "shared/pooled.h"
#include "stravon/info/channelinformation.h"
#include "stravon/session/phase/compositephase.h"
#include "stravon/session/phase/phase.h"

namespace phasetest {

// Phases alive in the test process (made minus destroyed).
inline int& LivePhases() {
  static int live = 0;
  return live;
}

// A phase whose hooks answer as set and count their calls.
class CTestPhase : public CPhase {
 public:
  HRESULT OnStart() override {
    ++starts;
    return startResult;
  }
  HRESULT OnFinish(bool success, bool abandoned) override {
    ++finishes;
    finishedSeenInside = FinishedFlag();
    abandonedSeenInside = AbandonedFlag();
    finishSuccess = success;
    finishAbandoned = abandoned;
    if (log) log->push_back(name);
    return finishResult;
  }
  HRESULT OnTick() override {
    ++ticks;
    if (onTick) onTick(this);
    return tickResult;
  }
  HRESULT IsDone(bool* out) override {
    *out = done;
    return S_OK;
  }
  HRESULT HasNext(bool* out) override {
    *out = hasNext;
    return S_OK;
  }
  HRESULT MakeNext(IPhase** out) override {
    if (!makeNext) return E_UNEXPECTED;
    return makeNext(out);
  }

  HRESULT startResult = S_OK;
  HRESULT finishResult = S_OK;
  HRESULT tickResult = S_OK;
  bool done = true;
  bool hasNext = false;
  std::function<HRESULT(IPhase**)> makeNext;
  std::function<void(CTestPhase*)> onTick;
  std::vector<int>* log = nullptr;
  int name = 0;

  int starts = 0;
  int finishes = 0;
  int ticks = 0;
  bool finishSuccess = false;
  bool finishAbandoned = false;
  bool finishedSeenInside = true;
  bool abandonedSeenInside = true;

 protected:
  CTestPhase() { ++LivePhases(); }
  ~CTestPhase() override { --LivePhases(); }
};

// A composite whose start succeeds.
class CTestComposite : public CCompositePhase {
 public:
  HRESULT OnStart() override { return S_OK; }

 protected:
  CTestComposite() { ++LivePhases(); }
  ~CTestComposite() override { --LivePhases(); }
};

class PhaseFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    LivePhases() = 0;
    body = CreatePooled<CThreadBody>();
    global = CreatePooled<CGlobalCore>();
    ASSERT_EQ(S_OK, global->Build(body.Get(), nullptr));
    ASSERT_EQ(S_OK, CreateChannelInformation(info.Put()));
    channel = CreatePooled<CChannelCore>();
    ASSERT_EQ(S_OK, channel->Init(global.Get(), info.Get()));
    play = CreatePooled<CPlayChannelCore>();
    ASSERT_EQ(S_OK, play->InitIdentity(channel.Get(), true));
  }
  void TearDown() override {
    body->Clear();
    play->Close();
    channel->Close();
    global->Teardown();
    EXPECT_EQ(0, LivePhases());
  }

  // A test phase attached to the play channel.
  CQKPtr<CTestPhase> Started() {
    CQKPtr<CTestPhase> p = CreatePooled<CTestPhase>();
    EXPECT_EQ(S_OK, p->AttachPlayChannel(play.Get()));
    return p;
  }

  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) body->OnTick();
  }

  CQKPtr<CThreadBody> body;
  CQKPtr<CGlobalCore> global;
  CQKPtr<IChannelInformation> info;
  CQKPtr<CChannelCore> channel;
  CQKPtr<CPlayChannelCore> play;
};

inline bool Finished(IPhase* p) {
  bool f = false;
  EXPECT_EQ(S_OK, p->IsFinished(&f));
  return f;
}

}  // namespace phasetest
