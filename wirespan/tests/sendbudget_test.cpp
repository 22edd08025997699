// The process's send budget: its rules on their own; then real sockets whose
// peers never read, read slowly or come late, on the test clock; the
// connection that closes a backlog that stalled; and the module's report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/net/winsock.h"
#include "platform/win32/tick.h"
#include "shared/iconnecter.h"
#include "shared/loader.h"
#include "wirespan/comm.h"
#include "wirespan/isendbudgetreport.h"
#include "wirespan/sendbudget.h"
#include "wirespan/tests/fakesock.h"
#include "wirespan/tests/rawpeer.h"
#include "wirespan/tests/recordingsinks.h"
#include "wirespan/tests/sockfixture.h"

using namespace socktest;
using recsink::CEventSink;
using recsink::Journal;

namespace {

// Other limits for the process's budget while a test runs.
class LimitsScope {
 public:
  // A small holding of a sixteenth of the shipped one, as the budget is
  // smaller too.
  LimitsScope(uint64_t budget, uint64_t ceiling)
      : m_budget(CSendBudget::Instance().Budget()),
        m_ceiling(CSendBudget::Instance().Ceiling()),
        m_small(CSendBudget::Instance().SmallHolding()) {
    CSendBudget::Instance().SetLimits(budget, ceiling, CSendBudget::kSmallHolding / 16);
  }
  ~LimitsScope() { CSendBudget::Instance().SetLimits(m_budget, m_ceiling, m_small); }

 private:
  uint64_t m_budget, m_ceiling, m_small;
};

struct Step {
  const char* what;
  int connection;  // 0..4
  bool charge;     // else release
  uint64_t bytes;
  bool allowed;
};

}  // namespace

TEST(SendBudget, RulesAsConnectionsComeAndGo) {
  // Budget 1000, ceiling 1200, a small holding 50.
  CSendBudget budget(1000, 1200, 50);
  const Step steps[] = {
      {"a first message", 0, true, 400, true},
      {"more while half the budget is free", 0, true, 100, true},
      {"past half and past its share (1000 / 2)", 0, true, 100, false},
      {"a second connection", 1, true, 300, true},
      {"past its share (1000 / 3)", 1, true, 100, false},
      {"up to its share", 1, true, 30, true},
      {"a third one up to the budget", 2, true, 170, true},
      {"past the budget: a drained one, half of what is left", 3, true, 100, true},
      {"past the budget: more than a small holding", 3, true, 10, false},
      {"past the budget: a holder", 2, true, 1, false},
      {"past the budget: more than half of what is left", 4, true, 60, false},
      {"past the budget: half of what is left", 4, true, 50, true},
      {"past the budget: a small holding grown past small", 4, true, 1, false},
      {"the first one drains", 0, false, 500, true},
      {"within its share again", 4, true, 100, true},
  };
  uint64_t held[5] = {};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.charge) {
      EXPECT_EQ(s.allowed, budget.TryCharge(held[s.connection], s.bytes));
      if (s.allowed) held[s.connection] += s.bytes;
    } else {
      budget.Release(held[s.connection], s.bytes);
      held[s.connection] -= s.bytes;
    }
    const CSendBudget::Stats st = budget.GetStats();
    uint64_t total = 0;
    for (uint64_t h : held) total += h;
    EXPECT_EQ(total, st.charged);
    EXPECT_EQ(static_cast<uint32_t>(std::count_if(std::begin(held), std::end(held), [](uint64_t h) { return h != 0; })),
              st.holders);
  }
  const CSendBudget::Stats st = budget.GetStats();
  EXPECT_EQ(6u, st.refused);
  EXPECT_EQ(1150u, st.peak);
  // Four hold bytes: a share is a fifth of the budget.
  EXPECT_EQ(200u, budget.FairShare());
  const uint32_t t = 0xFFFFF000u;  // across the wrap
  EXPECT_FALSE(budget.IsStalled(300, t, t + CSendBudget::kDrainStallMs - 1));
  EXPECT_TRUE(budget.IsStalled(300, t, t + CSendBudget::kDrainStallMs));
  EXPECT_FALSE(budget.IsStalled(150, t, t + 10 * CSendBudget::kDrainStallMs));  // within its share
  EXPECT_FALSE(budget.IsStalled(0, t, t + 10 * CSendBudget::kDrainStallMs));
  budget.ResetPeak();
  EXPECT_EQ(budget.GetStats().charged, budget.GetStats().peak);
  // Past the budget, whoever does not drain is stalled, within its share or not.
  CSendBudget over(1000, 1200, 50);
  ASSERT_TRUE(over.TryCharge(0, 1000));
  ASSERT_TRUE(over.TryCharge(0, 100));
  EXPECT_LT(100u, over.FairShare());
  EXPECT_TRUE(over.IsStalled(100, t, t + CSendBudget::kDrainStallMs));
  over.Release(1000, 1000);
  EXPECT_FALSE(over.IsStalled(100, t, t + CSendBudget::kDrainStallMs));
}

