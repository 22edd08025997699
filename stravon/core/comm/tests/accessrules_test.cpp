// Access rules: the debug switches and the FilterIp list, and which records
// of a peer list become pending peers.
#include <gtest/gtest.h>

#include "stravon/core/comm/accessrules.h"
#include "stravon/core/comm/communicationtraits.h"
#include "stravon/core/comm/tests/commfakes.h"
#include "stravon/core/peerentryaddress.h"
#include "stravon/core/testing/kernparameters_testing.h"

using namespace commtest;

namespace {

// Host-order numbers with the first byte highest, so kA is 10.0.0.1. None is loopback, and none is
// local until a test lists it in the owner's localAddresses.
constexpr uint32_t kA = 0x0A000001u, kB = 0x0A000002u, kC = 0x0A000003u;

// The 16 is the connection type, which comes back as PendingCall::type; the 1 after the end point
// marks a peer.
PeerListRecord Peer(uint32_t address, uint16_t port = 7000, uint8_t mark = 0) {
  return PeerListRecord{ModeEndPoint{16, address, port}, 1, mark};
}
// The 0 after the end point marks a server. That is the reverse of PeerTraits::IsServer, which is
// expected to be 1 for such a record.
PeerListRecord Server(uint32_t address, uint16_t port = 8000, uint8_t mark = 0) {
  return PeerListRecord{ModeEndPoint{16, address, port}, 0, mark};
}

class AccessRules : public ::testing::Test {
 protected:
  // Kernel parameters outlive a fixture, so they are reset before each test. The peer connection
  // starts with traits of type 16, so a list from a peer passes the context check unless the test
  // takes them away.
  void SetUp() override {
    ResetKernParametersForTest();
    owner = CreatePooled<CFakeOwner>();
    manager = CreatePooled<CFakeCommManager>();
    owner->communicationManager = CQKPtr<ICommunicationManager>(manager.Get());
    owner->entryManager = CreatePooled<CFakeEntryManager>();
    peerComm = CreatePooled<CFakeComm>();
    peerComm->SetContext(CreateCommunicationTraits(16, nullptr).Get());
  }
  // The answer only borrows the records, which live until the call returns. A server's list comes
  // with no connection, a peer's list with peerComm.
  HRESULT Offer(std::vector<PeerListRecord> records, bool fromServer, uint32_t result = 0) {
    PeerListAnswer answer{result, records.data(), records.size()};
    return AddPeersFromResponse(&answer, owner.Get(), fromServer ? nullptr : peerComm.Get(), fromServer);
  }
  // Addresses in the order they were offered. A record refused before the manager leaves nothing
  // here, while one the manager itself refuses still shows, because the fake records the call
  // before it returns addResult.
  std::vector<uint32_t> Added() {
    std::vector<uint32_t> addresses;
    for (const auto& c : manager->calls) addresses.push_back(c.address.address);
    return addresses;
  }
  CQKPtr<CFakeOwner> owner;
  CQKPtr<CFakeCommManager> manager;
  CQKPtr<CFakeComm> peerComm;
};

}  // namespace

TEST_F(AccessRules, SwitchesAndFilterList) {
  struct {
    bool create, accept, deny;
    int32_t count;  // FilterIp places in use; kA and kB are listed
    int32_t direction;
    uint32_t remote;
    bool allowed;
  } cases[] = {
      {true, true, true, 0, 0, kA, true},     // empty deny list allows all
      {true, true, true, 0, 1, kA, true},
      {true, true, false, 0, 0, kA, false},   // empty allow list allows nothing
      {true, true, false, 0, 1, kA, false},
      {false, true, true, 0, 0, kA, false},   // no connecting
      {false, true, true, 0, 1, kA, true},
      {true, false, true, 0, 1, kA, false},   // no accepting
      {true, false, true, 0, 0, kA, true},
      {true, true, true, 2, 0, kB, false},    // denied by the list
      {true, true, true, 2, 1, kC, true},
      {true, true, false, 2, 1, kB, true},    // allowed by the list
      {true, true, false, 2, 0, kC, false},
      {true, true, false, 1, 0, kB, false},   // kB is beyond the count
      {true, true, false, 50, 0, kB, true},   // a count above 8 counts as 8
      {true, true, true, -3, 0, kA, true},    // a negative count as 0
      {true, true, true, 0, 2, kA, false},    // no such direction
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.create << c.accept << c.deny << " count " << c.count << " dir "
                                    << c.direction << " remote " << c.remote);
    // Each case starts from reset parameters, so that nothing set by the case before can decide
    // this one.
    ResetKernParametersForTest();
    SetKernParameterForTest("debug_params.CreateCommunication", c.create);
    SetKernParameterForTest("debug_params.AcceptCommunication", c.accept);
    SetKernParameterForTest("debug_params.DenyOrOnlyFilterIp", c.deny);
    SetKernParameterForTest("debug_params.FilterIpCount", c.count);
    SetKernParameterForTest("FilterIp[0]", 0x01020304);
    SetKernParameterForTest("FilterIp[1]", kB);
    SetKernParameterForTest("FilterIp[7]", 0x01010101);
    EXPECT_EQ(IsCommunicationAllowed(c.direction, c.remote), c.allowed);
  }
}

