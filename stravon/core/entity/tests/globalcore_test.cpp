// The global core built from the factory module: what it keeps, what
// Teardown clears, and that one global's teardown leaves the others' time
// pieces ticking.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "shared/icomm.h"
#include "shared/iticksink.h"
#include "stravon/core/entity/tests/corefixture.h"

using namespace entitytest;

namespace {

// A time piece that counts its visits.
class CCountingPiece : public ITimePiece {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ITimePiece>(this, iid, out);
  }
  int32_t OnTimePiece(uint32_t*) override {
    ++visits;
    return 0;  // stays
  }
  std::atomic<int> visits{0};
};

TEST(GlobalCoreBuild, WithoutTheFactoryModuleNothingIsKept) {
  ASSERT_FALSE(GetFabrion());
  CQKPtr<CGlobalCore> global = CreatePooled<CGlobalCore>();
  EXPECT_EQ(E_UNEXPECTED, global->Build());
  CQKPtr<IThreadBody> body;
  CQKPtr<ICommunicationCenter> center;
  global->GetContext(body.Put());
  global->GetCommunicationCenter(center.Put());
  EXPECT_FALSE(body);
  EXPECT_FALSE(center);
  EXPECT_EQ(S_OK, global->Teardown());
}

using GlobalCore = OnFabrion;

TEST_F(GlobalCore, KeepsTheProcessThreadBodyAndACenterServingTcp) {
  CQKPtr<IThreadBody> body;
  ASSERT_EQ(S_OK, global->GetContext(body.Put()));
  CQKPtr<IThreadBody> process;
  ASSERT_EQ(S_OK, GetFabrion()->GetThreadBody(process.Put()));
  EXPECT_EQ(process.Get(), body.Get());
  const GUID zero{};
  const GUID id = global->Id();
  EXPECT_NE(0, std::memcmp(&zero, &id, sizeof id));

  // The entities' connections are made in this center, type 16.
  CQKPtr<IComm> comm;
  ASSERT_EQ(S_OK, channel->GetCommunication(comm.Put()));
  ASSERT_TRUE(comm);

  // Every global has a center of its own.
  CQKPtr<CGlobalCore> other = CreatePooled<CGlobalCore>();
  ASSERT_EQ(S_OK, other->Build());
  CQKPtr<ICommunicationCenter> mine;
  CQKPtr<ICommunicationCenter> theirs;
  global->GetCommunicationCenter(mine.Put());
  other->GetCommunicationCenter(theirs.Put());
  ASSERT_TRUE(mine && theirs);
  EXPECT_NE(mine.Get(), theirs.Get());
  const GUID otherId = other->Id();
  EXPECT_NE(0, std::memcmp(&otherId, &id, sizeof id));
  other->Teardown();
}

TEST_F(GlobalCore, TeardownClearsOnlyItsOwnCenter) {
  CQKPtr<CGlobalCore> other = CreatePooled<CGlobalCore>();
  ASSERT_EQ(S_OK, other->Build());
  CQKPtr<IThreadBody> body;
  ASSERT_EQ(S_OK, global->GetContext(body.Put()));
  CQKPtr<CCountingPiece> piece = CreatePooled<CCountingPiece>();
  ASSERT_EQ(S_OK, body->AddTimePiece(piece.Get(), TIMEPIECE_EVERY_TICK));

  EXPECT_EQ(S_OK, other->Teardown());
  EXPECT_EQ(S_OK, other->Teardown());  // twice
  CQKPtr<ICommunicationCenter> gone;
  other->GetCommunicationCenter(gone.Put());
  EXPECT_FALSE(gone);

  // The shared thread body still ticks this global's pieces.
  CQKPtr<ITickSink> ticks;
  ASSERT_EQ(S_OK, body->QueryInterface(ITickSink::Iid(), ticks.PutVoid()));
  const int before = piece->visits;
  ticks->OnTick();
  ticks->OnTick();
  EXPECT_GT(piece->visits, before);
  // And this global's center still makes connections.
  CQKPtr<IComm> comm;
  EXPECT_EQ(S_OK, channel->GetCommunication(comm.Put()));
  body->RemoveTimePiece(piece.Get());
}

}  // namespace
