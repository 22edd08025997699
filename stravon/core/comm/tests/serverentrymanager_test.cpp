// Server entries over a recording communication center: opening, closing,
// listing, and the accepted connections handed to the sink with traits of
// their own.
#include <gtest/gtest.h>

#include <thread>

#include "platform/win32/tick.h"
#include "stravon/core/comm/communicationtraits.h"
#include "stravon/core/comm/serverentrymanager.h"
#include "stravon/core/comm/tests/commfakes.h"

using namespace commtest;

namespace {

// Drives a server entry manager against a fake center that records its listeners and stops, so
// that no socket is opened. The test plays the transport: it takes the event receiver and context
// the manager gave a listener, puts that context on a fake connection and raises OnAttached or
// OnDetached itself. The manager is expected to give the connection its own traits and pass the
// event to the current sink, returning the sink's answer. Setting a null sink stops new
// connections but not closes, while CloseAll ends both.
constexpr uint32_t kEntryT0 = 0x40000000u;
// Address and port both zero ask for any; the fake center then hands out ports counting up from
// 40000.
const IpEndPoint kAny{0, 0};

// Counts its events and answers OnAttached with `result`.
class CCountingSink : public ICommEvent {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommEvent>(this, iid, out);
  }
  HRESULT OnAttached(IComm*) override {
    ++attached;
    return result;
  }
  HRESULT OnDetached(IComm*, int32_t reason) override {
    ++detached;
    lastReason = reason;
    return S_OK;
  }
  // Atomic because the race test raises events from a second thread.
  std::atomic<int> attached{0}, detached{0};
  int32_t lastReason = 0;
  HRESULT result = S_OK;
};

class ServerEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testclock::Freeze();
    platform::testclock::SetTick(kEntryT0);
    center = CreatePooled<CFakeCenter>();
    entries = CreateServerEntryManager(center.Get());
    sink = CreatePooled<CCountingSink>();
  }
  void TearDown() override {
    // Closes the listeners while the clock is still frozen; this is harmless after a test that
    // closed them itself, as a repeated CloseAll returns S_OK.
    if (entries) entries->CloseAll();
    platform::testclock::Thaw();
  }
  // What the listener of `index` hands to the manager for a new connection:
  // the listener's context first, then the event.
  CQKPtr<CFakeComm> Accept(size_t index, HRESULT* result) {
    CQKPtr<CFakeComm> comm = CreatePooled<CFakeComm>();
    comm->direction = 1;
    comm->SetContext(center->listeners[index].context.Get());
    *result = center->listeners[index].events->OnAttached(comm.Get());
    // Handed back so that a test can look at the context after OnAttached, when the manager has
    // replaced the listener's traits.
    return comm;
  }
  CQKPtr<CFakeCenter> center;
  CQKPtr<CServerEntryManager> entries;
  CQKPtr<CCountingSink> sink;
};

}  // namespace

TEST_F(ServerEntries, AnyPortTwiceOpensTwoListeners) {
  IpEndPoint first{}, second{};
  ASSERT_EQ(entries->OpenEntry(16, kAny, &first), S_OK);
  ASSERT_EQ(entries->OpenEntry(16, kAny, &second), S_OK);
  EXPECT_NE(first.port, second.port);
  uint32_t count = 0;
  entries->GetEntryCount(&count);
  EXPECT_EQ(count, 2u);
  int32_t type = 0;
  // Filled with other values first, so the comparison with kAny proves that GetEntry wrote it.
  IpEndPoint asked{1, 1}, bound{};
  ASSERT_EQ(entries->GetEntry(1, &type, &asked, &bound), S_OK);
  EXPECT_EQ(type, 16);
  EXPECT_EQ(asked, kAny);
  EXPECT_EQ(bound, second);
  // Each output is optional, so null pointers are accepted for a valid index.
  EXPECT_EQ(entries->GetEntry(0, nullptr, nullptr, nullptr), S_OK);
  // Two entries make 0 and 1 the valid indexes; the index equal to the count is already out of
  // range, and so is the largest value.
  EXPECT_EQ(entries->GetEntry(2, nullptr, nullptr, nullptr), E_UNEXPECTED);
  EXPECT_EQ(entries->GetEntry(0xFFFFFFFFu, &type, nullptr, nullptr), E_UNEXPECTED);
}

