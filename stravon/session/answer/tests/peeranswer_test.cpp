// Answering peers over fake connections: the four codes answered from a
// fixture window and a listed communication manager; foreign sessions,
// malformed bodies, missing managers and held-back answers get no answer;
// answers that would outgrow a message are cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/buffer.h"
#include "stravon/core/comm/accessrules.h"
#include "stravon/core/comm/peerrequestsink.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "stravon/session/answer/answerlimits.h"
#include "stravon/session/answer/peeranswer.h"
#include "stravon/session/answer/tests/answerfakes.h"
#include "stravon/session/phase/getpeersmessages.h"
#include "stravon/session/samples/samplefetchmessages.h"
#include "stravon/session/samples/samplestatus.h"
#include "tessory/tessory.h"

using namespace answertest;

namespace {

// Calls OnPeerRequest directly with built requests and reads what it sent from a fake connection,
// so results can be checked as soon as the call returns. The kept front stands in for the kernel's
// fabrion and supplies the connecter that makes replies, while the owner supplies the session and
// the managers. An unknown code gives S_FALSE and is left unhandled. A known code that cannot be
// answered gives an error but counts as handled, and nothing is sent. A good request sends one
// reply, which OnlyReply checks and decodes.
constexpr uint16_t kCodes[] = {kGetPeersCode, kGetSampleStatusCode, kGetHeadersCode, kGetPackagesCode};

class PeerAnswer : public testing::Test {
 protected:
  void SetUp() override {
    front = CreatePooled<CAnswerFront>();
    // Set before the front is kept, since replies are made through the kernel's connecter.
    front->connecter = CQKPtr<IConnecter>(CreatePooled<CReplyConnecter>().Get());
    ASSERT_EQ(KeepFabrion(front.Get()), S_OK);
    ASSERT_EQ(MakeFixtureWindow(front->tessory.Get(), samples.Put()), S_OK);
    manager = CreatePooled<CListManager>();
    owner = CreatePooled<CAnswerOwner>();
    owner->SetSampleManager(samples.Get());
    owner->SetCommunicationManager(manager.Get());
    comm = CreatePooled<CSendingComm>();
  }
  // One test has already called StopFabrion by the time this runs, so it has to bear a second
  // call.
  void TearDown() override { StopFabrion(); }

  // The request as a peer sends it, with this node's session by default.
  HRESULT Ask(uint16_t code, const Bytes& body, bool* handled = nullptr) {
    CQKPtr<IMessage> request = MakeRequest(code, body);
    // Starts false, so a caller that sees true knows it came from OnPeerRequest, whatever its own
    // variable held before.
    bool taken = false;
    const HRESULT hr = OnPeerRequest(owner.Get(), comm.Get(), request.Get(), &taken);
    if (handled != nullptr) *handled = taken;
    return hr;
  }
  HRESULT AskHeaders(const std::vector<uint32_t>& ids) {
    return Ask(kGetHeadersCode, RequestBody(kGetHeadersCode, kSessionText, kSessionNumber, ids));
  }
  HRESULT AskPackages(const std::vector<uint64_t>& runs) {
    return Ask(kGetPackagesCode, RequestBody(kGetPackagesCode, kSessionText, kSessionNumber, {}, runs));
  }

  // The only reply sent, read into `record`.
  template <class Record>
  void OnlyReply(Record* record) {
    std::vector<CQKPtr<IMessage>> sends = comm->Sends();
    // Counts everything sent since SetUp, so a test can use this helper after one answered
    // request, not after two.
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_TRUE(sends[0]->IsReply());
    uint32_t sequence = 0;
    sends[0]->GetSequence(&sequence);
    // The reply must carry the request's sequence, 77, because a peer matches replies to its
    // requests by it.
    EXPECT_EQ(sequence, 77u);
    const Bytes body = BodyOf(sends[0].Get());
    ASSERT_LE(body.size(), MESSAGE_MAX_BODY);
    ASSERT_TRUE(record->ReadFrom(body.data(), body.size()));
    EXPECT_EQ(record->Result.Get(), 0u);
    EXPECT_EQ(std::wstring(record->SessionText.GetText()), kSessionText);
    EXPECT_EQ(record->SessionNumber.Get(), kSessionNumber);
    EXPECT_EQ(std::wstring(record->PermissionName.GetText()), L"perm");
    EXPECT_EQ(record->RequesterId.Get().Data1, 0x01020304u);
  }