TEST_F(AccessRules, AConnectionIsJudgedByItsTargetOrItsPeer) {
  SetKernParameterForTest("debug_params.FilterIpCount", 1);
  SetKernParameterForTest("FilterIp[0]", kB);  // deny kB
  CQKPtr<CFakeComm> comm = CreatePooled<CFakeComm>();
  // Target and peer differ so that the verdict shows which one was judged: direction 0 looks at
  // the target kB, which is barred, and direction 1 at the peer kA, which is not.
  comm->target = IpEndPoint{kB, 1};
  comm->peer = IpEndPoint{kA, 1};
  comm->direction = 0;
  EXPECT_FALSE(IsCommunicationAllowed(comm.Get()));
  comm->direction = 1;
  EXPECT_TRUE(IsCommunicationAllowed(comm.Get()));
  comm->direction = 3;
  EXPECT_FALSE(IsCommunicationAllowed(comm.Get()));
  comm->direction = 1;
  // The direction is back at 1, which was allowed above, so only the failing GetDirection can
  // cause the refusal: an unknown direction counts as forbidden.
  comm->directionResult = E_FAIL;
  EXPECT_FALSE(IsCommunicationAllowed(comm.Get()));
  EXPECT_FALSE(IsCommunicationAllowed(nullptr));
}

TEST_F(AccessRules, AnswerChecksComeFirst) {
  EXPECT_EQ(AddPeersFromResponse(nullptr, owner.Get(), nullptr, true), E_UNEXPECTED);
  // Any result other than 0 refuses the whole answer, whoever sent it, before a record is offered.
  EXPECT_EQ(Offer({Peer(kA)}, true, 0xFFFFFFFFu), E_FAIL);
  EXPECT_EQ(Offer({Peer(kA)}, false, 3), E_FAIL);

  // A list from a peer must come over a connection with traits.
  peerComm->SetContext(nullptr);
  EXPECT_EQ(Offer({Peer(kA)}, false), E_UNEXPECTED);
  // A failing GetContext has its own code passed on, unlike a missing context, which gives
  // E_UNEXPECTED.
  peerComm->getContextResult = E_ACCESSDENIED;
  EXPECT_EQ(Offer({Peer(kA)}, false), E_ACCESSDENIED);
  EXPECT_EQ(Offer({Peer(kA)}, true), S_OK);  // a server's list needs none

  // The fake owner answers S_OK with a null pointer here, so the rules must check the pointer as
  // well as the result.
  owner->entryManager = nullptr;
  EXPECT_EQ(Offer({Peer(kB)}, true), E_UNEXPECTED);
  // Put back first, so that the communication manager is the only thing missing in the next call.
  owner->entryManager = CreatePooled<CFakeEntryManager>();
  owner->communicationManager = nullptr;
  EXPECT_EQ(Offer({Peer(kC)}, true), E_UNEXPECTED);
  // A single kA, from the one accepted offer; a refused call that had still reached the manager
  // would add another entry.
  EXPECT_EQ(Added(), std::vector<uint32_t>{kA});
}

TEST_F(AccessRules, APeersListNamesNoServersAndNoMarkedPeers) {
  // The answer as a whole succeeds though two of its three records are refused.
  EXPECT_EQ(Offer({Server(kA), Peer(kB, 7000, 4), Peer(kC)}, false), S_OK);
  EXPECT_EQ(Added(), std::vector<uint32_t>{kC});
  // The refusals themselves, as the single-record rule gives them.
  EXPECT_EQ(AddPeerToCommunicationManager(Server(kA), owner.Get(), manager.Get(), nullptr, false, false, false),
            E_ACCESSDENIED);
  EXPECT_EQ(AddPeerToCommunicationManager(Peer(kB, 1, 4), owner.Get(), manager.Get(), nullptr, false, false, false),
            E_ACCESSDENIED);
  // Only the last argument differs from the call before, and it lets the same marked peer through.
  EXPECT_EQ(AddPeerToCommunicationManager(Peer(kB, 1, 4), owner.Get(), manager.Get(), nullptr, false, false, true),
            S_OK);
}

