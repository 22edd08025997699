// The sample-obtaining part over the real transport on loopback: parties
// that listen on 127.0.0.1 and answer the status, header and package
// requests from a small window of their own, honestly or not. The clock
// keeps running (the transport's worker needs it); the test ticks the
// thread body itself and waits for the network in bounded loops.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fabrion/communicationcenter.h"
#include "fabrion/communicationfactory.h"
#include "fabrion/threadbody.h"
#include "platform/net/winsock.h"
#include "shared/buffer.h"
#include "shared/iconnecter.h"
#include "shared/ifabrion.h"
#include "shared/loader.h"
#include "shared/pooled.h"
#include "stravon/core/comm/communicationtraits.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/core/net/netlinks.h"
#include "stravon/info/channelinformation.h"
#include "stravon/session/fetch/phasepart_obtainsample.h"
#include "stravon/session/fetch/tests/fakeowner.h"
#include "stravon/session/samples/samplefetchmessages.h"
#include "stravon/session/samples/samplestatus.h"
#include "stravon/session/samples/tests/smallasfheader.h"
#include "tessory/tessory.h"
#include "testing/fakes/tessoryfront.h"

namespace fetchtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Each byte becomes one wide character, so the build path has to be plain ASCII.
std::wstring BinFolder() {
  const std::string utf8 = ZEP_BIN_DIR;
  return std::wstring(utf8.begin(), utf8.end());
}

// How a party answers.
enum class Manner {
  kHonest,
  kStrayPackages,   // package ids far ahead of those asked for
  kForeignStatus,   // the status echoes another requester
  kOversizeStatus,  // a status window wider than any existence holds
};