  CQKPtr<CAnswerFront> front;
  CQKPtr<ISampleManager> samples;
  CQKPtr<CListManager> manager;
  CQKPtr<CAnswerOwner> owner;
  CQKPtr<CSendingComm> comm;
};

// A sample manager whose every package carries `size` bytes, ids from 0.
CQKPtr<ISampleManager> BigWindow(ITessory* tessory, uint32_t count, uint32_t size) {
  CQKPtr<ISampleManager> big;
  EXPECT_EQ(tessory->CreateSampleManager(big.Put()), S_OK);
  EXPECT_EQ(big->SetWindow(1024, 8), S_OK);
  EXPECT_EQ(big->Restart(0, 1), S_OK);
  // One block of bytes feeds the packages and the header, so header 1 is as large as each package.
  const std::vector<uint8_t> bytes(size, 0x5A);
  for (uint32_t id = 0; id < count; ++id) {
    CQKPtr<IBuffer> data;
    EXPECT_EQ(MakeBuffer(bytes.data(), size, data.Put()), S_OK);
    CQKPtr<IMediaPackage> package;
    EXPECT_EQ(tessory->CreateMediaPackage(id, 1, id, id + 1, data.Get(), package.Put()), S_OK);
    EXPECT_EQ(big->AddPackage(package.Get()), S_OK);
  }
  // The header is added even when count is 0, which gives a window for testing header answers
  // alone.
  CQKPtr<IBuffer> data;
  EXPECT_EQ(MakeBuffer(bytes.data(), size, data.Put()), S_OK);
  CQKPtr<IMediaHeader> header;
  EXPECT_EQ(tessory->CreateMediaHeader(1, data.Get(), header.Put()), S_OK);
  EXPECT_EQ(big->AddHeader(header.Get()), S_OK);
  return big;
}

}  // namespace

TEST_F(PeerAnswer, CodesItDoesNotKnowAreLeftToTheTransport) {
  for (uint16_t code : {uint16_t{0}, uint16_t{1}, uint16_t{46}, uint16_t{48}, uint16_t{65}, uint16_t{0xFFFF}}) {
    // Starts true so that the check below proves it was cleared. S_FALSE is a success code: an
    // unknown code is no error here, and the transport is left to refuse it.
    bool handled = true;
    EXPECT_EQ(Ask(code, RequestBody(code, kSessionText, kSessionNumber), &handled), S_FALSE) << code;
    EXPECT_FALSE(handled) << code;
  }
  EXPECT_TRUE(comm->Sends().empty());
}

TEST_F(PeerAnswer, AReplyIsNoRequest) {
  for (uint16_t code : kCodes) {
    // The code, session and body are all good, so being a reply is the one reason left for the
    // refusal.
    CQKPtr<IMessage> reply = CQKPtr<IMessage>(
        nettest::MakeReply(77, code, RequestBody(code, kSessionText, kSessionNumber)).Get());
    bool handled = false;
    EXPECT_EQ(OnPeerRequest(owner.Get(), comm.Get(), reply.Get(), &handled), E_UNEXPECTED) << code;
  }
  EXPECT_TRUE(comm->Sends().empty());
}

TEST_F(PeerAnswer, ForeignSessionsAreNotAnswered) {
  struct Case {
    const char* what;
    std::wstring text;
    uint32_t number;
  };
  // Each case changes one part of the session and leaves the other right, so both parts are shown
  // to count. The text must match exactly, including case and trailing blanks.
  const Case cases[] = {
      {"other number (a new handshake)", kSessionText, kSessionNumber + 1},
      {"other text", L"S-43", kSessionNumber},
      {"text differing in case", L"s-42", kSessionNumber},
      {"text with a trailing character", std::wstring(kSessionText) + L" ", kSessionNumber},
      {"empty text", L"", kSessionNumber},
  };
  for (const Case& c : cases) {
    for (uint16_t code : kCodes) {
      bool handled = false;
      EXPECT_EQ(Ask(code, RequestBody(code, c.text, c.number, {1}, {MsgPackRange(96, 1)}), &handled), E_UNEXPECTED)
          << c.what << " " << code;
      // Handled stays true for a known code, so the request ends in silence and is not refused as
      // an unknown one.
      EXPECT_TRUE(handled);
    }
  }
  EXPECT_TRUE(comm->Sends().empty());
}