namespace {

// Messages a little above 64 KiB on the wire would take twice the block;
// these take one 64 KiB block each.
constexpr uint32_t kBody = 60000;

class UnsentBacklog : public SockTest {
 protected:
  struct Peer {
    Conn conn;
    int fd = -1;
    int listener = -1;
    uint64_t Unsent() const { return conn.Sock()->GetUnsentBytes(); }
  };

  // A connection to a raw peer that reads nothing until told, with small
  // system buffers on both sides, so what is sent waits in the sock.
  void Open(Peer* p) {
    uint16_t port = 0;
    p->listener = rawpeer::Listen(&port);
    rawpeer::SetReceiveBuffer(p->listener, 4096);  // the accepted socket takes it from the start
    p->conn = MakeConn();
    ASSERT_EQ(S_OK, p->conn.sock->Connect(Loopback(port)));
    p->fd = rawpeer::Accept(p->listener, 5000);
    ASSERT_GE(p->fd, 0);
    rawpeer::SetReceiveBuffer(p->fd, 4096);
    uintptr_t handle = 0;
    p->conn.sock->GetHandle(&handle);
    const int small = 4096;
    setsockopt(handle, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), sizeof small);
    ASSERT_TRUE(WaitUntil([&] { return p->conn.Sock()->SocketState() == SOCKET_STATE_CONNECTED; }));
  }
  // Sends until the sock refuses; that result.
  HRESULT Fill(Peer* p) {
    for (int i = 0; i < 1000; ++i) {
      const HRESULT hr = p->conn.sock->Send(MakeMessage(kBody).Get());
      if (hr != S_OK) return hr;
    }
    return S_OK;
  }
  void CloseAll(std::vector<Peer>& peers) {
    for (Peer& p : peers) {
      rawpeer::Close(p.fd);
      rawpeer::Close(p.listener);
    }
    // The peers' ends close the socks; what waited goes back to the budget.
    EXPECT_TRUE(WaitUntil([] { return CSendBudget::Instance().GetStats().charged == 0; }))
        << CSendBudget::Instance().GetStats().charged;
    EXPECT_EQ(0u, CSendBudget::Instance().GetStats().holders);
    for (Peer& p : peers) p.conn.sock->Close();
    peers.clear();
  }
};

}  // namespace

TEST_F(UnsentBacklog, PeersThatNeverReadShareTheBudgetAndANewOneStillGetsIn) {
  constexpr uint64_t kBudget = 2u << 20;
  LimitsScope limits(kBudget, kBudget + (256u << 10));
  ASSERT_EQ(0u, CSendBudget::Instance().GetStats().charged);
  std::vector<Peer> peers(4);
  for (Peer& p : peers) ASSERT_NO_FATAL_FAILURE(Open(&p));
  // Round by round, one message to each, until every one is refused.
  std::vector<HRESULT> last(peers.size(), S_OK);
  for (int round = 0; round < 200; ++round) {
    bool any = false;
    for (size_t i = 0; i < peers.size(); ++i) {
      last[i] = peers[i].conn.sock->Send(MakeMessage(kBody).Get());
      any = any || last[i] == S_OK;
    }
    if (!any) break;
  }
  for (HRESULT hr : last) EXPECT_EQ(WIRE_OVER_BUDGET, hr);
  const CSendBudget::Stats full = CSendBudget::Instance().GetStats();
  EXPECT_LE(full.charged, kBudget);
  EXPECT_EQ(4u, full.holders);
  // Shared alike: none holds more than its share with one kept free.
  for (const Peer& p : peers) {
    EXPECT_GT(p.Unsent(), 0u);
    EXPECT_LE(p.Unsent(), kBudget / 5);
  }
  std::printf("4 peers that never read hold %llu bytes unsent (budget %llu)\n",
              static_cast<unsigned long long>(full.charged), static_cast<unsigned long long>(kBudget));
  // A new connection is served beside them, up to its own share.
  peers.emplace_back();
  ASSERT_NO_FATAL_FAILURE(Open(&peers.back()));
  EXPECT_EQ(WIRE_OVER_BUDGET, Fill(&peers.back()));
  EXPECT_GT(peers.back().Unsent(), 0u);
  EXPECT_LE(peers.back().Unsent(), kBudget / 5);
  EXPECT_LE(CSendBudget::Instance().GetStats().charged, kBudget);
  CloseAll(peers);
}