// A party on loopback serving what its own sample manager holds.
class CFixtureParty : public ICommEvent, public IRequestionSink2 {
 public:
  // The party is reference counted and answers for two interfaces: the connecter reports
  // connections through ICommEvent, and each connection delivers its requests through
  // IRequestionSink2.
  QK_COUNTED_ACROSS_INTERFACES
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommEvent, IRequestionSink2>(this, iid, out);
  }

  // Listens first and publishes the fields under the lock once that has worked, so a failed Open
  // leaves the party as it was. Port 0 lets the system pick a free port; the endpoint written to
  // bound is what Where hands to Offer.
  HRESULT Open(IConnecter* connecter, ISampleManager* holdings, Manner manner) {
    IpEndPoint bound{0, 0};
    const HRESULT hr = connecter->Listen(IpEndPoint{0x7F000001u, 0}, this, &bound, 1, 1);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> hold(m_lock);
    m_connecter = CQKPtr<IConnecter>(connecter);
    m_holdings = CQKPtr<ISampleManager>(holdings);
    m_manner = manner;
    m_bound = bound;
    return S_OK;
  }
  // Moves the references out under the lock and calls StopListen and Close after it is released,
  // because OnDetached takes the same non-recursive mutex. A second call finds both empty and does
  // nothing.
  void Close() {
    CQKPtr<IConnecter> connecter;
    std::vector<CQKPtr<IComm>> comms;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      connecter.Swap(m_connecter);
      comms.swap(m_comms);
    }
    if (connecter) connecter->StopListen(m_bound);
    for (auto& c : comms) c->Close();
  }
  // Read without m_lock: Open alone assigns it, and Serve has finished Open before a test can ask.
  IpEndPoint Where() const { return m_bound; }
  // Counts the requests that arrived with this code, including those OnRequest then failed to
  // answer, because the code is recorded before the body is read.
  size_t Seen(uint16_t code) {
    std::lock_guard<std::mutex> hold(m_lock);
    size_t n = 0;
    for (uint16_t c : m_seen) n += c == code ? 1 : 0;
    return n;
  }

  // Counts connections ever accepted; a detach does not lower it.
  size_t Attached() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_attached;
  }

  // Keeps a reference so that Close can end the connection, then registers for its requests after
  // the lock is released.
  HRESULT OnAttached(IComm* comm) override {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      ++m_attached;
      m_comms.push_back(CQKPtr<IComm>(comm));
    }
    return comm->AddRequestSink(this);
  }
  HRESULT OnDetached(IComm* comm, int32_t) override {
    // Declared before the lock guard, so it is destroyed after it: if this is the last reference,
    // the connection is released with the mutex already free.
    CQKPtr<IComm> gone;
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto it = m_comms.begin(); it != m_comms.end(); ++it)
      if (it->Get() == comm) {
        gone = *it;
        m_comms.erase(it);
        break;
      }
    return S_OK;
  }
  // Copies what it needs under the lock, then builds the answer and sends it without holding the
  // lock, so the test thread can call Seen or Close meanwhile. A body that cannot be read, or an
  // item that cannot be got, fails the whole request and no reply goes out.
  HRESULT OnRequest(IComm* comm, IMessage* request, bool* handled) override {
    uint16_t code = 0;
    request->GetCode(&code);
    CQKPtr<IConnecter> connecter;
    CQKPtr<ISampleManager> holdings;
    Manner manner = Manner::kHonest;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_seen.push_back(code);
      connecter = m_connecter;
      holdings = m_holdings;
      manner = m_manner;
    }
    *handled = true;
    // Reached when a request comes in before Open has published the fields or after Close has
    // taken the connecter.
    if (!connecter) return E_UNEXPECTED;
    CQKPtr<IBufferBuilder> in;
    request->GetBufferBuilder(in.Put());
    const uint8_t* data = in ? in->GetData() : nullptr;
    const size_t size = in ? in->GetSize() : 0;
    Bytes answer;
    if (code == kGetSampleStatusCode) {
      CGetSampleStatusRequest asked;
      if (!asked.ReadFrom(data, size)) return E_FAIL;
      CGetSampleStatusResponse r;
      Echo(asked, &r, manner == Manner::kForeignStatus);
      CQKPtr<ISampleExistence> existence;
      holdings->GetExistence(existence.Put());
      WriteSampleStatus(existence.Get(), &r.Status);
      // The real status is written first and two fields are then overwritten, so the rest still
      // describes what the party holds and the window alone is absurd.
      if (manner == Manner::kOversizeStatus) {
        r.Status.Window.Set(MsgPackRange(0, 0xFFFFFFF0u));
        r.Status.Coded.Set(0);
      }
      answer = Written(r);
    } else if (code == kGetHeadersCode) {
      CGetHeadersRequest asked;
      if (!asked.ReadFrom(data, size)) return E_FAIL;
      CGetHeadersResponse r;
      Echo(asked, &r, false);
      for (size_t i = 0; i < asked.HeaderIds.Value().Size(); ++i) {
        CQKPtr<IMediaHeader> header;
        // The lookup proves that the party holds this id; the bytes sent are made below and do not
        // come from the holdings.
        if (FAILED(holdings->GetHeader(asked.HeaderIds.Value()[i], header.Put()))) return E_FAIL;
        CHeaderItemRecord& item = r.Headers.Add();
        item.HeaderId.Set(asked.HeaderIds.Value()[i]);
        // A small ASF header of one wmv2 stream, 64-byte packets.
        const std::string bytes = samplestest::SmallAsfHeader(64, 1, 0, 0x32564D57u);
        item.Data.Assign(bytes.data(), bytes.size());
      }
      answer = Written(r);
    } else if (code == kGetPackagesCode) {
      CGetPackagesRequest asked;
      if (!asked.ReadFrom(data, size)) return E_FAIL;
      CGetPackagesResponse r;
      Echo(asked, &r, false);
      // Moves the answered ids by 1048576, so a request for package 5 is answered as package
      // 1048581, far outside a window of 64. The lookup and the times still use the id that was
      // asked for.
      const uint32_t shift = manner == Manner::kStrayPackages ? 0x100000u : 0u;
      for (size_t i = 0; i < asked.Runs.Value().Size(); ++i) {
        // A run packs a first id and a count: first 16 with count 16 covers ids 16 to 31.
        const uint32_t first = MsgRangeFirst(asked.Runs.Value()[i]);
        const uint32_t count = MsgRangeCount(asked.Runs.Value()[i]);
        for (uint32_t id = first; id < first + count; ++id) {
          CQKPtr<IMediaPackage> package;
          if (FAILED(holdings->GetPackage(id, package.Put()))) return E_FAIL;
          CPackageItemRecord& item = r.Packages.Add();
          item.PackageId.Set(id + shift);
          item.HeaderId.Set(1);
          // The same 40 units per package that Serve gives its packages: id 3 runs from 120 to
          // 160.
          item.StartTime.Set(id * 40);
          item.EndTime.Set(id * 40 + 40);
          const std::string packet = samplestest::SmallSoundPacket(64);
          item.Data.Assign(packet.data(), packet.size());
        }
      }
      answer = Written(r);
    } else {
      *handled = false;
      // For any other code the party creates no reply and reports the request as not handled.
      return S_FALSE;
    }
    CQKPtr<IMessage> reply;
    if (FAILED(connecter->CreateReply(request, reply.Put())) || !reply) return E_FAIL;
    CQKPtr<IBufferBuilder> out;
    reply->GetBufferBuilder(out.Put());
    out->Append(answer.data(), static_cast<uint32_t>(answer.size()));
    reply->Finalize();
    return comm->Send(reply.Get());
  }
  HRESULT OnRequestRejected(IComm*, uint32_t, int32_t, bool*) override { return S_OK; }
  HRESULT OnClosed(IComm*, int32_t) override { return S_OK; }

 protected:
  // Protected, so a party cannot be put on the stack; Serve gets it from CreatePooled, and its
  // lifetime follows the reference count.
  CFixtureParty() = default;
  ~CFixtureParty() = default;

 private:
  // Copies the bytes out because the builder is released on return. Gives an empty vector when the
  // builder cannot be made or the record does not write, and OnRequest would then send an empty
  // body.
  static Bytes Written(const CMsgRecord& record) {
    CQKPtr<IBufferBuilder> b;
    if (FAILED(MakeBufferBuilder(b.Put())) || !record.WriteTo(b.Get())) return {};
    return Bytes(b->GetData(), b->GetData() + b->GetSize());
  }
  // Repeats the request's identity fields, by which the part recognises an answer as meant for it.
  // A foreign echo flips every bit of Data1, so it differs from the requester whatever the id was:
  // 0x00000001 becomes 0xFFFFFFFE.
  static void Echo(const CMsgRequestHeader& asked, CMsgResponseHeader* answer, bool foreign) {
    answer->PermissionName.SetText(asked.PermissionName.GetText());
    GUID requester = asked.RequesterId.Get();
    if (foreign) requester.Data1 ^= 0xFFFFFFFFu;
    answer->RequesterId.Set(requester);
    answer->Result.Set(0);
    answer->SessionText.SetText(asked.SessionText.GetText());
    answer->SessionNumber.Set(asked.SessionNumber.Get());
  }

  // Guards the fields below, which the connecter's callbacks and the polling test thread both use.
  std::mutex m_lock;
  CQKPtr<IConnecter> m_connecter;
  CQKPtr<ISampleManager> m_holdings;
  Manner m_manner = Manner::kHonest;
  IpEndPoint m_bound{0, 0};
  std::vector<CQKPtr<IComm>> m_comms;
  std::vector<uint16_t> m_seen;
  size_t m_attached = 0;
};

