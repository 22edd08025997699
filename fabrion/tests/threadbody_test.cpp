// The thread body driven by direct OnTick calls: which pieces are visited
// on which tick, how often, removal, exceptions, and the lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fabrion/threadbody.h"
#include "shared/pooled.h"

namespace {

// A piece that answers from a script (one result per call; the last one
// repeats) and writes "name@tick" for each call.
class CPiece : public ITimePiece {
 public:
  CPiece(std::vector<std::string>* log, std::string name, std::vector<int32_t> results)
      : m_log(log), m_name(std::move(name)), m_results(std::move(results)) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ITimePiece>(this, iid, out);
  }
  int32_t OnTimePiece(uint32_t* hint) override {
    EXPECT_EQ(0u, *hint);
    m_log->push_back(m_name + "@" + std::to_string(tick ? *tick : 0));
    const size_t i = m_calls < m_results.size() ? m_calls : m_results.size() - 1;
    ++m_calls;
    if (during) during();
    if (m_results[i] == kThrow) throw std::runtime_error("piece failed");
    return m_results[i];
  }
  static constexpr int32_t kThrow = 12345;
  const uint32_t* tick = nullptr;
  std::function<void()> during;

 private:
  std::vector<std::string>* m_log;
  std::string m_name;
  std::vector<int32_t> m_results;
  size_t m_calls = 0;
};

class ThreadBody : public ::testing::Test {
 protected:
  CQKPtr<CPiece> Piece(const std::string& name, std::vector<int32_t> results) {
    auto p = CreatePooled<CPiece>(&log, name, std::move(results));
    p->tick = &current;
    return p;
  }
  void Ticks(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      current = body->TickCount();
      EXPECT_EQ(S_OK, body->OnTick());
    }
  }
  std::vector<std::string> log;
  uint32_t current = 0;
  CQKPtr<CThreadBody> body = CreatePooled<CThreadBody>();
};

constexpr int32_t PieceThrow() { return CPiece::kThrow; }

struct Case {
  const char* name;
  int32_t pieceClass;
  std::vector<int32_t> results;
  uint32_t ticks;
  std::vector<std::string> calls;
  size_t piecesLeft;
};

}  // namespace

