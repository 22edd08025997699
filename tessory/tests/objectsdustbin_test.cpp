#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/tick.h"
#include "shared/iobjectsdustbin.h"
#include "shared/pooled.h"
#include "tessory/objectsdustbin.h"
#include "tessory/tessory.h"
#include "testing/waitfor.h"

namespace {

// Gives the purge time to act on a clock that a test has just moved; a
// release seen after this would have been early.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

// A test object that writes its id to a log when the last reference that
// others hold on it goes.
class CTrash final : public IQKUnknown {
 public:
  CTrash(int id, std::vector<int>* log, std::mutex* lock) : m_id(id), m_log(log), m_logLock(lock) {}
  HRESULT QueryInterface(const QKIID&, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++m_count; }
  ULONG Release() override {
    const ULONG n = --m_count;
    if (n == 0 && m_log != nullptr) {
      std::lock_guard<std::mutex> g(*m_logLock);
      m_log->push_back(m_id);
    }
    return n;
  }
  ULONG Count() const { return m_count; }

 private:
  int m_id;
  std::vector<int>* m_log;
  std::mutex* m_logLock;
  std::atomic<ULONG> m_count{0};
};

class ObjectsDustbinTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::testclock::Freeze();
    CQKPtr<ITessory> tessory = CreatePooled<CTessory>();
    ASSERT_EQ(tessory->CreateObjectsDustbin(m_bin.Put()), S_OK);
  }
  void TearDown() override {
    m_bin = nullptr;
    platform::testclock::Thaw();
  }
  CTrash* NewTrash(int id) {
    m_trash.push_back(std::make_unique<CTrash>(id, &m_log, &m_logLock));
    return m_trash.back().get();
  }
  std::vector<int> Log() {
    std::lock_guard<std::mutex> g(m_logLock);
    return m_log;
  }

  CQKPtr<IObjectsDustbin> m_bin;
  std::mutex m_logLock;
  std::vector<int> m_log;
  std::vector<std::unique_ptr<CTrash>> m_trash;
};

TEST_F(ObjectsDustbinTest, IdentityAndStartStop) {
  void* out = nullptr;
  EXPECT_EQ(m_bin->QueryInterface(QKIID{"IObjectsDustbin!QKIID"}, &out), S_OK);
  m_bin->Release();
  EXPECT_EQ(m_bin->Stop(), S_OK);  // not started: nothing to do
  EXPECT_EQ(m_bin->Start(), S_OK);
  EXPECT_EQ(m_bin->Start(), E_UNEXPECTED);
  EXPECT_EQ(m_bin->Stop(), S_OK);
  EXPECT_EQ(m_bin->Start(), S_OK);  // it starts again after a stop
}

TEST_F(ObjectsDustbinTest, ThrowRefusals) {
  CTrash* t = NewTrash(1);
  EXPECT_EQ(m_bin->Throw(t, 1000), E_UNEXPECTED);  // before Start
  EXPECT_EQ(t->Count(), 0u);
  ASSERT_EQ(m_bin->Start(), S_OK);
  EXPECT_EQ(m_bin->Throw(nullptr, 1000), S_FALSE);
  EXPECT_EQ(m_bin->Throw(t, 0), S_FALSE);
  EXPECT_EQ(t->Count(), 0u);
  EXPECT_EQ(m_bin->Stop(), S_OK);
  EXPECT_EQ(m_bin->Throw(t, 1000), E_UNEXPECTED);  // after Stop
  EXPECT_EQ(t->Count(), 0u);
}

// Thrown with 2500 ms: held through the purges before that, released by the
// first purge at or after it.
TEST_F(ObjectsDustbinTest, DueWindow) {
  ASSERT_EQ(m_bin->Start(), S_OK);
  CTrash* t = NewTrash(1);
  ASSERT_EQ(m_bin->Throw(t, 2500), S_OK);
  EXPECT_EQ(t->Count(), 1u);
  for (int step = 0; step < 2; ++step) {
    platform::testclock::Advance(CObjectsDustbin::kPurgeIntervalMs);
    Settle();
    EXPECT_EQ(t->Count(), 1u) << "released early";
  }
  platform::testclock::Advance(499);
  Settle();
  EXPECT_EQ(t->Count(), 1u) << "released early";
  platform::testclock::Advance(501);  // 3000 ms after the throw
  ASSERT_TRUE(WaitFor([&] { return t->Count() == 0; }));
  EXPECT_EQ(Log(), std::vector<int>{1});
}

TEST_F(ObjectsDustbinTest, OnePurgeReleasesLatestDueFirst) {
  ASSERT_EQ(m_bin->Start(), S_OK);
  const int32_t delays[] = {300, 100, 700, 500, 100};
  for (int i = 0; i < 5; ++i) ASSERT_EQ(m_bin->Throw(NewTrash(i), delays[i]), S_OK);
  CTrash* later = NewTrash(9);
  ASSERT_EQ(m_bin->Throw(later, 5000), S_OK);
  platform::testclock::Advance(CObjectsDustbin::kPurgeIntervalMs);
  ASSERT_TRUE(WaitFor([&] { return Log().size() == 5; }));
  const std::vector<int> log = Log();
  EXPECT_EQ(log[0], 2);
  EXPECT_EQ(log[1], 3);
  EXPECT_EQ(log[2], 0);
  // The two of equal due tick come last, in either order.
  EXPECT_EQ(log[3] + log[4], 1 + 4);
  EXPECT_EQ(later->Count(), 1u);
}