using CLoopbackFront = testfakes::CTessoryFront;

// Counted in packages: a window of 64 in blocks of 16 has four blocks, so the 32, 48 and 64
// packages the tests serve are two, three and four whole blocks.
constexpr uint32_t kWindow = 64;
constexpr uint32_t kBlock = 16;

// Joins a real connecter, communication center and thread body to a fake owner and manager. A test
// calls Serve to start a party and Offer to connect to it, then ticks until the part has taken the
// connection and done its work.
class LoopbackFetch : public ::testing::Test {
 protected:
  // A failing ASSERT leaves SetUp at once and TearDown still runs, which is why TearDown checks
  // the pointers it calls through.
  void SetUp() override {
    // Tests may change the global settings; TearDown puts this copy back so that the next test
    // starts from the same values.
    saved = g_kernParameters;
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    ASSERT_EQ(S_OK, LoadModuleAndInitialize(L"Wirespan.dll", BinFolder().c_str()));
    ASSERT_EQ(S_OK, CreateModuleInstance(L"Wirespan.dll", QKCLSID{"CConnecter!QKCLSID"}, IConnecter::Iid(),
                                         connecter.PutVoid()));
    ASSERT_EQ(S_OK, connecter->Start(1));
    front = CreatePooled<CLoopbackFront>();
    front->connecter = connecter;
    ASSERT_EQ(S_OK, KeepFabrion(front.Get()));
    ASSERT_EQ(S_OK, CreateCommunicationCenter(center.Put()));
    CQKPtr<ICommunicationFactory> factory;
    ASSERT_EQ(S_OK, CreateCommunicationFactory(connecter.Get(), factory.Put()));
    // 16 is the connection type; Offer has to use the same number for its traits and its connect.
    ASSERT_EQ(S_OK, center->RegisterFactory(16, factory.Get()));
    body = CreatePooled<CThreadBody>();
    global = CreatePooled<CGlobalCore>();
    ASSERT_EQ(S_OK, global->Build(body.Get(), center.Get()));
    ASSERT_EQ(S_OK, CreateChannelInformation(info.Put()));
    channel = CreatePooled<CChannelCore>();
    ASSERT_EQ(S_OK, channel->Init(global.Get(), info.Get()));
    channel->SetSessionValues(L"loop-session", 9);
    core = CreatePooled<CPlayChannelCore>();
    ASSERT_EQ(S_OK, core->InitIdentity(channel.Get(), true));
    samples = NewWindow();
    ASSERT_EQ(S_OK, core->SetSampleManager(samples.Get()));
    owner = CreatePooled<CFakeOwner>();
    // The owner and the play channel share one window, the one Held and HasHeader look into.
    owner->samples = samples;
    owner->manager = CreatePooled<CFakeManager>();
    owner->center = center;
    ASSERT_EQ(S_OK, CPhasePart_ObtainSample2::Create(owner.Get(), &part));
    ASSERT_EQ(S_OK, part->AttachPlayChannel(core.Get()));
  }
  // Takes things down from the user to the used: the part finishes while its connections, center
  // and thread body still exist, then connections and parties close, then the cores, and the
  // connecter stops after all of them.
  void TearDown() override {
    // A test may have finished the part itself; it is not finished twice.
    if (part && !part->FinishedFlag()) part->Finish(false);
    part = nullptr;
    if (body) body->Clear();
    for (auto& c : opened) c->Close();
    opened.clear();
    for (auto& p : parties) p->Close();
    parties.clear();
    if (core) core->Close();
    if (channel) channel->Close();
    if (global) global->Teardown();
    owner = nullptr;
    StopFabrion();
    if (center) center->Clear();
    if (connecter) connecter->Stop();
    // The connecter comes from Wirespan.dll, so the fixture's reference and the one the front
    // holds are dropped before that module is terminated.
    connecter = nullptr;
    front = nullptr;
    body = nullptr;
    EXPECT_EQ(S_OK, TerminateModule(L"Wirespan.dll"));
    WSACleanup();
    g_kernParameters = saved;
  }

