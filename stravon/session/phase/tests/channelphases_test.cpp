// The play channel's phase tree: enter, then in channel with its three
// parts, then leave; stopping successfully lets the leave phase run,
// abandoning stops everything; the handshake use is taken once and given
// back.
#include <map>

#include "stravon/session/phase/channelphases.h"
#include "stravon/session/phase/tests/phasefixture.h"

namespace phasetest {
namespace {

class CTreeOwner : public IChannelPhaseOwner {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IChannelPhaseOwner>(this, iid, out);
  }
  HRESULT AddHandshakeUse() override {
    if (FAILED(useResult)) return useResult;
    ++uses;
    return S_OK;
  }
  HRESULT ReleaseHandshakeUse() override {
    --uses;
    return S_OK;
  }
  HRESULT CreatePhase(int32_t kind, CPhase** out) override {
    made.push_back(kind);
    if (failKind == kind) return E_OUTOFMEMORY;
    CQKPtr<CTestPhase> p = CreatePooled<CTestPhase>();
    p->name = kind;
    if (kind == CHANNEL_PHASE_ENTER) {
      p->hasNext = true;
      p->makeNext = [this](IPhase** next) {
        CQKPtr<CPhase_InChannel> in;
        HRESULT hr = CPhase_InChannel::Create(this, &in);
        if (FAILED(hr)) return hr;
        hr = in->AttachPlayChannel(play);
        if (FAILED(hr)) return hr;
        inChannel = in.Get();
        *next = static_cast<IPhase*>(in.Detach());
        return S_OK;
      };
    }
    phases[kind] = p.Get();
    *out = p.Detach();
    return S_OK;
  }

  CPlayChannelCore* play = nullptr;
  HRESULT useResult = S_OK;
  int32_t failKind = -1;
  int uses = 0;
  std::vector<int32_t> made;
  std::map<int32_t, CTestPhase*> phases;  // the last made of each kind (not held)
  CPhase_InChannel* inChannel = nullptr;
};

class ChannelPhases : public PhaseFixture {
 protected:
  void SetUp() override {
    PhaseFixture::SetUp();
    owner = CreatePooled<CTreeOwner>();
    owner->play = play.Get();
  }
  // The top phase attached; nullptr when the attach failed.
  CQKPtr<CPhase_PlayChannel> Top(HRESULT expect = S_OK) {
    CQKPtr<CPhase_PlayChannel> top;
    EXPECT_EQ(S_OK, CPhase_PlayChannel::Create(owner.Get(), &top));
    EXPECT_EQ(expect, top->AttachPlayChannel(play.Get()));
    return top;
  }
  // Lets the enter phase succeed and ticks until the parts run.
  void EnterChannel() {
    owner->phases[CHANNEL_PHASE_ENTER]->Finish(true);
    Tick();
    ASSERT_NE(nullptr, owner->inChannel);
  }

