// A peer asks this node over loopback through the real factory and transport
// modules: the node's listening entry hangs the peer request sink on every
// connection it accepts, and the peer's requests for peers, status, headers
// and packages of the fixture window are answered, while foreign, malformed
// and early requests are not.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

#include "fabrion/tests/moduletest.h"
#include "shared/buffer.h"
#include "stravon/core/comm/communicationtraits.h"
#include "stravon/core/comm/peerrequestsink.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "stravon/session/answer/answerlimits.h"
#include "stravon/session/answer/peeranswer.h"
#include "stravon/session/answer/tests/answerfakes.h"
#include "stravon/session/answer/tests/answeringpeer.h"
#include "stravon/session/phase/getpeersmessages.h"
#include "stravon/session/samples/samplefetchmessages.h"
#include "stravon/session/samples/samplestatus.h"
#include "testing/fakes/keepingsink.h"

using namespace answertest;

namespace {

// Runs both ends of a loopback connection in one process. The accepted end answers from the
// owner's managers through the installed peer answering, and the asking end files each reply or
// refusal under its request's sequence. Tests send with Send or Exchange and poll with WaitFor,
// because outcomes arrive through callbacks. A request that gets no answer gives no such callback,
// so its silence is shown by a later request on the same connection being answered first. The last
// test asks the product's own answering peer instead of the fixture's acceptor.
constexpr uint32_t kLoopback = 0x7F000001u;

// This node's listening side: every accepted connection gets a peer
// request sink bound to the owner.
class CAcceptor : public testfakes::CKeepingSink {
 public:
  // Must be set before Listen is called, since Prepare hands it to the sink of each connection.
  CQKPtr<ICommunicationOwner> owner;

 protected:
  void Prepare(IComm* comm) override {
    CQKPtr<CPeerRequestSink> sink = CreatePooled<CPeerRequestSink>();
    // All sinks share the one owner, so a test that changes the owner's managers changes what an
    // already open connection answers.
    sink->Init(owner.Get());
    comm->AddRequestSink(sink.Get());
  }
};

// The asking peer's side of its requests.
struct Outcome {
  bool answered = false;
  // Stays -1 until a refusal arrives. Ended counts reasons from 0 up, so a refusal with reason 0
  // still ends the request.
  int32_t rejected = -1;
  Bytes body;
};

// Collects outcomes by sequence, so one asker can serve many requests in flight. The lock is
// needed because the test polls the map while callbacks fill it.
class CAsker : public IResponseSink2 {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IResponseSink2>(this, iid, out);
  }
  HRESULT OnResponse(IComm*, IMessage* reply, bool*) override {
    uint32_t sequence = 0;
    reply->GetSequence(&sequence);
    std::lock_guard<std::mutex> hold(lock);
    // The first callback for a sequence creates its entry. A request without a reply or refusal
    // has none, so Ended gives false and Of gives a default Outcome.
    outcomes[sequence].answered = true;
    outcomes[sequence].body = BodyOf(reply);
    return S_OK;
  }
  HRESULT OnRejected(IComm*, uint32_t sequence, int32_t reason) override {
    std::lock_guard<std::mutex> hold(lock);
    outcomes[sequence].rejected = reason;
    return S_OK;
  }
  // Timeouts and aborts are deliberately not recorded: such a request does not count as ended, and
  // an Exchange waiting for it fails when WaitFor gives up.
  HRESULT OnTimeout(IComm*, uint32_t) override { return S_OK; }
  HRESULT OnAborted(IComm*, uint32_t, int32_t) override { return S_OK; }

  bool Ended(uint32_t sequence) {
    std::lock_guard<std::mutex> hold(lock);
    auto it = outcomes.find(sequence);
    return it != outcomes.end() && (it->second.answered || it->second.rejected >= 0);
  }
  // Returns a copy taken under the lock, so the caller can read it while further callbacks arrive.
  Outcome Of(uint32_t sequence) {
    std::lock_guard<std::mutex> hold(lock);
    auto it = outcomes.find(sequence);
    return it == outcomes.end() ? Outcome{} : it->second;
  }

