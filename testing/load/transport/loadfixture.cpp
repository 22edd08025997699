/*
 * Runs the echo host for a load test and measures what is in use around it. SetUp starts a
 * connecter, then the host, and takes a baseline while the host is listening with no peer; Settled
 * later polls Now until the counters equal it again. TearDown makes that comparison before it
 * stops anything, since the baseline belongs to a listening host, and after the stops expects the
 * global counters at zero. Background runs a load plan on its own thread until Finish clears the
 * flag the plan reads.
 */
#include "testing/load/transport/loadfixture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/net/testhooks.h"
#include "platform/win32/tick.h"
#include "shared/pooled.h"
#include "testing/load/transport/peersocket.h"
#include "wirespan/bufferallocator.h"
#include "wirespan/engine.h"
#include "wirespan/opcontext.h"

namespace loadtest {

namespace {

size_t InUse(CObjectManager* m) { return m == nullptr ? 0 : m->GetRegisteredCount() - m->GetFreeCount(); }

// The block sizes a class of the buffer allocator may have: powers of two
// from 512 bytes to the largest message, and 10240.
std::vector<uint32_t> ClassSizes() {
  std::vector<uint32_t> sizes;
  for (uint32_t size = 512; size <= 1048576; size *= 2) sizes.push_back(size);
  sizes.push_back(10240);
  // The loop gives twelve sizes and 10240 comes last; sorting moves it between 8192 and 16384, so
  // that Usage::blocks is filled in ascending order.
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& done, unsigned ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Tested before the clock, so the condition is tried once even with ms = 0 and still counts if
    // it came true during the last sleep.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

uint32_t EnvNumber(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  uint64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // The bound is tested before a digit is added: 100000000 may take one more, so v ends at
    // 1000000009 at most and fits 32 bits.
    if (*p < '0' || *p > '9' || v > 100000000) return fallback;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  return v == 0 ? fallback : static_cast<uint32_t>(v);
}

size_t PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return static_cast<size_t>(std::strtoull(line.c_str() + 6, nullptr, 10));
  return 0;
}

uint64_t Usage::BlockBytes() const {
  uint64_t bytes = 0;
  for (const auto& b : blocks) bytes += uint64_t{b.first} * b.second;
  return bytes;
}

std::string Usage::DescribeBlocks() const {
  std::string text;
  for (const auto& b : blocks) {
    if (b.second == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(b.first) + " B x " + std::to_string(b.second);
  }
  return text.empty() ? "none" : text;
}

std::string Usage::Describe() const {
  return "contexts " + std::to_string(contexts) + ", pending operations " + std::to_string(pendingOps) +
         ", handles " + std::to_string(handles) + ", socks " + std::to_string(socks) + ", messages " +
         std::to_string(messages) + ", processors " + std::to_string(processors) + ", comms " +
         std::to_string(comms) + ", blocks in use: " + DescribeBlocks();
}

// largeBlocks is left out because blocks already holds it, and largeBlocksMade because it counts
// blocks made, not blocks in use.
bool Usage::operator==(const Usage& o) const {
  return contexts == o.contexts && pendingOps == o.pendingOps && handles == o.handles && socks == o.socks &&
         messages == o.messages && processors == o.processors && comms == o.comms && blocks == o.blocks;
}

Background::Background(uint16_t port, uint32_t connections) {
  echoload::Plan plan;
  plan.port = port;
  plan.connections = connections;
  plan.requests = 10;
  // With c = 5, i = 0 gives 655 % 600 = 55 bytes and i = 3 gives 4005.
  plan.size = [](uint32_t c, uint32_t i) { return i % 7 == 3 ? 4000 + c : (c * 131 + i * 17) % 600; };
  plan.window = [](uint32_t) { return 2u; };
  plan.keepGoing = [this] { return m_going.load(); };
  plan.answeredSoFar = &m_answered;
  plan.salt = 0xB6;
  plan.limitMs = 90000;
  // The thread gets its own copy of the plan, which would otherwise end with this constructor. It
  // starts last, when the members the plan points to are ready.
  m_thread = std::thread([this, plan] { m_result = echoload::Run(plan); });
}

Background::~Background() { Finish(); }

echoload::Result Background::Finish() {
  // Clearing the flag comes before the join, or the join would wait for the plan's own limit. The
  // join comes before m_result is read, because the thread writes it without a lock. A second call
  // returns the same result.
  m_going.store(false);
  if (m_thread.joinable()) m_thread.join();
  return m_result;
}

void EchoHost::SetUp() {
  std::string why;
  if (!peersocket::RaiseDescriptorLimit(DescriptorsNeeded(), &why)) GTEST_SKIP() << why;
  connecter = CreatePooled<CConnecter>();
  ASSERT_EQ(S_OK, connecter->Start(1));
  // Set as soon as the connecter runs, so TearDown cleans up when a later step here fails, and
  // does nothing after a skip.
  m_started = true;
  host = std::make_unique<CEchoServer>(connecter.Get());
  ASSERT_EQ(S_OK, host->Start(0, &port));
  // The listener's accepts are posted by now.
  ASSERT_TRUE(WaitUntil([&] { return Now().pendingOps >= 20; }, 5000));
  baseline = Now();
}

void EchoHost::TearDown() {
  if (!m_started) return;
  // A fatal failure leaves the test body early, perhaps with connections open, so waiting for them
  // to settle would only add a second failure.
  if (!HasFatalFailure()) {
    EXPECT_TRUE(Settled()) << "now: " << Now().Describe() << "\nbaseline: " << baseline.Describe();
    const EchoCounts counts = host->Counts();
    EXPECT_EQ(counts.attached, counts.detached);
    EXPECT_EQ(0u, counts.live);
    EXPECT_EQ(0u, counts.strayDetaches);
  }
  platform::testclock::Thaw();
  host->Stop();
  connecter->Stop();
  // The host was built on the connecter's bare pointer, so it is destroyed before the connecter is
  // let go.
  host.reset();
  connecter = nullptr;
  CEngine::Instance().Stop();
  EXPECT_EQ(0u, COpContext::LiveCount());
  EXPECT_EQ(0u, zepnet::test::PendingOperationCount());
  EXPECT_EQ(0u, zepnet::test::OpenHandleCount());
}

Usage EchoHost::Now() {
  Usage u;
  u.contexts = COpContext::LiveCount();
  u.pendingOps = zepnet::test::PendingOperationCount();
  u.handles = zepnet::test::OpenHandleCount();
  CEngine::Managers m = CEngine::Instance().GetManagers();
  u.socks = InUse(m.socks.Get());
  u.messages = InUse(m.messages.Get());
  u.processors = InUse(m.processors.Get());
  u.comms = connecter ? InUse(connecter->Comms()) : 0;
  for (uint32_t size : ClassSizes()) {
    CQKPtr<CBufferManager> manager = CBufferAllocator::Instance().GetClass(size);
    if (!manager) continue;
    u.blocks.emplace_back(size, InUse(manager.Get()));
    if (size == 1048576) {
      u.largeBlocks = u.blocks.back().second;
      u.largeBlocksMade = manager->GetRegisteredCount();
    }
  }
  return u;
}

bool EchoHost::Settled(unsigned ms) {
  return WaitUntil(
      [&] {
        const EchoCounts c = host->Counts();
        // The host's counts are compared first, so the walk over all managers in Now is skipped
        // while a connection is live.
        return c.live == 0 && c.attached == c.detached && Now() == baseline;
      },
      ms);
}

}  // namespace loadtest
