// The station and channel cores' server sessions against the fake servers
// over loopback: made once and bound, readiness and the stored handshake,
// IsBehindNat, the session ended by Close and by the last user.
#include <gtest/gtest.h>

#include "stravon/core/entity/entitysessions.h"
#include "stravon/core/entity/sessionsources.h"
#include "stravon/core/heartbeat/localaddresses.h"
#include "stravon/info/stationinformation.h"
#include "testing/servers/tests/kernelfixture.h"

using namespace fakeservers;

namespace {

// Adds a channel core over the global core and channel information that the base fixture provides.
// Each test starts with no session on it.
class EntitySessions : public KernelServers {
 protected:
  void SetUp() override {
    KernelServers::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the setup would continue on missing objects.
    if (HasFatalFailure()) return;
    core = CreatePooled<CChannelCore>();
    ASSERT_EQ(S_OK, core->Init(global.Get(), info.Get()));
  }
  void TearDown() override {
    // Closed before the base teardown, while the global core it was initialised with is still
    // there.
    if (core) core->Close();
    core = nullptr;
    KernelServers::TearDown();
  }

  // A use taken on the core's session; ticks until its first answer.
  HRESULT HandshakeOf(CChannelCore* c) {
    CQKPtr<CChannelSession> s;
    EXPECT_EQ(S_OK, c->GetSession(s.Put()));
    if (!s) return E_UNEXPECTED;
    // Without a use held, IsSessionReady returns E_UNEXPECTED and the wait below would end at
    // once.
    s->AddHandshakeUse();
    bool ready = false;
    HRESULT hr = S_FALSE;
    // S_FALSE means no answer yet. Any other code ends the wait, including a failure, so the
    // returned value may be the error of a refused handshake. If the ticks run out, S_FALSE is
    // returned and the expectation fails.
    EXPECT_TRUE(TickUntil([&] {
      hr = c->IsSessionReady(&ready);
      return hr != S_FALSE;
    }));
    return hr;
  }