TEST_F(ServerEntries, EntriesAreFoundByTheirBoundAddress) {
  IpEndPoint bound{};
  ASSERT_EQ(entries->OpenEntry(16, kAny, &bound), S_OK);
  IpEndPoint again{7, 7};
  EXPECT_EQ(entries->OpenEntry(16, bound, &again), E_ACCESSDENIED);
  // A refused open leaves the caller's endpoint as it was, and the center is not asked for a
  // second listener.
  EXPECT_EQ(again, (IpEndPoint{7, 7}));
  EXPECT_EQ(center->listeners.size(), 1u);
  // The entry was opened with kAny, but it is found by type and bound address, so neither the
  // requested address nor another type matches. S_FALSE says that nothing was closed.
  EXPECT_EQ(entries->CloseEntry(16, kAny), S_FALSE);
  EXPECT_EQ(entries->CloseEntry(17, bound), S_FALSE);
  EXPECT_EQ(entries->CloseEntry(16, bound), S_OK);
  EXPECT_EQ(center->stops, std::vector<std::string>{"16:40000"});
  EXPECT_EQ(entries->CloseEntry(16, bound), S_FALSE);
  uint32_t count = 9;
  entries->GetEntryCount(&count);
  EXPECT_EQ(count, 0u);
}

TEST_F(ServerEntries, AFailedListenRecordsNothing) {
  IpEndPoint bound{3, 3};
  EXPECT_EQ(entries->OpenEntry(17, kAny, &bound), E_UNEXPECTED);  // no factory for the type
  center->listenResult = static_cast<HRESULT>(0x80072740);      // address in use
  EXPECT_EQ(entries->OpenEntry(16, IpEndPoint{0, 9000}, &bound), static_cast<HRESULT>(0x80072740));
  // Neither failure may touch the output, so it still holds the 3, 3 it began with.
  EXPECT_EQ(bound, (IpEndPoint{3, 3}));
  uint32_t count = 9;
  entries->GetEntryCount(&count);
  EXPECT_EQ(count, 0u);
  // Created directly instead of through CreateServerEntryManager, so it was never given a center.
  auto lonely = CreatePooled<CServerEntryManager>();
  EXPECT_EQ(lonely->OpenEntry(16, kAny, &bound), E_UNEXPECTED);  // no center
}

TEST_F(ServerEntries, TheListenerCarriesFreshTraits) {
  // Moves the clock between creating the manager and opening the entry, so that the tick checked
  // below can only be the opening time, kEntryT0 + 250.
  platform::testclock::Advance(250);
  IpEndPoint bound{};
  ASSERT_EQ(entries->OpenEntry(16, kAny, &bound), S_OK);
  ASSERT_EQ(center->listeners.size(), 1u);
  // The context given to the listener is the traits object itself, which the manager later uses as
  // the pattern for each accepted connection.
  CQKPtr<ICommunicationTraits> traits = center->listeners[0].context.Query<ICommunicationTraits>();
  ASSERT_TRUE(traits);
  int32_t type = 0;
  uint32_t tick = 0, workload = 9, value = 9;
  uint8_t flag = 9;
  int32_t limit = 0;
  PeerTraits peer{1, 1, 1, {1, 1, 1, 1, 1}};
  traits->GetConnectionType(&type);
  traits->GetLastRequestTick(&tick);
  traits->GetRequestWorkload(&workload);
  traits->GetServerFlag(&flag);
  traits->GetLimit(&limit);
  traits->GetValue(&value);
  traits->GetPeerTraits(&peer);
  EXPECT_EQ(type, 16);
  EXPECT_EQ(tick, kEntryT0 + 250);
  EXPECT_EQ(workload, 0u);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(limit, 0x7FFFFFFF);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(peer.IsServer + peer.PeerMark + peer.Unlisted, 0);
  // The listener's event receiver is the manager, though the manager does
  // not answer for that interface.
  CQKPtr<ICommEvent> asEvent;
  // The receiver is reachable only through the pointer handed to the center, not by asking the
  // manager for ICommEvent.
  EXPECT_EQ(entries->QueryInterface(ICommEvent::Iid(), asEvent.PutVoid()), E_NOINTERFACE);
  CQKPtr<IServerEntryManager> asEntries;
  EXPECT_EQ(entries->QueryInterface(IServerEntryManager::Iid(), asEntries.PutVoid()), S_OK);
}