 private:
  std::mutex lock;
  std::map<uint32_t, Outcome> outcomes;
};

class PeerAnswerLoopback : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fabriontest::InitializeFabrion(), S_OK);
    ASSERT_EQ(fabriontest::NewFabrion(fabrion), S_OK);
    ASSERT_EQ(KeepFabrion(fabrion.Get()), S_OK);
    connecter = fabriontest::ConnecterOf(fabrion.Get());
    tessory = fabriontest::TessoryOf(fabrion.Get());
    ASSERT_EQ(MakeFixtureWindow(tessory.Get(), samples.Put()), S_OK);
    owner = CreatePooled<CAnswerOwner>();
    owner->SetSampleManager(samples.Get());
    manager = CreatePooled<CListManager>();
    owner->SetCommunicationManager(manager.Get());
    // Answering is installed, and the owner has both managers, before the node listens, so the
    // first request on a connection already finds everything it needs.
    InstallPeerAnswering();

    acceptor = CreatePooled<CAcceptor>();
    acceptor->owner = CQKPtr<ICommunicationOwner>(owner.Get());
    // Port 0 lets the system choose a free port. Listen writes the chosen one into entry, which
    // Connect and StopListen then use.
    ASSERT_EQ(connecter->Listen(IpEndPoint{kLoopback, 0}, acceptor.Get(), &entry, 1, 1), S_OK);
    ASSERT_EQ(connecter->Connect(IpEndPoint{kLoopback, entry.port}, nullptr, peer.Put(), 1, 1), S_OK);
    // The two ends become ready separately, so the wait asks for both: the asking side connected
    // and the accepted side kept by the acceptor, where TearDown finds it to close it.
    ASSERT_TRUE(WaitFor([&] { return peer->IsConnected() && !acceptor->Accepted().empty(); }));
    asker = CreatePooled<CAsker>();
  }
  void TearDown() override {
    // Answering goes first, then both ends and the listener are closed. The references to
    // connections and modules are dropped before the fabrion itself is stopped and terminated.
    RemovePeerAnswering();
    if (peer) peer->Close();
    for (auto& comm : acceptor->Accepted()) comm->Close();
    connecter->StopListen(entry);
    peer = nullptr;
    acceptor = nullptr;
    connecter = nullptr;
    tessory = nullptr;
    StopFabrion();
    fabrion = nullptr;
    EXPECT_EQ(fabriontest::TerminateFabrion(), S_OK);
  }

  // Sends a request and hands back its sequence.
  uint32_t Send(uint16_t code, const Bytes& body) {
    CQKPtr<IMessage> msg;
    EXPECT_EQ(connecter->CreateMessage(msg.Put()), S_OK);
    msg->SetCode(code);
    CQKPtr<IBufferBuilder> b;
    msg->GetBufferBuilder(b.Put());
    // An empty vector may give a null data pointer, so Append is called only when there are bytes.
    // A request with an empty body can still be sent.
    if (!body.empty()) b->Append(body.data(), static_cast<uint32_t>(body.size()));
    EXPECT_EQ(msg->Finalize(), S_OK);
    uint32_t sequence = 0;
    // The sequence is read before sending, and is the key under which the asker files the outcome.
    msg->GetSequence(&sequence);
    EXPECT_EQ(peer->SendRequest(msg.Get(), asker.Get(), 0), S_OK);
    return sequence;
  }
  Outcome Exchange(uint16_t code, const Bytes& body) {
    const uint32_t sequence = Send(code, body);
    // A refusal ends the wait as well as an answer, so callers must look at answered. If neither
    // comes, the expectation fails and a default Outcome is returned.
    EXPECT_TRUE(WaitFor([&] { return asker->Ended(sequence); }));
    return asker->Of(sequence);
  }
  // A request that gets no answer: a good status request sent right after
  // it is answered, and the connection keeps its order.
  void ExpectNoAnswer(uint16_t code, const Bytes& body) {
    const uint32_t bad = Send(code, body);
    const Outcome after = Exchange(kGetSampleStatusCode, RequestBody(62, kSessionText, kSessionNumber));
    EXPECT_TRUE(after.answered);
    // No extra wait is needed: requests on one connection are handled in order, so an outcome for
    // the first would have arrived before the answer to the second.
    EXPECT_FALSE(asker->Ended(bad)) << code;
  }
  template <class Record>
  void Read(const Outcome& outcome, Record* record) {
    // A failed ASSERT leaves only this helper, not the calling test, which goes on with a record
    // that was not filled.
    ASSERT_TRUE(outcome.answered);
    ASSERT_TRUE(record->ReadFrom(outcome.body.data(), outcome.body.size()));
    EXPECT_EQ(record->Result.Get(), 0u);
    EXPECT_EQ(record->SessionNumber.Get(), kSessionNumber);
  }

  CQKPtr<IFabrion> fabrion;
  CQKPtr<IConnecter> connecter;
  CQKPtr<ITessory> tessory;
  CQKPtr<ISampleManager> samples;
  CQKPtr<CAnswerOwner> owner;
  CQKPtr<CListManager> manager;
  CQKPtr<CAcceptor> acceptor;
  CQKPtr<CAsker> asker;
  IpEndPoint entry{0, 0};
  CQKPtr<IComm> peer;
};

}  // namespace