TEST_F(ObjectsDustbinTest, StopReleasesEverythingNotYetDue) {
  ASSERT_EQ(m_bin->Start(), S_OK);
  CTrash* a = NewTrash(1);
  CTrash* b = NewTrash(2);
  ASSERT_EQ(m_bin->Throw(a, 60000), S_OK);
  ASSERT_EQ(m_bin->Throw(b, 1000), S_OK);
  EXPECT_EQ(m_bin->Stop(), S_OK);
  EXPECT_EQ(a->Count(), 0u);
  EXPECT_EQ(b->Count(), 0u);
  EXPECT_EQ(Log(), (std::vector<int>{1, 2}));
}

TEST_F(ObjectsDustbinTest, DelayMinusOneIsKeptForEver) {
  ASSERT_EQ(m_bin->Start(), S_OK);
  CTrash* t = NewTrash(1);
  ASSERT_EQ(m_bin->Throw(t, -1), S_OK);
  platform::testclock::Advance(100000);
  Settle();
  EXPECT_EQ(m_bin->Stop(), S_OK);
  m_bin = nullptr;
  EXPECT_EQ(t->Count(), 1u);
}

TEST_F(ObjectsDustbinTest, OtherNegativeDelayIsDueAtOnce) {
  ASSERT_EQ(m_bin->Start(), S_OK);
  CTrash* t = NewTrash(1);
  ASSERT_EQ(m_bin->Throw(t, -5), S_OK);
  EXPECT_EQ(t->Count(), 1u);
  platform::testclock::Advance(CObjectsDustbin::kPurgeIntervalMs);
  ASSERT_TRUE(WaitFor([&] { return t->Count() == 0; }));
}

// Due ticks past the wrap of the 32-bit tick are not due before the wrap.
TEST_F(ObjectsDustbinTest, AcrossTheTickWrap) {
  platform::testclock::SetTick(0xFFFFFC00u);  // 1024 ms before the wrap
  ASSERT_EQ(m_bin->Start(), S_OK);
  CTrash* t = NewTrash(1);
  CTrash* early = NewTrash(2);
  ASSERT_EQ(m_bin->Throw(t, 2500), S_OK);
  ASSERT_EQ(m_bin->Throw(early, 900), S_OK);  // due before the wrap
  platform::testclock::Advance(1000);  // 0xFFFFFFE8
  ASSERT_TRUE(WaitFor([&] { return early->Count() == 0; }));
  Settle();
  EXPECT_EQ(t->Count(), 1u) << "released before its time";
  platform::testclock::Advance(1000);  // past the wrap
  Settle();
  EXPECT_EQ(t->Count(), 1u) << "released before its time";
  platform::testclock::Advance(1000);
  ASSERT_TRUE(WaitFor([&] { return t->Count() == 0; }));
  EXPECT_EQ(Log(), (std::vector<int>{2, 1}));
}

TEST_F(ObjectsDustbinTest, DestroyingAStartedDustbinReleasesWhatItHolds) {
  ASSERT_EQ(m_bin->Start(), S_OK);
  CTrash* t = NewTrash(1);
  ASSERT_EQ(m_bin->Throw(t, 60000), S_OK);
  m_bin = nullptr;
  EXPECT_EQ(t->Count(), 0u);
}

// An object in the dustbin holds the dustbin's last reference: the purge
// destroys the dustbin on its own timer thread.
class CHolder final : public IQKUnknown {
 public:
  explicit CHolder(IObjectsDustbin* bin, std::atomic<bool>* gone) : m_bin(bin), m_gone(gone) {}
  HRESULT QueryInterface(const QKIID&, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++m_count; }
  ULONG Release() override {
    const ULONG n = --m_count;
    if (n == 0) {
      m_bin = nullptr;  // the dustbin goes here
      *m_gone = true;
    }
    return n;
  }

 private:
  CQKPtr<IObjectsDustbin> m_bin;
  std::atomic<bool>* m_gone;
  std::atomic<ULONG> m_count{0};
};

TEST_F(ObjectsDustbinTest, LastReferenceDroppedByItsOwnPurge) {
  std::atomic<bool> gone{false};
  ASSERT_EQ(m_bin->Start(), S_OK);
  CHolder holder(m_bin.Get(), &gone);
  ASSERT_EQ(m_bin->Throw(&holder, 100), S_OK);
  m_bin = nullptr;  // the holder now has the only reference
  platform::testclock::Advance(CObjectsDustbin::kPurgeIntervalMs);
  EXPECT_TRUE(WaitFor([&] { return gone.load(); }));
  Settle();  // let the detached timer thread end
}

}  // namespace