TEST_F(ThreadBody, VisitTable) {
  const std::vector<Case> cases = {
      {"class 0 on ticks 0, 3, 6, twice each", 0, {0}, 7, {"p@0", "p@0", "p@3", "p@3", "p@6", "p@6"}, 1},
      {"class 1 every tick", 1, {0}, 3, {"p@0", "p@0", "p@1", "p@1", "p@2", "p@2"}, 1},
      {"class 2 every tick", 2, {5}, 2, {"p@0", "p@0", "p@1", "p@1"}, 1},
      {"class 7 as class 0", 7, {0}, 4, {"p@0", "p@0", "p@3", "p@3"}, 1},
      {"-1 first: called once, then gone", 1, {-1}, 3, {"p@0"}, 0},
      {"-1 second: twice, then gone", 1, {0, -1}, 3, {"p@0", "p@0"}, 0},
      {"an exception counts as one call and keeps it", 1, {PieceThrow(), 0}, 2, {"p@0", "p@0", "p@1", "p@1"}, 1},
      {"exceptions every time", 0, {PieceThrow()}, 4, {"p@0", "p@0", "p@3", "p@3"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    body = CreatePooled<CThreadBody>();
    auto p = Piece("p", c.results);
    body->AddTimePiece(p.Get(), c.pieceClass);
    Ticks(c.ticks);
    EXPECT_EQ(c.calls, log);
    EXPECT_EQ(c.piecesLeft, body->PieceCount());
    EXPECT_EQ(c.ticks, body->TickCount());
  }
}

TEST_F(ThreadBody, APieceThatRemovesItselfIsNotCalledAgain) {
  auto p = Piece("p", {0});
  p->during = [&] { body->RemoveTimePiece(p.Get()); };
  body->AddTimePiece(p.Get(), 1);
  Ticks(2);
  EXPECT_EQ((std::vector<std::string>{"p@0"}), log);
  EXPECT_EQ(0u, body->PieceCount());
}

TEST_F(ThreadBody, ReAddingADroppedPieceKeepsIt) {
  auto p = Piece("p", {0});
  int calls = 0;
  p->during = [&] {
    if (++calls == 1) {
      body->RemoveTimePiece(p.Get());
      body->AddTimePiece(p.Get(), 1);  // in the same tick: kept
    }
  };
  body->AddTimePiece(p.Get(), 1);
  Ticks(2);
  EXPECT_EQ((std::vector<std::string>{"p@0", "p@0", "p@1", "p@1"}), log);
  EXPECT_EQ(1u, body->PieceCount());
  // Removed outside a tick: gone at the end of the next one, never called.
  body->RemoveTimePiece(p.Get());
  Ticks(1);
  EXPECT_EQ(4u, log.size());
  EXPECT_EQ(0u, body->PieceCount());
  // Dropped and gone, it can come back.
  body->AddTimePiece(p.Get(), 1);
  Ticks(1);
  EXPECT_EQ(6u, log.size());
}

TEST_F(ThreadBody, PiecesAreVisitedInAddressOrderAndNewOnesInTheSameTick) {
  auto a = Piece("a", {0});
  auto b = Piece("b", {0});
  ITimePiece* first = a.Get() < b.Get() ? static_cast<ITimePiece*>(a.Get()) : b.Get();
  const std::string firstName = first == a.Get() ? "a" : "b";
  const std::string secondName = firstName == "a" ? "b" : "a";
  // The first piece adds the second during the tick: it sorts after the
  // current one, so it is visited in the same tick.
  CQKPtr<CPiece> later = firstName == "a" ? b : a;
  CQKPtr<CPiece> earlier = firstName == "a" ? a : b;
  earlier->during = [&] { body->AddTimePiece(later.Get(), 1); };
  body->AddTimePiece(earlier.Get(), 1);
  Ticks(1);
  EXPECT_EQ((std::vector<std::string>{firstName + "@0", firstName + "@0", secondName + "@0", secondName + "@0"}),
            log);
}

TEST_F(ThreadBody, TheLockIsReleasedWhenAPieceThrowsAndIsRecursive) {
  auto p = Piece("p", {PieceThrow()});
  std::atomic<bool> heldInside{false};
  p->during = [&] {
    // Pieces run under the lock, and may take it again.
    EXPECT_EQ(S_OK, body->Lock());
    heldInside.store(true);
    EXPECT_EQ(S_OK, body->Unlock());
  };
  body->AddTimePiece(p.Get(), 1);
  Ticks(1);
  EXPECT_TRUE(heldInside.load());
  // Another thread gets the lock at once afterwards.
  std::atomic<bool> got{false};
  std::thread other([&] {
    body->Lock();
    got.store(true);
    body->Unlock();
  });
  other.join();
  EXPECT_TRUE(got.load());
  // Unlocking without holding the lock is refused, not undefined.
  EXPECT_EQ(E_FAIL, body->Unlock());
}

// True when another thread takes and releases the lock within a generous
// bound. The thread keeps the body alive, so a lock that is never free costs
// a parked thread, not a hung test.
bool AnotherThreadTakesIt(const CQKPtr<CThreadBody>& body) {
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> result = done->get_future();
  std::thread([body, done] {
    const HRESULT locked = body->Lock();
    done->set_value(locked == S_OK && body->Unlock() == S_OK);
  }).detach();
  return result.wait_for(std::chrono::seconds(30)) == std::future_status::ready && result.get();
}

// A thread that ends while holding the lock (twice, here) abandons it: the
// next waiter takes it, once, and frees it with one release.
TEST_F(ThreadBody, ALockAbandonedByAnEndedThreadIsTaken) {
  std::thread quitter([&] {
    body->Lock();
    body->Lock();
  });
  quitter.join();
  ASSERT_TRUE(AnotherThreadTakesIt(body));
  ASSERT_TRUE(AnotherThreadTakesIt(body));
  EXPECT_EQ(S_OK, body->Lock());  // this thread too, and no one else holds it
  EXPECT_EQ(S_OK, body->Unlock());
  EXPECT_EQ(E_FAIL, body->Unlock());
}

TEST_F(ThreadBody, ClearFromInsideATickOnlyMarks) {
  auto a = Piece("a", {0});
  auto b = Piece("b", {0});
  a->during = [&] { body->Clear(); };
  b->during = [&] { body->Clear(); };
  body->AddTimePiece(a.Get(), 1);
  body->AddTimePiece(b.Get(), 1);
  Ticks(1);
  EXPECT_EQ(1u, log.size());  // the first piece cleared the table
  EXPECT_EQ(0u, body->PieceCount());
  body->AddTimePiece(a.Get(), 0);
  EXPECT_EQ(S_OK, body->Clear());
  EXPECT_EQ(0u, body->PieceCount());
}

namespace {

class CFakeRunner : public IConnecter {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IConnecter>(this, iid, out);
  }
  HRESULT Start(int32_t) override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  HRESULT SetSockSettings(int32_t, const IpEndPoint&, const wchar_t*, const wchar_t*) override { return S_OK; }
  HRESULT SetTickSink(ITickSink* sink, uint32_t ms) override {
    calls.push_back(std::string(sink ? "sink " : "none ") + std::to_string(ms));
    return result;
  }
  HRESULT Connect(const IpEndPoint&, ICommEvent*, IComm**, uint16_t, uint16_t) override { return E_NOTIMPL; }
  HRESULT Listen(const IpEndPoint&, ICommEvent*, IpEndPoint*, uint16_t, uint16_t) override { return E_NOTIMPL; }
  HRESULT StopListen(const IpEndPoint&) override { return E_NOTIMPL; }
  HRESULT CreateMessage(IMessage**) override { return E_NOTIMPL; }
  HRESULT CreateReply(IMessage*, IMessage**) override { return E_NOTIMPL; }
  HRESULT CreateBufferBuilder(IBufferBuilder**) override { return E_NOTIMPL; }
  std::vector<std::string> calls;
  HRESULT result = S_OK;
};

}  // namespace

TEST_F(ThreadBody, AttachRunnerAndSetPeriod) {
  auto runner = CreatePooled<CFakeRunner>();
  EXPECT_EQ(S_OK, body->SetPeriod(1000));  // no runner: nothing
  EXPECT_EQ(S_OK, body->AttachRunner(runner.Get(), 200));
  EXPECT_EQ(S_OK, body->SetPeriod(1000));
  EXPECT_EQ(S_OK, body->AttachRunner(nullptr, 0));
  EXPECT_EQ((std::vector<std::string>{"sink 200", "none 4294967295", "sink 1000", "none 4294967295"}), runner->calls);
  runner->result = E_UNEXPECTED;
  EXPECT_EQ(E_UNEXPECTED, body->AttachRunner(runner.Get(), 200));
  EXPECT_EQ(S_OK, body->SetPeriod(5));  // not held after the refusal
}