TEST_F(ServerEntries, AcceptedConnectionsGetTraitsOfTheirOwn) {
  IpEndPoint bound{};
  ASSERT_EQ(entries->OpenEntry(16, kAny, &bound), S_OK);
  HRESULT hr = S_OK;
  // Without a sink there is nobody to take the connection, so the attach is refused.
  Accept(0, &hr);
  EXPECT_EQ(hr, E_UNEXPECTED);  // no sink yet
  EXPECT_EQ(entries->SetEventSink(sink.Get()), S_OK);

  // The gap separates opening from accepting: traits stamped at accept time would read kEntryT0 +
  // 1000 instead of kEntryT0.
  platform::testclock::Advance(1000);
  CQKPtr<CFakeComm> a = Accept(0, &hr);
  EXPECT_EQ(hr, S_OK);
  CQKPtr<CFakeComm> b = Accept(0, &hr);
  EXPECT_EQ(sink->attached.load(), 2);
  CQKPtr<ICommunicationTraits> listener = center->listeners[0].context.Query<ICommunicationTraits>();
  CQKPtr<ICommunicationTraits> ta = a->Context().Query<ICommunicationTraits>();
  CQKPtr<ICommunicationTraits> tb = b->Context().Query<ICommunicationTraits>();
  ASSERT_TRUE(ta && tb);
  EXPECT_NE(ta.Get(), listener.Get());
  EXPECT_NE(ta.Get(), tb.Get());
  uint32_t tick = 0;
  ta->GetLastRequestTick(&tick);
  EXPECT_EQ(tick, kEntryT0);  // the time the entry was opened
  // Writes to one connection's traits, then checks that neither the listener's nor the other
  // connection's moved. Shared traits would mix the request counts of different peers.
  ta->SetValue(5);
  ta->AddRequestWorkload(3);
  uint32_t value = 9, workload = 9;
  listener->GetValue(&value);
  listener->GetRequestWorkload(&workload);
  EXPECT_EQ(value + workload, 0u);
  tb->GetValue(&value);
  EXPECT_EQ(value, 0u);

  sink->result = E_ACCESSDENIED;  // the sink's verdict goes back to the transport
  Accept(0, &hr);
  EXPECT_EQ(hr, E_ACCESSDENIED);
  // Closes take the same route as attaches, from the listener's receiver to the sink.
  EXPECT_EQ(center->listeners[0].events->OnDetached(a.Get(), 0), S_OK);
  EXPECT_EQ(sink->detached.load(), 1);
}

TEST_F(ServerEntries, AConnectionWithoutTraitsIsRefused) {
  IpEndPoint bound{};
  ASSERT_EQ(entries->OpenEntry(16, kAny, &bound), S_OK);
  entries->SetEventSink(sink.Get());
  ICommEvent* events = center->listeners[0].events.Get();
  // The refusals come in order: no context at all, a context that has no traits interface, a
  // failing read of the context, and last a failing write. Errors from the connection itself are
  // returned unchanged.
  CQKPtr<CFakeComm> bare = CreatePooled<CFakeComm>();
  EXPECT_EQ(events->OnAttached(bare.Get()), E_UNEXPECTED);
  bare->SetContext(CreatePooled<CFakeComm>().Get());
  EXPECT_EQ(events->OnAttached(bare.Get()), E_UNEXPECTED);
  bare->getContextResult = E_FAIL;
  EXPECT_EQ(events->OnAttached(bare.Get()), E_FAIL);
  HRESULT hr = S_OK;
  CQKPtr<CFakeComm> refusing = CreatePooled<CFakeComm>();
  // Valid listener traits get this connection past the earlier checks, so that only storing its
  // own traits can fail.
  refusing->SetContext(center->listeners[0].context.Get());
  refusing->setContextResult = E_OUTOFMEMORY;
  EXPECT_EQ(events->OnAttached(refusing.Get()), E_OUTOFMEMORY);
  // The sink hears of a connection only once its traits are in place, so none of these reached it.
  EXPECT_EQ(sink->attached.load(), 0);
  (void)hr;
}

TEST_F(ServerEntries, CloseAllStopsEveryListenerAndDetachesTheSink) {
  IpEndPoint one{}, two{};
  entries->OpenEntry(16, kAny, &one);
  entries->OpenEntry(16, IpEndPoint{0x7F000001, 0}, &two);
  entries->SetEventSink(sink.Get());
  // CloseAll empties the center's list, so both references are taken first to let an event arrive
  // after it, as from a listener that is slow to stop.
  CQKPtr<ICommEvent> events = center->listeners[0].events;  // a listener still closing
  CQKPtr<IQKUnknown> context = center->listeners[0].context;
  EXPECT_EQ(entries->CloseAll(), S_OK);
  EXPECT_EQ(center->stops, (std::vector<std::string>{"16:40000", "16:40001"}));
  EXPECT_TRUE(center->listeners.empty());
  uint32_t count = 9;
  entries->GetEntryCount(&count);
  EXPECT_EQ(count, 0u);
  CQKPtr<CFakeComm> late = CreatePooled<CFakeComm>();
  late->SetContext(context.Get());
  // The context is still valid, so the refusal comes from the missing sink and not from missing
  // traits.
  EXPECT_EQ(events->OnAttached(late.Get()), E_UNEXPECTED);
  EXPECT_EQ(events->OnDetached(late.Get(), 0), E_UNEXPECTED);
  EXPECT_EQ(sink->attached.load(), 0);
  // With no entries left, closing again still succeeds.
  EXPECT_EQ(entries->CloseAll(), S_OK);
}

