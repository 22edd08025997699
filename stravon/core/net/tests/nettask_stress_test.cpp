// An abort on the owner's thread racing an answer and a time-out on other
// threads: every run ends exactly once, whoever wins.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "stravon/core/fields/tests/bytes.h"
#include "stravon/core/net/netlinks.h"
#include "stravon/core/net/tests/corefixture.h"
#include "stravon/core/net/tests/fakenet.h"
#include "stravon/core/net/tests/testtask.h"

using namespace nettest;

namespace {

// Lets the racing threads go at once.
class CStartLine {
 public:
  explicit CStartLine(int parties) : m_waiting(parties) {}
  void Arrive() {
    m_waiting.fetch_sub(1);
    while (m_waiting.load() > 0) std::this_thread::yield();
  }

 private:
  std::atomic<int> m_waiting;
};

TEST(NetTaskStress, AbortAgainstAnswerAndTimeoutCompletesOnce) {
  Cores cores;
  CQKPtr<CFakeConnecter> connecter = MakeFakeConnecter();
  SetNetLinks(connecter.Get(), nullptr);

  CMsgResponseHeader echo;
  echo.RequesterId.Set(cores.channel->Id());
  echo.Result.Set(0);
  const Bytes body = msgtest::Written(echo);

  int done = 0, failed = 0;
  for (int round = 0; round < 400; ++round) {
    CQKPtr<CFakeComm> comm = MakeFakeComm();
    CQKPtr<CTestTask> task = CreatePooled<CTestTask>();
    ASSERT_EQ(task->AttachChannel(cores.channel.Get(), comm.Get()), S_OK);
    ASSERT_EQ(task->SendRequest(), S_OK);
    ASSERT_EQ(task->SendRequest(), S_OK);
    const std::vector<uint32_t> sent = comm->Sent();
    ASSERT_EQ(sent.size(), 2u);

    CStartLine line(3);
    std::thread answer([&] {
      line.Arrive();
      comm->Answer(sent[0], kTestCode, body);
    });
    std::thread timeout([&] {
      line.Arrive();
      comm->Timeout(sent[1]);
    });
    line.Arrive();
    task->Abort();
    answer.join();
    timeout.join();

    ASSERT_EQ(task->completes.load(), 1) << "round " << round;
    const int32_t state = task->State();
    ASSERT_TRUE(state == NETTASK_DONE || state == NETTASK_IDLE) << state;
    (state == NETTASK_DONE ? done : failed)++;
    // Nothing of this run is left for a later one.
    ASSERT_EQ(task->Abort(), E_UNEXPECTED);
  }
  SetNetLinks(nullptr, nullptr);
  EXPECT_EQ(done + failed, 400);
}

}  // namespace