TEST_F(UnsentBacklog, ABacklogThatDoesNotDrainStallsOneThatDrainsDoesNot) {
  constexpr uint64_t kBudget = 4u << 20;
  LimitsScope limits(kBudget, kBudget + (512u << 10));
  std::vector<Peer> peers(3);
  Peer& slow = peers[0];
  Peer& never = peers[1];
  Peer& late = peers[2];
  for (Peer& p : peers) ASSERT_NO_FATAL_FAILURE(Open(&p));
  // Connected: from here only the test moves the clock.
  platform::testclock::Scope clock;
  platform::testclock::Freeze();
  // The first two fill while there is room (the first up to its window);
  // the third comes later, so the shares shrink below what the first two
  // hold.
  for (Peer& p : peers) EXPECT_NE(S_OK, Fill(&p));
  const uint64_t share = CSendBudget::Instance().FairShare();
  ASSERT_GT(slow.Unsent(), share + 4 * (kBody + 1024));
  ASSERT_GT(never.Unsent(), share);
  ASSERT_LE(late.Unsent(), share);
  auto stalled = [](Peer& p) { return p.conn.Sock()->IsSendStalled(GetTickCount()); };
  // The slow one reads one message every 20 s.
  std::vector<uint8_t> message(MESSAGE_HEADER_SIZE + kBody);
  auto readOne = [&] {
    const uint64_t before = slow.Unsent();
    ASSERT_TRUE(rawpeer::ReceiveExactly(slow.fd, message.data(), message.size(), 5000));
    ASSERT_TRUE(WaitUntil([&] { return slow.Unsent() < before; }));
  };

  platform::testclock::Advance(20000);
  readOne();
  platform::testclock::Advance(CSendBudget::kDrainStallMs - 20000 - 1);
  for (Peer& p : peers) EXPECT_FALSE(stalled(p));
  platform::testclock::Advance(1);
  EXPECT_TRUE(stalled(never));
  EXPECT_FALSE(stalled(slow));
  EXPECT_FALSE(stalled(late));  // within its share, however long
  platform::testclock::Advance(10000);
  readOne();
  platform::testclock::Advance(CSendBudget::kDrainStallMs - 1);
  EXPECT_GT(slow.Unsent(), CSendBudget::Instance().FairShare());
  EXPECT_FALSE(stalled(slow));
  EXPECT_FALSE(stalled(late));
  // Reading nothing more for as long, the slow one stalls too; reading all
  // that waits, it holds nothing and is fine.
  platform::testclock::Advance(1);
  EXPECT_TRUE(stalled(slow));
  std::vector<uint8_t> rest(4096);
  for (int i = 0; i < 10000 && slow.Unsent() != 0; ++i) rawpeer::ReceiveExactly(slow.fd, rest.data(), rest.size(), 200);
  EXPECT_EQ(0u, slow.Unsent());
  EXPECT_FALSE(stalled(slow));
  CloseAll(peers);
}

TEST_F(UnsentBacklog, ARefusedConnectionTakesNothingMoreUntilSomeOfItWentOut) {
  constexpr uint64_t kBudget = 1u << 20;
  LimitsScope limits(kBudget, kBudget + (128u << 10));
  std::vector<Peer> peers(2);
  Peer& other = peers[0];
  Peer& refused = peers[1];
  for (Peer& p : peers) ASSERT_NO_FATAL_FAILURE(Open(&p));
  EXPECT_NE(S_OK, Fill(&other));
  EXPECT_EQ(WIRE_OVER_BUDGET, Fill(&refused));
  // The other one goes: the budget has room again, but not for a
  // connection whose backlog has not moved since it was refused.
  rawpeer::Close(other.fd);
  other.fd = -1;
  ASSERT_TRUE(WaitUntil([&] { return other.Unsent() == 0; }));
  EXPECT_EQ(WIRE_OVER_BUDGET, refused.conn.sock->Send(MakeMessage(10).Get()));
  std::vector<uint8_t> message(MESSAGE_HEADER_SIZE + kBody);
  const uint64_t before = refused.Unsent();
  ASSERT_TRUE(rawpeer::ReceiveExactly(refused.fd, message.data(), message.size(), 5000));
  ASSERT_TRUE(WaitUntil([&] { return refused.Unsent() < before; }));
  EXPECT_EQ(S_OK, refused.conn.sock->Send(MakeMessage(10).Get()));
  CloseAll(peers);
}

namespace {

// A socket stand-in whose backlog is stalled when the test says so.
class CBackloggedSock : public fakesock::CFakeSock, public ISendBacklog {
 public:
  QK_COUNTED_ACROSS_INTERFACES
  using CFakeSock::CFakeSock;
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ISock, ISockControl, ISendBacklog>(this, iid, out);
  }
  uint64_t GetUnsentBytes() override { return 1; }
  bool IsSendStalled(uint32_t) override { return stalled; }
  bool stalled = false;
};

}  // namespace