TEST_F(PeerAnswerLoopback, APeerGetsStatusHeadersAndPackagesOfTheWindow) {
  CGetSampleStatusResponse status;
  Read(Exchange(kGetSampleStatusCode, RequestBody(kGetSampleStatusCode, kSessionText, kSessionNumber)), &status);
  CQKPtr<ISampleExistence> existence;
  ASSERT_EQ(DecodeStatusResponse(tessory.Get(), status.Status, existence.Put()), S_OK);
  // Starts as the opposite of what is expected, so a call that leaves it untouched fails the
  // check. The next call likewise starts from false and expects true.
  bool held = true;
  existence->HasPackage(kFixtureMissing, &held);
  EXPECT_FALSE(held);
  existence->HasPackage(kFixtureMissing + 1, &held);
  EXPECT_TRUE(held);

  CGetHeadersResponse headers;
  Read(Exchange(kGetHeadersCode, RequestBody(kGetHeadersCode, kSessionText, kSessionNumber, {1})), &headers);
  ASSERT_EQ(headers.Headers.Count(), 1u);
  EXPECT_EQ(headers.Headers[0].Data.View(), FixtureHeaderData(1));

  CGetPackagesResponse packages;
  Read(Exchange(kGetPackagesCode,
                RequestBody(kGetPackagesCode, kSessionText, kSessionNumber, {}, {MsgPackRange(112, 16)})),
       &packages);
  // The run starts at 112 and holds 16 ids, so the last item, index 15, is package 112 + 15 = 127.
  ASSERT_EQ(packages.Packages.Count(), 16u);
  EXPECT_EQ(packages.Packages[15].PackageId.Get(), 127u);
  EXPECT_EQ(packages.Packages[15].HeaderId.Get(), 2u);
  EXPECT_EQ(packages.Packages[15].Data.View(), FixturePackageData(127));
}

TEST_F(PeerAnswerLoopback, APeerGetsThePeersThisNodeFetchesFrom) {
  const PeerTraits peerTraits{0, 5, 0, {}};
  // The two connections differ in their first argument, 0 here and 1 in the free list. Only the
  // one made with 0 is named in the answer, with its mark 5.
  manager->usingList.emplace_back(MakeListedComm(0, 16, peerTraits, IpEndPoint{0x0A000001u, 7000}).Get());
  manager->freeList.emplace_back(MakeListedComm(1, 16, peerTraits, IpEndPoint{0x0A000002u, 7001}).Get());
  CGetPeersResponse answer;
  Read(Exchange(kGetPeersCode, RequestBody(kGetPeersCode, kSessionText, kSessionNumber)), &answer);
  ASSERT_EQ(answer.Peers.Count(), 1u);
  const ModeEndPoint listed = answer.Peers[0].EndPoint.Get();
  EXPECT_EQ(uint16_t{listed.port}, 7000);
  EXPECT_EQ(answer.Peers[0].Mark.Get(), 5u);
}

