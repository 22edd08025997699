// The kernel lock: held for one scope on the thread body of a global core,
// with a reference kept while it is held.
#include <gtest/gtest.h>

#include "stravon/core/kernel/kernellock.h"
#include "stravon/core/kernel/tests/kernelfakes.h"

using namespace kerneltest;

namespace {

// The thread body's references other than the test's own.
ULONG OtherRefs(IThreadBody* body) {
  // Release returns the count that is left, so the AddRef and Release pair reads it without
  // changing it. With the test and one lock holding the body, the count goes 2, 3, 2 and the
  // result is 1. The test must hold a reference itself, or the subtraction would wrap.
  body->AddRef();
  return body->Release() - 1;
}

TEST(KernelLock, HoldsTheThreadBodyForOneScope) {
  CQKPtr<CFakeThreadBody> body = CreatePooled<CFakeThreadBody>();
  {
    CKernelLock lock(static_cast<IThreadBody*>(body.Get()));
    EXPECT_TRUE(lock.Holds());
    EXPECT_EQ(body->depth, 1);
    // At least one, not exactly one, since how many references a lock takes is left open.
    EXPECT_GE(OtherRefs(body.Get()), 1u);
    {
      CKernelLock again(static_cast<IThreadBody*>(body.Get()));  // the lock is recursive
      EXPECT_EQ(body->depth, 2);
    }
    EXPECT_EQ(body->depth, 1);
  }
  EXPECT_EQ(body->depth, 0);
  EXPECT_EQ(OtherRefs(body.Get()), 0u);
}

TEST(KernelLock, TakesTheThreadBodyOfTheGlobalCore) {
  CQKPtr<CFakeThreadBody> body = CreatePooled<CFakeThreadBody>();
  CQKPtr<CGlobalCore> global;
  ASSERT_EQ(CreateGlobalCore(&global), S_OK);
  ASSERT_EQ(global->Build(body.Get(), nullptr), S_OK);
  CQKPtr<CStationCore> station = CreatePooled<CStationCore>();
  ASSERT_EQ(station->Init(global.Get(), nullptr), S_OK);
  // Measured after the cores are set up, because they may hold references of their own. The lock
  // must return the count to this value, not to zero.
  const ULONG refsBefore = OtherRefs(body.Get());
  {
    CKernelLock byGlobal(global.Get());
    EXPECT_EQ(body->depth, 1);
    // Both locks find the same body, one from the global core and one through the station's global
    // core, so the depth reaches 2.
    CKernelLock byEntity(station.Get());
    EXPECT_EQ(body->depth, 2);
    EXPECT_GT(OtherRefs(body.Get()), refsBefore);
  }
  EXPECT_EQ(body->depth, 0);
  EXPECT_EQ(body->locks, 2);
  EXPECT_EQ(OtherRefs(body.Get()), refsBefore);
  station->Close();
  global->Teardown();
}

TEST(KernelLock, WithoutAThreadBodyNothingIsLocked) {
  CQKPtr<CGlobalCore> global;
  ASSERT_EQ(CreateGlobalCore(&global), S_OK);
  CQKPtr<CChannelCore> channel = CreatePooled<CChannelCore>();
  // The cast picks the constructor, as a bare nullptr would fit more than one pointer type.
  CKernelLock none(static_cast<IThreadBody*>(nullptr));
  CKernelLock noBody(global.Get());
  // This channel core was never given a global core, so there is no path to a body.
  CKernelLock noGlobal(channel.Get());
  CKernelLock nullCore(static_cast<const CGlobalCore*>(nullptr));
  EXPECT_FALSE(none.Holds());
  EXPECT_FALSE(noBody.Holds());
  EXPECT_FALSE(noGlobal.Holds());
  EXPECT_FALSE(nullCore.Holds());
}

}  // namespace