  // Makes both this node's window and each party's holdings, so the two sides agree on size, block
  // and starting point. EXPECT is used because ASSERT cannot stand in a function that returns a
  // value.
  CQKPtr<ISampleManager> NewWindow() {
    CQKPtr<ISampleManager> m;
    EXPECT_EQ(S_OK, front->tessory->CreateSampleManager(m.Put()));
    EXPECT_EQ(S_OK, m->SetWindow(kWindow, kBlock));
    EXPECT_EQ(S_OK, m->Restart(0, 1));
    return m;
  }
  // A party holding header 1 and packages [0, count).
  CQKPtr<CFixtureParty> Serve(uint32_t count, Manner manner) {
    // The count should not exceed kWindow, as the holdings are a window of the same size as this
    // node's.
    CQKPtr<ISampleManager> holdings = NewWindow();
    CQKPtr<IMediaHeader> header;
    EXPECT_EQ(S_OK, front->tessory->CreateMediaHeader(1, nullptr, header.Put()));
    EXPECT_EQ(S_OK, holdings->AddHeader(header.Get()));
    for (uint32_t id = 0; id < count; ++id) {
      CQKPtr<IMediaPackage> package;
      EXPECT_EQ(S_OK, front->tessory->CreateMediaPackage(id, 1, id * 40, id * 40 + 40, nullptr, package.Put()));
      EXPECT_EQ(S_OK, holdings->AddPackage(package.Get()));
    }
    CQKPtr<CFixtureParty> party = CreatePooled<CFixtureParty>();
    EXPECT_EQ(S_OK, party->Open(connecter.Get(), holdings.Get(), manner));
    // Kept here so that TearDown closes the party even when the test has dropped its own pointer.
    parties.push_back(party);
    return party;
  }
  // An outgoing connection to `party`, connected, offered as unused.
  CQKPtr<IComm> Offer(CFixtureParty* party, bool server) {
    PeerTraits peer{};
    // Decides whether the part sees a media server or a peer; a foreign status is punished
    // differently for the two.
    peer.IsServer = server ? 1 : 0;
    CQKPtr<CCommunicationTraits> traits = CreateCommunicationTraits(16, &peer);
    CQKPtr<IComm> comm;
    EXPECT_EQ(S_OK, center->Connect(16, party->Where(), nullptr, traits.Get(), comm.Put(), 1, 1));
    // The caller gets null and has to check it; nothing was offered to the part.
    if (!comm) return comm;
    opened.push_back(comm);
    // Waits without ticking, so the part does not run before the connection is up and listed as
    // unused; a later tick then takes it.
    EXPECT_TRUE(WaitFor([&] { return comm->IsConnected(); }));
    owner->manager->unused.push_back(comm);
    return comm;
  }
  // Waits (bounded) for the network, ticking the thread body as worker 0
  // would.
  bool TickUntil(const std::function<bool()>& done) {
    // Checks the condition before the deadline and before the first tick, so a condition that
    // already holds returns true without any tick. Conditions therefore have to include something
    // that proves the work has begun.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      body->OnTick();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Waits like TickUntil but leaves the thread body alone, for steps in which the part must not
  // act yet.
  static bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Stays 0 when the window gives no information.
  uint32_t Held() {
    uint32_t count = 0;
    samples->GetPackageInfo(true, nullptr, nullptr, &count);
    return count;
  }
  // Compares with S_OK, so another success code such as S_FALSE also counts as not having the
  // header.
  bool HasHeader(uint32_t id) {
    CQKPtr<IMediaHeader> h;
    return samples->GetHeader(id, h.Put()) == S_OK;
  }
  // Also true of a connection that was never up, so it says something only because Offer waited
  // for the connect.
  bool Closed(IComm* comm) { return !comm->IsConnected(); }

  KernParameterBlock saved;
  CQKPtr<IConnecter> connecter;
  CQKPtr<CLoopbackFront> front;
  CQKPtr<ICommunicationCenter> center;
  CQKPtr<CThreadBody> body;
  CQKPtr<CGlobalCore> global;
  CQKPtr<IChannelInformation> info;
  CQKPtr<CChannelCore> channel;
  CQKPtr<CPlayChannelCore> core;
  CQKPtr<ISampleManager> samples;
  CQKPtr<CFakeOwner> owner;
  CQKPtr<CPhasePart_ObtainSample2> part;
  std::vector<CQKPtr<CFixtureParty>> parties;
  // Connections made by Offer. A second connection that the part opens itself is not listed here;
  // finishing the part closes it.
  std::vector<CQKPtr<IComm>> opened;
};

TEST_F(LoopbackFetch, FetchesTheWindowAPeerHolds) {
  CQKPtr<CFixtureParty> party = Serve(48, Manner::kHonest);
  CQKPtr<IComm> comm = Offer(party.Get(), false);
  ASSERT_TRUE(comm);
  // The header is awaited too, since it travels in a request of its own and the package count says
  // nothing about it.
  ASSERT_TRUE(TickUntil([&] { return Held() == 48 && HasHeader(1); }));
  EXPECT_EQ(part->EntryCount(), 1u);
  EXPECT_GE(party->Seen(62), 1u);
  EXPECT_GE(party->Seen(63), 1u);
  // Codes 62, 63 and 64 ask for status, headers and packages. The 48 packages are three blocks of
  // 16, hence at least three package requests.
  EXPECT_GE(party->Seen(64), 3u);
  IdRange range{};
  ASSERT_EQ(S_OK, samples->GetRange(&range));
  EXPECT_EQ(range.first, 0u);
  EXPECT_FALSE(Closed(comm.Get()));
}

TEST_F(LoopbackFetch, ALyingPeerIsDroppedAndAnHonestOneStillServes) {
  CQKPtr<CFixtureParty> liar = Serve(48, Manner::kStrayPackages);
  CQKPtr<IComm> lying = Offer(liar.Get(), false);
  ASSERT_TRUE(lying);
  // The entry count is 0 before the first tick as well; the package request seen by the party
  // proves that the entry existed and was dropped for its answer.
  ASSERT_TRUE(TickUntil([&] { return liar->Seen(64) >= 1 && part->EntryCount() == 0; }));
  // Dropping the entry and the connection going down are separate events on a real transport, so
  // the second is awaited on its own.
  ASSERT_TRUE(TickUntil([&] { return Closed(lying.Get()); }));
  EXPECT_EQ(Held(), 0u);
  IdRange range{};
  ASSERT_EQ(S_OK, samples->GetRange(&range));
  EXPECT_EQ(range.first, 0u);
  uint32_t headers = 0, packages = 0;
  samples->GetOccupiedCounts(true, &headers, &packages);
  // No reservation of the dropped party is left behind, otherwise its packages could not be asked
  // of another one.
  EXPECT_EQ(packages, 0u);

  // Serves ids 0 to 31, which the first party was also asked from, so success shows that they can
  // still be fetched.
  CQKPtr<CFixtureParty> honest = Serve(32, Manner::kHonest);
  CQKPtr<IComm> comm = Offer(honest.Get(), false);
  ASSERT_TRUE(comm);
  ASSERT_TRUE(TickUntil([&] { return Held() == 32; }));
  ASSERT_EQ(S_OK, samples->GetRange(&range));
  EXPECT_EQ(range.first, 0u);
}

TEST_F(LoopbackFetch, BadStatusesDropTheirParties) {
  struct Case {
    Manner manner;
    bool server;
    uint32_t rejection;
  };
  // A foreign echo from a peer and an oversized window from a server just cost the party its
  // place; a foreign echo from a server also marks the play channel rejected with 0xFFFFFFFF.
  for (const Case& c : {Case{Manner::kForeignStatus, false, 0u}, Case{Manner::kOversizeStatus, true, 0u},
                        Case{Manner::kForeignStatus, true, 0xFFFFFFFFu}}) {
    // The owner is shared by the three cases, so the mark of one must not be read as that of the
    // next.
    owner->rejection = 0;
    CQKPtr<CFixtureParty> party = Serve(48, c.manner);
    CQKPtr<IComm> comm = Offer(party.Get(), c.server);
    ASSERT_TRUE(comm);
    ASSERT_TRUE(TickUntil([&] { return party->Seen(62) >= 1 && part->EntryCount() == 0; }));
    ASSERT_TRUE(TickUntil([&] { return Closed(comm.Get()); }));
    EXPECT_EQ(owner->rejection, c.rejection);
    // A bad status is never followed by a header or package request.
    EXPECT_EQ(party->Seen(63) + party->Seen(64), 0u);
  }
  EXPECT_EQ(Held(), 0u);
}

TEST_F(LoopbackFetch, AnExtraSessionOpensASecondConnectionToTheSamePeer) {
  // Small sessions of one sample leave more to ask for, so the part wants an extra session and
  // opens a connection for it.
  g_kernParameters.ExpectSegCount = 1;
  g_kernParameters.ExpectSegCount_LeastSeed = 1;
  g_kernParameters.MoreTask_Expect_SegCount_OnPeer = 1;
  CQKPtr<CFixtureParty> party = Serve(64, Manner::kHonest);
  CQKPtr<IComm> comm = Offer(party.Get(), false);
  ASSERT_TRUE(comm);
  ASSERT_TRUE(TickUntil([&] {
    CPhasePart_ObtainSample2::EntryView v;
    // GetEntryView fails until the part has taken the offered connection, so its result is checked
    // before the view is read.
    return part->GetEntryView(0, &v) == S_OK && v.second;
  }));
  ASSERT_TRUE(TickUntil([&] { return Held() == 64 && HasHeader(1); }));
  CPhasePart_ObtainSample2::EntryView v;
  // The view holds a reference to the second connection, which lets the test still ask about it
  // after Finish has removed the entry.
  ASSERT_EQ(S_OK, part->GetEntryView(0, &v));
  ASSERT_TRUE(v.second);
  EXPECT_NE(v.second.Get(), comm.Get());
  EXPECT_TRUE(TickUntil([&] { return v.second->IsConnected(); }));
  EXPECT_EQ(party->Attached(), 2u);
  // Finish closes the connection the part opened itself, while the offered one stays with the
  // communication manager and remains connected.
  part->Finish(false);
  EXPECT_TRUE(TickUntil([&] { return !v.second->IsConnected(); }));
  EXPECT_FALSE(Closed(comm.Get()));
}

}  // namespace
}  // namespace fetchtest