TEST_F(PeerAnswerLoopback, AnUnknownCodeIsRefusedAsNotHandled) {
  const Outcome outcome = Exchange(48, RequestBody(48, kSessionText, kSessionNumber));
  EXPECT_FALSE(outcome.answered);
  // Unlike the requests that get silence, an unknown code does come back to the asker, through
  // OnRejected, which is why Exchange can wait for it.
  EXPECT_EQ(outcome.rejected, MESSAGE_STATUS_NOT_HANDLED);
}

TEST_F(PeerAnswerLoopback, ForeignMalformedAndMissingRequestsGetNoAnswer) {
  // The run covers ids 100 to 109, among them the package the fixture leaves out. The next two ask
  // with a wrong session number and for header 3, while the fixture holds headers 1 and 2.
  ExpectNoAnswer(kGetPackagesCode,
                 RequestBody(kGetPackagesCode, kSessionText, kSessionNumber, {}, {MsgPackRange(100, 10)}));
  ExpectNoAnswer(kGetHeadersCode, RequestBody(kGetHeadersCode, kSessionText, kSessionNumber + 1, {1}));
  ExpectNoAnswer(kGetHeadersCode, RequestBody(kGetHeadersCode, kSessionText, kSessionNumber, {3}));
  Bytes cut = RequestBody(kGetPackagesCode, kSessionText, kSessionNumber, {}, {MsgPackRange(96, 1)});
  // The run list ends the body and a run takes eight bytes, so cutting five leaves three bytes of
  // the one run that is announced.
  cut.resize(cut.size() - 5);
  ExpectNoAnswer(kGetPackagesCode, cut);
  ExpectNoAnswer(kGetPeersCode, Bytes{0xFF, 0xFF, 0xFF, 0x7F});
  // The connection still serves afterwards.
  CGetHeadersResponse headers;
  Read(Exchange(kGetHeadersCode, RequestBody(kGetHeadersCode, kSessionText, kSessionNumber, {2})), &headers);
  EXPECT_EQ(headers.Headers.Count(), 1u);
}

TEST_F(PeerAnswerLoopback, RequestsBeforeTheChannelHasASampleManagerGetNoAnswer) {
  // Takes effect on the open connection, because its sink holds this same owner.
  owner->SetSampleManager(nullptr);
  const uint32_t early = Send(kGetSampleStatusCode, RequestBody(62, kSessionText, kSessionNumber));
  const uint32_t earlyHeaders = Send(kGetHeadersCode, RequestBody(63, kSessionText, kSessionNumber, {1}));
  // A peer-list request still is answered, and comes after them.
  const Outcome list = Exchange(kGetPeersCode, RequestBody(kGetPeersCode, kSessionText, kSessionNumber));
  EXPECT_TRUE(list.answered);
  // The peer list needs no sample manager, so its answer marks the point by which outcomes of the
  // two earlier requests would have arrived.
  EXPECT_FALSE(asker->Ended(early));
  EXPECT_FALSE(asker->Ended(earlyHeaders));
  owner->SetSampleManager(samples.Get());
  EXPECT_TRUE(Exchange(kGetSampleStatusCode, RequestBody(62, kSessionText, kSessionNumber)).answered);
}

TEST_F(PeerAnswerLoopback, AnOversizeRunIsAnsweredWithWhatFitsOneMessage) {
  constexpr uint32_t kSize = 60000;
  CQKPtr<ISampleManager> big;
  ASSERT_EQ(tessory->CreateSampleManager(big.Put()), S_OK);
  ASSERT_EQ(big->SetWindow(1024, 8), S_OK);
  ASSERT_EQ(big->Restart(0, 1), S_OK);
  const std::vector<uint8_t> bytes(kSize, 0x33);
  for (uint32_t id = 0; id < 24; ++id) {
    CQKPtr<IBuffer> data;
    ASSERT_EQ(MakeBuffer(bytes.data(), kSize, data.Put()), S_OK);
    CQKPtr<IMediaPackage> package;
    // The packages name header 1, but no header is added to this window. They are answered all the
    // same.
    ASSERT_EQ(tessory->CreateMediaPackage(id, 1, id, id + 1, data.Get(), package.Put()), S_OK);
    ASSERT_EQ(big->AddPackage(package.Get()), S_OK);
  }
  owner->SetSampleManager(big.Get());
  CGetPackagesResponse answer;
  Read(Exchange(kGetPackagesCode, RequestBody(kGetPackagesCode, kSessionText, kSessionNumber, {}, {MsgPackRange(0, 24)})),
       &answer);
  // Integer division gives the number of whole packages that fit once 100 bytes are taken off the
  // body limit. The 24 packages hold 1,440,000 data bytes, and the quotient has to stay below 24
  // for the test to show a cut.
  EXPECT_EQ(answer.Packages.Count(), (MESSAGE_MAX_BODY - 100) / (kSize + kPackageItemOverhead));
  EXPECT_EQ(answer.Packages[0].Data.View().size(), kSize);
}

