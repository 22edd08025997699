// A communication manager on fakes: an owner with a recording center, a
// thread body that keeps the piece so the test can tick it, an IP blacklist
// that records its bars, and the real callback; the test clock is frozen.
#pragma once

#include <gtest/gtest.h>

#include "platform/win32/tick.h"
#include "stravon/core/comm/communicationmanager.h"
#include "stravon/core/comm/communicationmanagercallback.h"
#include "stravon/core/comm/communicationtraits.h"
#include "stravon/core/comm/tests/commfakes.h"
#include "stravon/core/testing/kernparameters_testing.h"

namespace commtest {

// Assembles a communication manager around fakes and lets a test drive it by hand. SetUp freezes
// the clock at kT0, fills the owner with its fakes, creates the manager from that owner and links
// it back. Tests then feed in connections or pending peers, move the clock themselves, run the
// manager's work with Tick and read its state through the count helpers. TearDown stops the
// manager before it cuts the link and thaws the clock.
class ManagerTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kT0 = 0x50000000u;

  void SetUp() override {
    ResetKernParametersForTest();
    platform::testclock::Freeze();
    platform::testclock::SetTick(kT0);
    owner = CreatePooled<CFakeOwner>();
    samples = CreatePooled<CFakeSampleManager>();
    samples->held = 100;  // below 60 % of the window: usable 10, spare 9
    owner->sampleManager = samples;
    body = CreatePooled<CFakeThreadBody>();
    owner->threadBody = CQKPtr<IThreadBody>(body.Get());
    center = CreatePooled<CFakeCenter>();
    owner->center = CQKPtr<ICommunicationCenter>(center.Get());
    blacklist = CreatePooled<CFakeBlacklist>();
    callback = CreateCommunicationManagerCallback(owner.Get());
    // A failure here leaves SetUp at once, but TearDown still runs, which is why it checks
    // `manager` before stopping it.
    ASSERT_EQ(CreateCommunicationManager(owner.Get(), callback.Get(), blacklist.Get(), &manager), S_OK);
    owner->communicationManager = CQKPtr<ICommunicationManager>(manager.Get());
  }
  void TearDown() override {
    if (manager) manager->Stop();
    // The owner was given a reference to the manager in SetUp; dropping it keeps the two from
    // holding each other alive.
    owner->communicationManager = nullptr;
    platform::testclock::Thaw();
  }

  // Runs one time piece on the calling thread without moving the clock. A failed ASSERT_TRUE
  // leaves only this helper, not the test that called it.
  void Tick() {
    ASSERT_TRUE(body->piece_);
    uint32_t hint = 0;
    EXPECT_EQ(body->piece_->OnTimePiece(&hint), S_OK);
  }
  static CQKPtr<ICommunicationTraits> Traits(uint8_t serverFlag = 0) {
    // A new object on each call, so that connections don't share counters or flags.
    CQKPtr<CCommunicationTraits> t = CreateCommunicationTraits(16, nullptr);
    t->SetServerFlag(serverFlag);
    return CQKPtr<ICommunicationTraits>(t.Get());
  }
  // An incoming connection from `address`, accepted into Unused.
  CQKPtr<CFakeComm> Incoming(uint32_t address, uint16_t port = 5000, uint8_t serverFlag = 0) {
    CQKPtr<CFakeComm> comm = CreatePooled<CFakeComm>();
    comm->direction = 1;
    comm->peer = IpEndPoint{address, port};
    // The traits go in before OnAttached, just as a real accepted connection arrives with its
    // context already set.
    comm->SetContext(Traits(serverFlag).Get());
    EXPECT_EQ(manager->OnAttached(comm.Get()), S_OK);
    return comm;
  }
  // An incoming connection moved on to Free.
  CQKPtr<CFakeComm> FreeOne(uint32_t address, uint8_t serverFlag = 0) {
    // Takes the connection from Unused through Using to Free, since it has to be used before it
    // can be freed.
    CQKPtr<CFakeComm> comm = Incoming(address, 5000, serverFlag);
    EXPECT_EQ(manager->UseCommunication(comm.Get()), S_OK);
    EXPECT_EQ(manager->FreeCommunication(comm.Get()), S_OK);
    return comm;
  }
  uint32_t Count(HRESULT (ICommunicationManager::*getter)(uint32_t*)) {
    // A start value no test should expect, so a getter that returns S_OK without writing shows up.
    uint32_t n = 0xFFFF;
    EXPECT_EQ((manager.Get()->*getter)(&n), S_OK);
    return n;
  }
  uint32_t Pending() { return Count(&ICommunicationManager::GetPendingPeerCount); }
  uint32_t Preparing() { return Count(&ICommunicationManager::GetPreparingCount); }
  uint32_t Unused() { return Count(&ICommunicationManager::GetUnusedCount); }
  uint32_t Using() { return Count(&ICommunicationManager::GetUsingCount); }
  uint32_t Free() { return Count(&ICommunicationManager::GetFreeCount); }
  uint32_t ReActivating() { return Count(&ICommunicationManager::GetReActivatingCount); }
  HRESULT AddPeer(uint32_t address, uint32_t delay = 0, bool back = true, uint16_t port = 7000) {
    return manager->AddPendingPeer(16, IpEndPoint{address, port}, delay, back, Traits().Get());
  }

  CQKPtr<CFakeOwner> owner;
  CQKPtr<CFakeSampleManager> samples;
  CQKPtr<CFakeThreadBody> body;
  CQKPtr<CFakeCenter> center;
  CQKPtr<CFakeBlacklist> blacklist;
  CQKPtr<CCommunicationManagerCallback> callback;
  CQKPtr<CCommunicationManager> manager;
};

}  // namespace commtest