  CQKPtr<CChannelCore> core;
};

TEST_F(EntitySessions, QueriesWithoutSessionAreUnexpected) {
  bool ready = true;
  EXPECT_EQ(E_UNEXPECTED, core->IsSessionReady(&ready));
  CChannelHandshakeResponse answer;
  EXPECT_EQ(E_UNEXPECTED, core->CopyChannelHandshake(&answer));
  EXPECT_TRUE(IsBehindNat(core.Get()));
  // The cast picks the overload for cores, since there is also one that takes a session.
  EXPECT_TRUE(IsBehindNat(static_cast<CChannelCore*>(nullptr)));
  // None of the queries above created a session as a side effect.
  EXPECT_FALSE(core->GetSessionObject());
}

TEST_F(EntitySessions, SessionMadeOnceAndBoundToTheCore) {
  CQKPtr<CChannelSession> first;
  CQKPtr<CChannelSession> second;
  ASSERT_EQ(S_OK, core->GetSession(first.Put()));
  ASSERT_EQ(S_OK, core->GetSession(second.Put()));
  ASSERT_TRUE(first);
  EXPECT_EQ(first.Get(), second.Get());
  EXPECT_TRUE(first->IsBound());
  bool ready = true;
  EXPECT_EQ(E_UNEXPECTED, core->IsSessionReady(&ready));  // no use held yet
  EXPECT_EQ(S_OK, HandshakeOf(core.Get()));
  CChannelHandshakeResponse answer;
  EXPECT_EQ(S_OK, core->CopyChannelHandshake(&answer));
  EXPECT_STREQ(L"fake-session", answer.SessionText.GetText());
  // The core has its own copy of the session text, which CPlayChannelOwner::GetChannelSession
  // reads without touching the session.
  EXPECT_EQ(L"fake-session", core->GetSessionText());
}

TEST_F(EntitySessions, StationCoreHasItsOwnSession) {
  CQKPtr<IStationInformation> stationInfo;
  ASSERT_EQ(S_OK, CreateStationInformation(stationInfo.Put()));
  const ModeEndPoint at{EPM_TCP, 0x7F000001u, server->Port()};
  stationInfo->SetEndPoint(&at);
  CQKPtr<CStationCore> station = CreatePooled<CStationCore>();
  ASSERT_EQ(S_OK, station->Init(global.Get(), stationInfo.Get()));
  CQKPtr<CStationSession> s;
  ASSERT_EQ(S_OK, station->GetSession(s.Put()));
  s->AddHandshakeUse();
  bool ready = false;
  HRESULT hr = S_FALSE;
  EXPECT_TRUE(TickUntil([&] { return (hr = station->IsSessionReady(&ready)) != S_FALSE; }));
  EXPECT_EQ(S_OK, hr);
  EXPECT_TRUE(ready);
  CStationHandshakeResponse answer;
  EXPECT_EQ(S_OK, station->CopyStationHandshake(&answer));
  // However many ticks the wait took, the server saw a single handshake request.
  EXPECT_EQ(1u, server->SeenCount(kStationHandshakeCode));
  station->Close();
  // `s` is a separate reference, so the session can still be examined after the core has let it
  // go.
  EXPECT_FALSE(s->IsBound());
  EXPECT_EQ(E_UNEXPECTED, station->CopyStationHandshake(&answer));
}

TEST_F(EntitySessions, BehindNatByTheObservedAddress) {
  // A machine address, when the table has one.
  uint32_t own[4] = {};
  const uint32_t owned = GetLocalAddresses(own, 4);
  struct Case {
    uint32_t observed;
    bool refused;
    bool behind;
  };
  // The third row repeats the loopback address of the first with a refusal: a failed handshake
  // counts as behind NAT even when the address is local.
  std::vector<Case> cases = {
      {0x7F000001u, false, false},  // 127.0.0.1
      {0x0A63FE02u, false, true},   // 10.99.254.2, nobody here
      {0x7F000001u, true, true},    // a refused handshake
      {0xFFFFFFFFu, false, true},
  };
  if (owned > 0) cases.push_back({own[0], false, false});
  for (const Case& c : cases) {
    // A core makes its session once and the answer is stored there, so each case needs a new core
    // to see the server's new settings.
    CQKPtr<CChannelCore> fresh = CreatePooled<CChannelCore>();
    ASSERT_EQ(S_OK, fresh->Init(global.Get(), info.Get()));
    server->SetObservedAddress(c.observed);
    server->SetScript(kChannelHandshakeCode, Script{c.refused ? Reply::kNonZeroResult : Reply::kAnswer, 5});
    EXPECT_TRUE(IsBehindNat(fresh.Get()));  // before any answer
    // The result is left unchecked because the refused row is meant to fail.
    HandshakeOf(fresh.Get());
    EXPECT_EQ(c.behind, IsBehindNat(fresh.Get())) << std::hex << c.observed << " refused " << c.refused;
    fresh->Close();
  }
}

TEST_F(EntitySessions, CloseEndsTheSession) {
  CQKPtr<CChannelSession> s;
  ASSERT_EQ(S_OK, core->GetSession(s.Put()));
  ASSERT_TRUE(s->IsBound());
  EXPECT_EQ(S_OK, core->Close());
  EXPECT_FALSE(s->IsBound());
  EXPECT_FALSE(core->GetSessionObject());
  EXPECT_EQ(S_OK, core->Close());  // twice
  // A closed core has no global core: no new session can be bound.
  CQKPtr<CChannelSession> again;
  EXPECT_TRUE(FAILED(core->GetSession(again.Put())));
  // GetOrMakeSession clears the output first and returns on the failed Attach before storing
  // anything, so the pointer stays empty.
  EXPECT_FALSE(again);
}

TEST_F(EntitySessions, LastUserClosesTheCore) {
  CQKPtr<CChannelSessionSource> a;
  CQKPtr<CChannelSessionSource> b;
  ASSERT_EQ(S_OK, CreateChannelSessionSource(core.Get(), &a));
  ASSERT_EQ(S_OK, CreateChannelSessionSource(core.Get(), &b));
  // One user for each source. The fixture's own pointer is a reference, not a user, and is not
  // counted.
  EXPECT_EQ(2, core->UserCount());
  CQKPtr<CChannelSession> s;
  ASSERT_EQ(S_OK, a->GetChannelSession(s.Put()));
  CQKPtr<CChannelSession> same;
  ASSERT_EQ(S_OK, b->GetChannelSession(same.Put()));
  EXPECT_EQ(s.Get(), same.Get());
  a = nullptr;
  EXPECT_TRUE(s->IsBound());  // one user left
  b = nullptr;
  EXPECT_EQ(0, core->UserCount());
  // The fixture still references the core here, so it was the user count reaching zero that closed
  // it.
  EXPECT_FALSE(s->IsBound());
  CQKPtr<IInformationBase> gone;
  // Closing also drops the channel information the core was initialised with.
  core->GetInformation(gone.Put());
  EXPECT_FALSE(gone);
  // The count stays at 0 and does not fall to -1.
  core->ReleaseUser();  // without a user: nothing
  EXPECT_EQ(0, core->UserCount());
  CQKPtr<CChannelSessionSource> none;
  EXPECT_EQ(E_INVALIDARG, CreateChannelSessionSource(nullptr, &none));
}

}  // namespace