TEST_F(PeerAnswer, WithoutAChannelSessionNothingIsAnswered) {
  owner->SetHasChannel(false);
  for (uint16_t code : kCodes)
    EXPECT_EQ(Ask(code, RequestBody(code, kSessionText, kSessionNumber, {1}, {MsgPackRange(96, 1)})), E_UNEXPECTED);
  // The channel is put back so that the second loop fails for the missing session alone.
  owner->SetHasChannel(true);
  owner->SetOffersSession(false);
  for (uint16_t code : kCodes)
    EXPECT_EQ(Ask(code, RequestBody(code, kSessionText, kSessionNumber, {1}, {MsgPackRange(96, 1)})), E_UNEXPECTED);
  bool handled = false;
  CQKPtr<IMessage> request = MakeRequest(kGetSampleStatusCode, RequestBody(62, kSessionText, kSessionNumber));
  // A request that arrives with no owner at all must fail the same way, without the null being
  // used.
  EXPECT_EQ(OnPeerRequest(nullptr, comm.Get(), request.Get(), &handled), E_UNEXPECTED);
  EXPECT_TRUE(comm->Sends().empty());
}

TEST_F(PeerAnswer, AnEmptySessionMatchesANodeWithoutHandshake) {
  // The session is compared by plain equality: empty text and number 0 match a node that has the
  // same, while empty text is foreign to a node whose text is set.
  owner->SetSession(L"", 0);
  EXPECT_EQ(Ask(kGetSampleStatusCode, RequestBody(kGetSampleStatusCode, L"", 0)), S_OK);
  EXPECT_EQ(comm->Sends().size(), 1u);
}

TEST_F(PeerAnswer, MalformedBodiesAreNotAnswered) {
  for (uint16_t code : kCodes) {
    const Bytes good = RequestBody(code, kSessionText, kSessionNumber, {1, 2}, {MsgPackRange(96, 2)});
    // Loses the last three bytes, while the length at the front still speaks of the whole body.
    Bytes cut(good.begin(), good.end() - 3);
    Bytes overlong = good;  // the outer record claims more bytes than there are
    overlong[0] = static_cast<uint8_t>(overlong[0] + 8);
    Bytes tiny{0x02, 0x00};
    for (const Bytes& body : {Bytes{}, tiny, cut, overlong}) {
      bool handled = false;
      // E_FAIL, not the E_UNEXPECTED of a foreign session, tells the two apart. Even an empty
      // body, which names no session, is reported as malformed.
      EXPECT_EQ(Ask(code, body, &handled), E_FAIL) << code << " size " << body.size();
      EXPECT_TRUE(handled);
    }
  }
  EXPECT_TRUE(comm->Sends().empty());
}

TEST_F(PeerAnswer, ACountBeyondTheBytesIsRefused) {
  // The id and run lists say 0xFFFF elements but carry two.
  for (uint16_t code : {kGetHeadersCode, kGetPackagesCode}) {
    Bytes body = RequestBody(code, kSessionText, kSessionNumber, {1, 2}, {MsgPackRange(96, 1), MsgPackRange(97, 1)});
    // Two ids of four bytes take 8, two runs of eight bytes take 16.
    const size_t elements = code == kGetHeadersCode ? 8 : 16;
    // The list comes last in the body with its two-byte count right before it, so stepping back
    // over the elements and two more bytes finds the count.
    const size_t countAt = body.size() - elements - 2;
    // With both bytes 0xFF the count is 65535 in either byte order. That would need 262,140 bytes
    // of ids or 524,280 bytes of runs, so a reader has to check the count against the bytes left.
    body[countAt] = 0xFF;
    body[countAt + 1] = 0xFF;
    EXPECT_EQ(Ask(code, body), E_FAIL) << code;
  }
  EXPECT_TRUE(comm->Sends().empty());
}