TEST(SendBudgetComm, TheExpiryTimerClosesAConnectionWhoseBacklogStalled) {
  CQKPtr<CMessageManager> messages = CreatePooled<CMessageManager>();
  CQKPtr<CCommManager> comms = CreatePooled<CCommManager>();
  CQKPtr<CBackloggedSock> sock = CreatePooled<CBackloggedSock>(messages.Get());
  {
    CQKPtr<IComm> icomm;
    ASSERT_EQ(S_OK, comms->GetObject(IComm::Iid(), icomm.PutVoid()));
    CComm* comm = static_cast<CComm*>(icomm.Get());
    comm->SetTransport(static_cast<ISock*>(sock.Get()));
    const uint64_t closesBefore = CSendBudget::Instance().GetStats().stallCloses;
    comm->OnTimer(TIMER_EXPIRY, 0);
    EXPECT_TRUE(sock->controls.empty());
    sock->stalled = true;
    comm->OnTimer(TIMER_IDLE, 0);  // the idle check does not look at it
    EXPECT_TRUE(sock->controls.empty());
    comm->OnTimer(TIMER_EXPIRY, 0);
    EXPECT_EQ((std::vector<uint16_t>{CONTROL_CLOSE}), sock->controls);
    EXPECT_EQ(closesBefore + 1, CSendBudget::Instance().GetStats().stallCloses);
  }
  comms->Clear();
  messages->Clear();
}

namespace {

std::wstring BinFolder() {
  const std::string utf8 = ZEP_BIN_DIR;
  return std::wstring(utf8.begin(), utf8.end());
}

}  // namespace

TEST(SendBudgetModule, TheModuleReportsWhatItsConnectionsHoldUnsent) {
  ASSERT_EQ(S_OK, LoadModuleAndInitialize(L"Wirespan.dll", BinFolder().c_str()));
  CQKPtr<IConnecter> connecter;
  CQKPtr<ISendBudgetReport> report;
  ASSERT_EQ(S_OK, CreateModuleInstance(L"Wirespan.dll", QKCLSID{"CConnecter!QKCLSID"}, IConnecter::Iid(),
                                       connecter.PutVoid()));
  ASSERT_EQ(S_OK, CreateModuleInstance(L"Wirespan.dll", QKCLSID{"CSendBudgetReport!QKCLSID"},
                                       ISendBudgetReport::Iid(), report.PutVoid()));
  ASSERT_EQ(S_OK, connecter->Start(1));
  SendBudgetFigures before{};
  ASSERT_EQ(S_OK, report->GetFigures(&before));
  EXPECT_EQ(CSendBudget::kBudget, before.budget);
  EXPECT_EQ(CSendBudget::kCeiling, before.ceiling);

  uint16_t port = 0;
  const int listener = rawpeer::Listen(&port);
  rawpeer::SetReceiveBuffer(listener, 4096);
  Journal journal;
  CQKPtr<CEventSink> events = CreatePooled<CEventSink>(&journal);
  CQKPtr<IComm> comm;
  ASSERT_EQ(S_OK, connecter->Connect(Loopback(port), events.Get(), comm.Put(), 1, 1));
  const int peer = rawpeer::Accept(listener, 5000);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(WaitUntil([&] { return journal.Count("attached") == 1; }));
  // The peer never reads: what is sent waits, up to the window.
  HRESULT hr = S_OK;
  for (int i = 0; i < 100 && hr == S_OK; ++i) {
    CQKPtr<IMessage> m;
    ASSERT_EQ(S_OK, connecter->CreateMessage(m.Put()));
    CQKPtr<IBufferBuilder> b;
    m->GetBufferBuilder(b.Put());
    ASSERT_NE(nullptr, b->Append(nullptr, kBody));
    m->Finalize();
    hr = comm->Send(m.Get());
  }
  EXPECT_EQ(WIRE_OVER_WINDOW, hr);
  SendBudgetFigures held{};
  ASSERT_TRUE(WaitUntil([&] {
    report->GetFigures(&held);
    return held.holders == 1 && held.charged > SEND_WINDOW;
  })) << held.charged;
  EXPECT_GE(held.peak, held.charged);
  EXPECT_GE(held.blockBytesInUse, held.charged / 2);
  // The module keeps its own budget: this test's copy of the code saw none of it.
  EXPECT_EQ(0u, CSendBudget::Instance().GetStats().charged);
  rawpeer::Close(peer);
  rawpeer::Close(listener);
  ASSERT_TRUE(WaitUntil([&] { return journal.Count("detached 0") == 1; }));
  EXPECT_TRUE(WaitUntil([&] {
    report->GetFigures(&held);
    return held.charged == 0 && held.holders == 0;
  })) << held.charged;
  comm = nullptr;
  report = nullptr;
  connecter->Stop();
  connecter = nullptr;
  EXPECT_EQ(S_OK, TerminateModule(L"Wirespan.dll"));
}