// The answering peer holds a connection only while it is open: after many
// short connections it holds the open ones again, and its answers are
// counted per code, not kept one by one.
TEST_F(PeerAnswerLoopback, TheAnsweringPeerHoldsOnlyOpenConnections) {
  CQKPtr<CAnsweringPeer> server = CreatePooled<CAnsweringPeer>();
  ASSERT_EQ(server->Open(connecter.Get(), owner.Get()), S_OK);
  const IpEndPoint at{kLoopback, server->Port()};
  CQKPtr<IComm> kept;
  ASSERT_EQ(connecter->Connect(at, nullptr, kept.Put(), 1, 1), S_OK);
  // The asking side can be connected before the server has counted the connection, so both are
  // waited for.
  ASSERT_TRUE(WaitFor([&] { return kept->IsConnected() && server->Held() == 1; }));

  // 300 short connections, 50 at a time.
  for (int round = 0; round < 6; ++round) {
    std::vector<CQKPtr<IComm>> brief(50);
    for (auto& comm : brief) ASSERT_EQ(connecter->Connect(at, nullptr, comm.Put(), 1, 1), S_OK);
    ASSERT_TRUE(WaitFor([&] {
      for (auto& comm : brief)
        if (!comm->IsConnected()) return false;
      return true;
    }, 30000)) << round;
    // The next round starts without waiting for the server to drop these. Only the wait after the
    // last round demands that they are gone.
    for (auto& comm : brief) comm->Close();
  }
  // The one left is kept. If closed connections were held on to, the count would stay near 301 and
  // the wait would run out.
  EXPECT_TRUE(WaitFor([&] { return server->Held() == 1; }, 30000)) << server->Held() << " held";

  // Requests on the open one are answered and counted by code.
  for (int i = 0; i < 3; ++i) {
    // Built by hand because Send uses the fixture's peer, which is connected to the acceptor and
    // not to this server.
    CQKPtr<IMessage> msg;
    ASSERT_EQ(connecter->CreateMessage(msg.Put()), S_OK);
    msg->SetCode(kGetSampleStatusCode);
    const Bytes body = RequestBody(kGetSampleStatusCode, kSessionText, kSessionNumber);
    CQKPtr<IBufferBuilder> b;
    msg->GetBufferBuilder(b.Put());
    b->Append(body.data(), static_cast<uint32_t>(body.size()));
    ASSERT_EQ(msg->Finalize(), S_OK);
    uint32_t sequence = 0;
    msg->GetSequence(&sequence);
    ASSERT_EQ(kept->SendRequest(msg.Get(), asker.Get(), 0), S_OK);
    ASSERT_TRUE(WaitFor([&] { return asker->Ended(sequence); }));
    EXPECT_TRUE(asker->Of(sequence).answered);
  }
  EXPECT_EQ(server->Answered(kGetSampleStatusCode), 3u);
  // A code that was not asked for reads as zero.
  EXPECT_EQ(server->Answered(kGetHeadersCode), 0u);

  kept->Close();
  // Closing the asking end must be enough for the server to let go, so this is checked before the
  // server itself is closed.
  EXPECT_TRUE(WaitFor([&] { return server->Held() == 0; }, 30000));
  server->Close();
}