TEST_F(PeerAnswer, BeforeTheChannelHasManagersNothingIsAnswered) {
  // The session still matches, so the error comes from the missing managers: the peer list needs
  // the communication manager, the other codes the sample manager.
  owner->SetSampleManager(nullptr);
  owner->SetCommunicationManager(nullptr);
  for (uint16_t code : kCodes) {
    bool handled = false;
    EXPECT_EQ(Ask(code, RequestBody(code, kSessionText, kSessionNumber, {1}, {MsgPackRange(96, 1)}), &handled),
              E_UNEXPECTED)
        << code;
    EXPECT_TRUE(handled);
  }
  EXPECT_TRUE(comm->Sends().empty());
}

TEST_F(PeerAnswer, WithoutTheKernelsConnecterNothingIsSent) {
  // Session and window stay good, which leaves the missing connecter as the cause: without it no
  // reply message can be made.
  StopFabrion();
  EXPECT_EQ(Ask(kGetSampleStatusCode, RequestBody(kGetSampleStatusCode, kSessionText, kSessionNumber)),
            E_UNEXPECTED);
  EXPECT_TRUE(comm->Sends().empty());
}

TEST_F(PeerAnswer, AFailingSendIsReturned) {
  // The send error must reach the caller unchanged and not be turned into a general failure.
  comm->sendResult = E_ABORT;
  EXPECT_EQ(Ask(kGetSampleStatusCode, RequestBody(kGetSampleStatusCode, kSessionText, kSessionNumber)), E_ABORT);
}

TEST_F(PeerAnswer, StatusTellsTheHeldHeadersAndPackagesOfTheWindow) {
  bool handled = false;
  ASSERT_EQ(Ask(kGetSampleStatusCode, RequestBody(kGetSampleStatusCode, kSessionText, kSessionNumber), &handled),
            S_OK);
  EXPECT_TRUE(handled);
  CGetSampleStatusResponse answer;
  OnlyReply(&answer);
  CQKPtr<ISampleExistence> existence;
  ASSERT_EQ(DecodeStatusResponse(front->tessory.Get(), answer.Status, existence.Put()), S_OK);
  IdRange window{};
  existence->GetWindow(&window);
  EXPECT_EQ(window.first, kFixtureFirst);
  // The window spans the missing package too; the gap shows up only in the flags of the single
  // packages.
  EXPECT_EQ(window.count, kFixtureEnd - kFixtureFirst);
  for (uint32_t id = kFixtureFirst; id < kFixtureEnd; ++id) {
    // Reset for each id, so a result left over from the previous id cannot pass for this one.
    bool held = false;
    existence->HasPackage(id, &held);
    EXPECT_EQ(held, id != kFixtureMissing) << id;
  }
  EXPECT_EQ(answer.Status.HeaderIds.Value().Size(), 2u);
}

TEST_F(PeerAnswer, HeadersComeInTheAskedOrder) {
  // Asked in descending order, so an answer sorted by id would fail.
  ASSERT_EQ(AskHeaders({2, 1}), S_OK);
  CGetHeadersResponse answer;
  OnlyReply(&answer);
  ASSERT_EQ(answer.Headers.Count(), 2u);
  EXPECT_EQ(answer.Headers[0].HeaderId.Get(), 2u);
  EXPECT_EQ(answer.Headers[0].Data.View(), FixtureHeaderData(2));
  EXPECT_EQ(answer.Headers[1].HeaderId.Get(), 1u);
  EXPECT_EQ(answer.Headers[1].Data.View(), FixtureHeaderData(1));
}

TEST_F(PeerAnswer, AnEmptyHeaderListIsAnsweredEmpty) {
  // Asking for nothing is a valid request: the peer gets a reply with no items instead of silence.
  ASSERT_EQ(AskHeaders({}), S_OK);
  CGetHeadersResponse answer;
  OnlyReply(&answer);
  EXPECT_EQ(answer.Headers.Count(), 0u);
}