  CQKPtr<CTreeOwner> owner;
};

TEST_F(ChannelPhases, EnterInChannelThenLeave) {
  CQKPtr<CPhase_PlayChannel> top = Top();
  EXPECT_EQ(1, owner->uses);
  EXPECT_TRUE(top->HoldsHandshakeUse());
  EXPECT_EQ(std::vector<int32_t>{CHANNEL_PHASE_ENTER}, owner->made);
  EnterChannel();
  EXPECT_EQ((std::vector<int32_t>{CHANNEL_PHASE_ENTER, CHANNEL_PHASE_OBTAIN_SEED, CHANNEL_PHASE_OBTAIN_SAMPLE,
                                  CHANNEL_PHASE_SERVICE_REPORT}),
            owner->made);
  Tick(3);
  CTestPhase* seed = owner->phases[CHANNEL_PHASE_OBTAIN_SEED];
  EXPECT_GT(seed->ticks, 0);  // each part is ticked by the thread body itself
  EXPECT_FALSE(Finished(top.Get()));

  ASSERT_EQ(S_OK, top->Finish(true));
  EXPECT_FALSE(seed->finishAbandoned);
  EXPECT_EQ(0, owner->uses);  // given back when the top phase finishes
  Tick();
  ASSERT_EQ(CHANNEL_PHASE_LEAVE, owner->made.back());
  CTestPhase* leave = owner->phases[CHANNEL_PHASE_LEAVE];
  EXPECT_FALSE(Finished(top.Get()));
  const int ticks = leave->ticks;
  Tick();
  EXPECT_GT(leave->ticks, ticks);
  leave->Finish(true);
  Tick(2);
  EXPECT_TRUE(Finished(top.Get()));
  EXPECT_EQ(0u, body->PieceCount());
  top = nullptr;
  EXPECT_EQ(0, LivePhases());
}

TEST_F(ChannelPhases, AbandoningSendsNobodyToLeave) {
  CQKPtr<CPhase_PlayChannel> top = Top();
  EnterChannel();
  ASSERT_EQ(S_OK, top->Finish(false));
  EXPECT_TRUE(owner->phases[CHANNEL_PHASE_SERVICE_REPORT]->finishAbandoned);
  Tick(2);
  EXPECT_NE(CHANNEL_PHASE_LEAVE, owner->made.back());
  EXPECT_TRUE(Finished(top.Get()));
  EXPECT_EQ(0, owner->uses);
  EXPECT_EQ(0u, body->PieceCount());
}

TEST_F(ChannelPhases, FailedEnterHasNoSuccessor) {
  CQKPtr<CPhase_PlayChannel> top = Top();
  owner->phases[CHANNEL_PHASE_ENTER]->Finish(false);
  Tick(2);
  EXPECT_EQ(nullptr, owner->inChannel);
  EXPECT_TRUE(Finished(top.Get()));  // its list emptied: it finished itself
  EXPECT_TRUE(top->SuccessFlag());
  EXPECT_EQ(0, owner->uses);
}

TEST_F(ChannelPhases, StartFailures) {
  owner->useResult = E_FAIL;
  CQKPtr<CPhase_PlayChannel> top = Top(E_FAIL);
  EXPECT_TRUE(owner->made.empty());
  EXPECT_EQ(0, owner->uses);

  owner->useResult = S_OK;
  owner->failKind = CHANNEL_PHASE_ENTER;
  top = Top(E_OUTOFMEMORY);
  EXPECT_EQ(0, owner->uses);  // the use taken is given back at once
  EXPECT_FALSE(top->HoldsHandshakeUse());
  Tick();  // pieces left at attachment are gone after the next tick
  EXPECT_EQ(0u, body->PieceCount());
}

TEST_F(ChannelPhases, PartFailureEndsTheInChannelPhase) {
  CQKPtr<CPhase_PlayChannel> top = Top();
  owner->failKind = CHANNEL_PHASE_OBTAIN_SAMPLE;
  owner->phases[CHANNEL_PHASE_ENTER]->Finish(true);
  Tick();
  // The in-channel phase could not start: it is dropped without successor
  // and the part it had started is abandoned with it.
  EXPECT_EQ(nullptr, owner->inChannel);
  CTestPhase* seed = owner->phases[CHANNEL_PHASE_OBTAIN_SEED];
  ASSERT_NE(nullptr, seed);
  EXPECT_TRUE(seed->finishAbandoned);
  Tick(2);
  EXPECT_TRUE(Finished(top.Get()));
  EXPECT_EQ(0u, body->PieceCount());
  EXPECT_EQ(0, owner->uses);
}

TEST_F(ChannelPhases, FailedLeaveCreationEndsTheTree) {
  CQKPtr<CPhase_PlayChannel> top = Top();
  EnterChannel();
  owner->failKind = CHANNEL_PHASE_LEAVE;
  ASSERT_EQ(S_OK, top->Finish(true));
  Tick(2);
  EXPECT_TRUE(Finished(top.Get()));
  EXPECT_EQ(0u, body->PieceCount());
}

}  // namespace
}  // namespace phasetest