TEST_F(ServerEntries, ClosesAfterTheSinkIsDetachedStillReachTheLastSink) {
  IpEndPoint bound{};
  ASSERT_EQ(entries->OpenEntry(16, kAny, &bound), S_OK);
  ICommEvent* events = center->listeners[0].events.Get();
  CQKPtr<CFakeComm> stray = CreatePooled<CFakeComm>();
  // A close has nowhere to go until some sink has been set, unlike the closes further down that
  // follow a detach.
  EXPECT_EQ(events->OnDetached(stray.Get(), 0), E_UNEXPECTED);  // never had a sink
  entries->SetEventSink(sink.Get());
  HRESULT hr = E_FAIL;
  CQKPtr<CFakeComm> a = Accept(0, &hr);
  ASSERT_EQ(hr, S_OK);
  // Detached (the play channel stopped): no new connection is taken, but
  // the one handed over is still heard of when it closes.
  entries->SetEventSink(nullptr);
  Accept(0, &hr);
  EXPECT_EQ(hr, E_UNEXPECTED);
  EXPECT_EQ(sink->attached.load(), 1);
  // The reason must pass through unchanged; 7 differs from the sink's initial 0.
  EXPECT_EQ(events->OnDetached(a.Get(), 7), S_OK);
  EXPECT_EQ(sink->detached.load(), 1);
  EXPECT_EQ(sink->lastReason, 7);
  // A new sink takes the closes over.
  CQKPtr<CCountingSink> next = CreatePooled<CCountingSink>();
  entries->SetEventSink(next.Get());
  entries->SetEventSink(nullptr);
  // `a` was accepted under the first sink, yet its close goes to the most recent one: closes
  // follow the manager's last sink, not the one that took the connection.
  EXPECT_EQ(events->OnDetached(a.Get(), 0), S_OK);
  EXPECT_EQ(next->detached.load(), 1);
  EXPECT_EQ(sink->detached.load(), 1);
  // CloseAll lets every sink go.
  CQKPtr<ICommEvent> held = center->listeners[0].events;
  entries->CloseAll();
  // CloseAll also drops the sink remembered for closes, so even the receiver still held here can
  // no longer reach `next`.
  EXPECT_EQ(held->OnDetached(a.Get(), 0), E_UNEXPECTED);
  EXPECT_EQ(next->detached.load(), 1);
}

// One thread raises events while another keeps swapping sinks. The manager must hold its own
// reference to a sink during a call, or a swap could destroy the sink while the event is being
// delivered.
TEST_F(ServerEntries, SinkSwapsRaceEventsSafely) {
  IpEndPoint bound{};
  ASSERT_EQ(entries->OpenEntry(16, kAny, &bound), S_OK);
  // The receiver and the traits are fetched before the thread starts, so the worker never reads
  // the center's list.
  CQKPtr<ICommEvent> events = center->listeners[0].events;
  CQKPtr<CFakeComm> comm = CreatePooled<CFakeComm>();
  CQKPtr<IQKUnknown> listenerTraits = center->listeners[0].context;
  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  std::thread worker([&] {
    for (int i = 0; i < 20000 && !stop; ++i) {
      // Each attach replaces the connection's context, so the listener's traits are put back to
      // make every round start alike.
      comm->SetContext(listenerTraits.Get());
      if (events->OnAttached(comm.Get()) == S_OK) ++delivered;
      events->OnDetached(comm.Get(), 0);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    // Each sink lives only as long as the manager holds it.
    CQKPtr<CCountingSink> fresh = CreatePooled<CCountingSink>();
    entries->SetEventSink(fresh.Get());
    // With the local reference gone, setting the next sink can release the last one to this
    // object, even while the worker is calling into it.
    fresh = nullptr;
    entries->SetEventSink(nullptr);
  }
  // The worker uses locals by reference, so it must be joined before they go out of scope; the
  // flag spares it the rest of its 20000 rounds.
  stop = true;
  worker.join();
  // How many attaches find a sink depends on thread timing, so no particular number is expected.
  EXPECT_GE(delivered.load(), 0);
}