TEST_F(PeerAnswer, AHeaderNotHeldFailsTheWholeRequest) {
  // Header 1 is held and 9 is not. The peer must not get a reply with header 1 alone.
  EXPECT_TRUE(FAILED(AskHeaders({1, 9})));
  EXPECT_TRUE(comm->Sends().empty());
}

TEST_F(PeerAnswer, PackagesOfWholeRunsInIdOrder) {
  // Runs are answered in the order asked, and ids rise within each run. The run of zero packages
  // adds nothing and does not fail the request, so 3 + 2 + 0 gives five items.
  ASSERT_EQ(AskPackages({MsgPackRange(102, 3), MsgPackRange(96, 2), MsgPackRange(120, 0)}), S_OK);
  CGetPackagesResponse answer;
  OnlyReply(&answer);
  const uint32_t expected[] = {102, 103, 104, 96, 97};
  ASSERT_EQ(answer.Packages.Count(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    const CPackageItemRecord& r = answer.Packages[i];
    EXPECT_EQ(r.PackageId.Get(), expected[i]);
    EXPECT_EQ(r.HeaderId.Get(), 1u);
    // Fixture packages last ten units each: package 102 runs from 1020 to 1030.
    EXPECT_EQ(r.StartTime.Get(), 10 * expected[i]);
    EXPECT_EQ(r.EndTime.Get(), 10 * expected[i] + 10);
    EXPECT_EQ(r.Data.View(), FixturePackageData(expected[i]));
  }
  EXPECT_EQ(owner->served.load(), 5u);  // the play channel counts what it relays
}

TEST_F(PeerAnswer, ARunWithAMissingPackageGetsNoAnswerAtAll) {
  struct Case {
    const char* what;
    std::vector<uint64_t> runs;
  };
  // The last two cases would wrap in 32 bits: 0xFFFFFFF0 + 0x20 gives 0x10, and 96 + 0xFFFFFFFF
  // gives 95. An end worked out that way lies before the start and could make a huge run look
  // empty.
  const Case cases[] = {
      {"a gap inside the run", {MsgPackRange(96, 10)}},
      {"a good run before a bad one", {MsgPackRange(110, 4), MsgPackRange(100, 3)}},
      {"beyond the stored packages", {MsgPackRange(120, 20)}},
      {"before the window", {MsgPackRange(0, 1)}},
      {"past the last id", {MsgPackRange(0xFFFFFFF0u, 0x20)}},
      {"the widest count", {MsgPackRange(96, 0xFFFFFFFFu)}},
  };
  for (const Case& c : cases) EXPECT_EQ(AskPackages(c.runs), E_FAIL) << c.what;
  EXPECT_TRUE(comm->Sends().empty());
  // Nothing is counted as served, even in the case where four good packages come before the bad
  // run.
  EXPECT_EQ(owner->served.load(), 0u);
}

TEST_F(PeerAnswer, APackageAnswerStopsBeforeItOutgrowsAMessage) {
  constexpr uint32_t kSize = 60000;
  owner->SetSampleManager(BigWindow(front->tessory.Get(), 40, kSize).Get());
  ASSERT_EQ(AskPackages({MsgPackRange(0, 40)}), S_OK);
  CGetPackagesResponse answer;
  OnlyReply(&answer);
  // The same sum as the answering code must keep to: the body limit less 100, divided by data plus
  // overhead and rounded down. The 40 packages hold 2,400,000 data bytes.
  const size_t fits = (MESSAGE_MAX_BODY - 100) / (kSize + kPackageItemOverhead);
  EXPECT_EQ(answer.Packages.Count(), fits);
  // The cut takes packages off the end, so what is sent is an unbroken start of the run, from
  // which a peer can go on asking.
  for (size_t i = 0; i < answer.Packages.Count(); ++i) EXPECT_EQ(answer.Packages[i].PackageId.Get(), i);
}

TEST_F(PeerAnswer, ManyRunsOverTheWholeWindowStayWithinOneMessage) {
  owner->SetSampleManager(BigWindow(front->tessory.Get(), 32, 1000).Get());
  // The largest count a two-byte field can hold. 65535 runs of 32 packages ask for 2,097,120
  // packages, about 2 GB of data, so gathering has to stop at the message limit and not after the
  // last run.
  const std::vector<uint64_t> runs(0xFFFF, MsgPackRange(0, 32));
  ASSERT_EQ(AskPackages(runs), S_OK);
  CGetPackagesResponse answer;
  OnlyReply(&answer);
  EXPECT_EQ(answer.Packages.Count(), (MESSAGE_MAX_BODY - 100) / (1000 + kPackageItemOverhead));
}

TEST_F(PeerAnswer, AHeaderAnswerStopsBeforeItOutgrowsAMessage) {
  constexpr uint32_t kSize = 60000;
  owner->SetSampleManager(BigWindow(front->tessory.Get(), 0, kSize).Get());
  // The same id 65535 times. Repeated ids are not merged: each gives its own item until the
  // message is full.
  ASSERT_EQ(AskHeaders(std::vector<uint32_t>(0xFFFF, 1)), S_OK);
  CGetHeadersResponse answer;
  OnlyReply(&answer);
  EXPECT_EQ(answer.Headers.Count(), (MESSAGE_MAX_BODY - 100) / (kSize + kHeaderItemOverhead));
}

TEST_F(PeerAnswer, DataLongerThanAStringFieldIsNotAnswered) {
  // 0x10000 is 65536 bytes, while the 60000 of the tests above still pass. Such data fails the
  // request and is neither shortened nor left out.
  owner->SetSampleManager(BigWindow(front->tessory.Get(), 1, 0x10000).Get());
  EXPECT_EQ(AskHeaders({1}), E_FAIL);
  EXPECT_EQ(AskPackages({MsgPackRange(0, 1)}), E_FAIL);
  EXPECT_TRUE(comm->Sends().empty());
}

TEST_F(PeerAnswer, PeerListNamesOnlyOutgoingListedConnections) {
  const PeerTraits peer{0, 7, 0, {}};
  const PeerTraits server{1, 3, 0, {}};
  const PeerTraits unlisted{0, 1, 1, {}};
  auto out1 = MakeListedComm(0, 16, peer, IpEndPoint{0x0A000001u, 1001});
  // This one and the next three each miss one condition: made with 1 as first argument, a 1 as
  // third trait, no traits, or a target that cannot be read. One such connection must not spoil
  // the rest of the list.
  auto in1 = MakeListedComm(1, 16, peer, IpEndPoint{0x0A000002u, 1002});
  auto hidden = MakeListedComm(0, 16, unlisted, IpEndPoint{0x0A000003u, 1003});
  auto bare = CreatePooled<CListedComm>();  // no traits
  bare->target = IpEndPoint{0x0A000004u, 1004};
  auto noTarget = MakeListedComm(0, 16, peer, IpEndPoint{0x0A000005u, 1005});
  noTarget->targetResult = E_FAIL;
  auto freeServer = MakeListedComm(0, 17, server, IpEndPoint{0x0A000006u, 1006});
  auto reactivating = MakeListedComm(0, 16, peer, IpEndPoint{0x0A000007u, 1007});
  auto unusedOut = MakeListedComm(0, 16, peer, IpEndPoint{0x0A000008u, 1008});
  manager->usingList = {CQKPtr<IComm>(out1.Get()), CQKPtr<IComm>(in1.Get()), CQKPtr<IComm>(hidden.Get()),
                    CQKPtr<IComm>(bare.Get()), CQKPtr<IComm>(noTarget.Get())};
  manager->freeList = {CQKPtr<IComm>(freeServer.Get())};
  manager->reactivating = {CQKPtr<IComm>(reactivating.Get())};
  // Good in every other way, so its absence from the answer shows that the unused and preparing
  // lists are not read.
  manager->unused = {CQKPtr<IComm>(unusedOut.Get())};
  manager->preparing = {CQKPtr<IComm>(unusedOut.Get())};
  manager->extraCount = 2;  // the lists shrank after their counts were read

  ASSERT_EQ(Ask(kGetPeersCode, RequestBody(kGetPeersCode, kSessionText, kSessionNumber)), S_OK);
  CGetPeersResponse answer;
  OnlyReply(&answer);
  // One each from the using, free and reactivating lists, in that order.
  ASSERT_EQ(answer.Peers.Count(), 3u);
  const ModeEndPoint first = answer.Peers[0].EndPoint.Get();
  EXPECT_EQ(uint32_t{first.mode}, 16u);
  EXPECT_EQ(uint32_t{first.address}, 0x0A000001u);
  EXPECT_EQ(uint16_t{first.port}, 1001);
  // Kind is the reverse of the first trait: the peer with 0 there reads as 1, and the server with
  // 1 there reads as 0 further down.
  EXPECT_EQ(answer.Peers[0].Kind.Get(), 1u);
  EXPECT_EQ(answer.Peers[0].Mark.Get(), 7u);
  const ModeEndPoint second = answer.Peers[1].EndPoint.Get();
  EXPECT_EQ(uint32_t{second.mode}, 17u);
  EXPECT_EQ(uint32_t{second.address}, 0x0A000006u);
  EXPECT_EQ(answer.Peers[1].Kind.Get(), 0u);
  EXPECT_EQ(answer.Peers[1].Mark.Get(), 3u);
  const ModeEndPoint third = answer.Peers[2].EndPoint.Get();
  EXPECT_EQ(uint32_t{third.address}, 0x0A000007u);
  EXPECT_EQ(answer.Peers[0].Reserved.Get(), 0u);
  EXPECT_EQ(answer.Trailer.Get(), 0xFFFFFFFFu);
}

TEST_F(PeerAnswer, PeerListIsCappedAtWhatReadersTake) {
  const PeerTraits peer{0, 0, 0, {}};
  for (uint32_t i = 0; i < kMaxPeerRecordsPerAnswer + 40; ++i)
    manager->usingList.emplace_back(MakeListedComm(0, 16, peer, IpEndPoint{0x0A000000u + i, 2000}).Get());
  ASSERT_EQ(Ask(kGetPeersCode, RequestBody(kGetPeersCode, kSessionText, kSessionNumber)), S_OK);
  CGetPeersResponse answer;
  OnlyReply(&answer);
  // There are 40 more connections than the cap. The list is shortened to the cap, and the request
  // does not fail.
  EXPECT_EQ(answer.Peers.Count(), kMaxPeerRecordsPerAnswer);
}

TEST_F(PeerAnswer, AnEmptyManagerGivesAnEmptyList) {
  ASSERT_EQ(Ask(kGetPeersCode, RequestBody(kGetPeersCode, kSessionText, kSessionNumber)), S_OK);
  CGetPeersResponse answer;
  OnlyReply(&answer);
  EXPECT_EQ(answer.Peers.Count(), 0u);
}

TEST_F(PeerAnswer, TheSinkAnswersOnceInstalled) {
  CQKPtr<CPeerRequestSink> sink = CreatePooled<CPeerRequestSink>();
  sink->Init(owner.Get());
  // Asks for no headers, which is answered with an empty list, so the outcome depends only on
  // whether answering is installed.
  CQKPtr<IMessage> request = MakeRequest(kGetHeadersCode, RequestBody(kGetHeadersCode, kSessionText, kSessionNumber));
  bool handled = false;
  EXPECT_EQ(sink->OnRequest(comm.Get(), request.Get(), &handled), S_OK);
  // Without answering installed the sink returns success but leaves the request unhandled, so the
  // transport can still deal with it.
  EXPECT_FALSE(handled);
  // Installing takes effect on a sink that already exists; it need not be made anew.
  InstallPeerAnswering();
  EXPECT_EQ(sink->OnRequest(comm.Get(), request.Get(), &handled), S_OK);
  EXPECT_TRUE(handled);
  EXPECT_EQ(comm->Sends().size(), 1u);
  RemovePeerAnswering();
  // Still true from the answered request, so it is cleared to make the next check mean something.
  handled = false;
  EXPECT_EQ(sink->OnRequest(comm.Get(), request.Get(), &handled), S_OK);
  EXPECT_FALSE(handled);
  // Still the one reply from before: after removal the sink sends nothing more.
  EXPECT_EQ(comm->Sends().size(), 1u);
}