TEST_F(AccessRules, AServersListAddsServersInFrontWithTheirTraits) {
  SetKernParameterForTest("DelayCommunicateToPeer_OnNew", 250);
  ASSERT_EQ(Offer({Peer(kB, 7001, 6), Server(kA, 8001)}, true), S_OK);
  // A fatal check, because the references below index into the calls.
  ASSERT_EQ(manager->calls.size(), 2u);
  const PendingCall& peer = manager->calls[0];
  // The calls keep the order of the records; it is pushBack false that asks for the server to go
  // in front of the queue.
  const PendingCall& server = manager->calls[1];
  EXPECT_TRUE(peer.pushBack);
  EXPECT_FALSE(server.pushBack);
  EXPECT_EQ(server.address, (IpEndPoint{kA, 8001}));
  EXPECT_EQ(peer.type, 16);
  EXPECT_EQ(peer.delay, 250u);
  PeerTraits pt{}, st{};
  // Starting at 9 makes a getter that writes nothing fail the checks for 0 and 1.
  uint8_t peerFlag = 9, serverFlag = 9;
  peer.traits->GetPeerTraits(&pt);
  server.traits->GetPeerTraits(&st);
  peer.traits->GetServerFlag(&peerFlag);
  server.traits->GetServerFlag(&serverFlag);
  EXPECT_EQ(pt.IsServer, 0);
  EXPECT_EQ(pt.PeerMark, 6);
  EXPECT_EQ(st.IsServer, 1);
  EXPECT_EQ(peerFlag, 0);
  EXPECT_EQ(serverFlag, 1);
}

TEST_F(AccessRules, RefusedRecordsAreSkippedAndTheRestStillOffered) {
  owner->localAddresses = {kB};
  struct {
    PeerListRecord record;
    bool added;
  } cases[] = {
      {Peer(kB), false},                 // this node's own address
      {Peer(0x7F000001u), false},        // loopback
      {Peer(0x7F123456u), false},
      {Server(0x7F000001u), true},       // a media server on this machine is fine
      {Peer(0), false},                  // would reach this machine
      {Peer(0xFFFFFFFFu), false},
      {Peer(kC, 0), false},              // no port
      {Peer(kC), true},
  };
  std::vector<PeerListRecord> records;
  std::vector<uint32_t> expected;
  for (const auto& c : cases) {
    records.push_back(c.record);
    if (c.added) expected.push_back(c.record.endPoint.address);
  }
  manager->addResult = E_ACCESSDENIED;  // the manager's refusals change nothing either
  // Every offer is refused by the manager, yet the answer succeeds and the later records are still
  // offered.
  EXPECT_EQ(Offer(records, true), S_OK);
  EXPECT_EQ(Added(), expected);
}

TEST_F(AccessRules, ANodePinnedToALoopbackAddressTakesTheOtherLoopbackNodes) {
  const uint32_t before = SetPeerEntryAddress(0x7F000805u);
  EXPECT_EQ(Offer({Peer(0x7F000805u), Peer(0x7F000806u), Peer(0x7F000001u)}, true), S_OK);
  // Restored before the check, so later tests find the former address whatever the outcome.
  SetPeerEntryAddress(before);
  EXPECT_EQ(Added(), (std::vector<uint32_t>{0x7F000806u, 0x7F000001u}));
}

TEST_F(AccessRules, MediaServersBehindNatOnlyWhenAllowed) {
  owner->behindNat = true;
  EXPECT_EQ(Offer({Server(kA)}, true), S_OK);
  SetKernParameterForTest("debug_params.MediaServerDenyAfterNAT", 1);
  EXPECT_EQ(Offer({Server(kB), Peer(kC)}, true), S_OK);
  owner->behindNat = false;
  EXPECT_EQ(Offer({Server(0x0A000009u)}, true), S_OK);
  EXPECT_EQ(Added(), (std::vector<uint32_t>{kA, kC, 0x0A000009u}));
}

TEST_F(AccessRules, OneAnswerOffersABoundedNumberOfRecords) {
  std::vector<PeerListRecord> records;
  for (uint32_t i = 0; i < 1000; ++i) records.push_back(Peer(0x0B000000u + i));
  EXPECT_EQ(Offer(records, true), S_OK);
  EXPECT_EQ(manager->calls.size(), kMaxPeerRecordsPerAnswer);
  // A null record pointer with a count of 50 must be taken as an empty list, not read.
  PeerListAnswer none{0, nullptr, 50};
  EXPECT_EQ(AddPeersFromResponse(&none, owner.Get(), nullptr, true), S_OK);
  EXPECT_EQ(manager->calls.size(), kMaxPeerRecordsPerAnswer);
}
