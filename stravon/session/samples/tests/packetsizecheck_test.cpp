// Packages stored before their media header: they pass unchecked, and when
// the header arrives the held ones that do not fit it are removed, so their
// ids are fetched again (from another party). Over a fake connection and a
// real sample manager.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "shared/buffer.h"
#include "shared/isamplemanager2.h"
#include "shared/pooled.h"
#include "stravon/core/heartbeat/tests/fakebody.h"
#include "stravon/core/net/tests/fakenet.h"
#include "stravon/session/samples/obtainsamplesession.h"
#include "stravon/session/samples/packetsizecheck.h"
#include "stravon/session/samples/tests/smallasfheader.h"
#include "tessory/common/objectlist.h"
#include "testing/fakes/corechain.h"
#include "testing/fakes/refusingsamplemanager.h"
#include "testing/fakes/tessoryfront.h"

using nettest::Bytes;

namespace {

constexpr uint32_t kBlock = 16;
constexpr uint32_t kPacket = 64;


enum class Kind { kSound, kShort, kLong, kNoise, kEmpty };

std::string Payload(Kind kind) {
  switch (kind) {
    case Kind::kSound: return samplestest::SmallSoundPacket(kPacket);
    case Kind::kShort: return samplestest::SmallSoundPacket(kPacket).substr(0, kPacket - 1);
    case Kind::kLong: return samplestest::SmallSoundPacket(kPacket) + "x";
    case Kind::kNoise: return samplestest::SmallNoise(kPacket);
    case Kind::kEmpty: return std::string();
  }
  return std::string();
}

// A sample manager built to ISampleManager alone (as an older module is):
// it reads from a real one but answers ISampleManager2 only when told to,
// then with the real one's.
class CNarrowSamples : public testfakes::CRefusingSampleManager {
 public:
  CNarrowSamples(ISampleManager* real, bool offerRemoval) : m_real(real), m_offerRemoval(offerRemoval) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    if (IsEqualQKIID(iid, ISampleManager2::Iid())) {
      if (out != nullptr) *out = nullptr;
      ++asked;
      return m_offerRemoval ? m_real->QueryInterface(iid, out) : E_NOINTERFACE;
    }
    return CRefusingSampleManager::QueryInterface(iid, out);
  }
  HRESULT GetHeader(uint32_t id, IMediaHeader** out) override { return m_real->GetHeader(id, out); }
  HRESULT GetPackages(const IdRange* run, IObjectList** out) override { return m_real->GetPackages(run, out); }
  int asked = 0;

 private:
  CQKPtr<ISampleManager> m_real;
  const bool m_offerRemoval;
};

class PacketSizeCheckTest : public testing::Test, protected testfakes::CCoreChain {
 protected:
  void SetUp() override {
    front = CreatePooled<testfakes::CTessoryFront>();
    ASSERT_EQ(BuildChain(front.Get(), L"S-7", 7), S_OK);
    ASSERT_EQ(front->tessory->CreateSampleManager(samples.Put()), S_OK);
    ASSERT_EQ(samples->SetWindow(64, kBlock), S_OK);
    // Start id 0, current header 1 (not held yet).
    ASSERT_EQ(samples->Restart(0, 1), S_OK);
    ASSERT_EQ(core->SetSampleManager(samples.Get()), S_OK);
  }
  void TearDown() override {
    for (auto& s : sessions) s->Abort();
    sessions.clear();
    CloseChain();
    StopFabrion();
  }

  CQKPtr<IMediaHeader> Header(uint32_t id, const std::string& bytes) {
    CQKPtr<IBuffer> data;
    EXPECT_EQ(MakeBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                         data.Put()),
              S_OK);
    CQKPtr<IMediaHeader> header;
    EXPECT_EQ(front->tessory->CreateMediaHeader(id, data.Get(), header.Put()), S_OK);
    return header;
  }
  void Store(uint32_t id, uint32_t headerId, Kind kind) {
    const std::string bytes = Payload(kind);
    CQKPtr<IBuffer> data;
    ASSERT_EQ(MakeBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                         data.Put()),
              S_OK);
    CQKPtr<IMediaPackage> package;
    ASSERT_EQ(front->tessory->CreateMediaPackage(id, headerId, id * 40, id * 40 + 40, data.Get(), package.Put()),
              S_OK);
    ASSERT_EQ(samples->AddPackage(package.Get()), S_OK);
  }
  std::set<uint32_t> Held() {
    std::set<uint32_t> ids;
    for (uint32_t id = 0; id < 4 * kBlock; ++id) {
      CQKPtr<IMediaPackage> p;
      if (samples->GetPackage(id, p.Put()) == S_OK) ids.insert(id);
    }
    return ids;
  }
  std::string HeldBytes(uint32_t id) {
    CQKPtr<IMediaPackage> p;
    CQKPtr<IQKUnknown> data;
    if (samples->GetPackage(id, p.Put()) != S_OK || p->GetData(data.Put()) != S_OK || !data) return "";
    CQKPtr<IBuffer> bytes = data.Query<IBuffer>();
    return std::string(reinterpret_cast<const char*>(bytes->GetData()), bytes->GetSize());
  }

  // A session against a party listing `headers` and holding [window).
  CQKPtr<CObtainSampleSession> Start(IdRange window, std::vector<uint32_t> headers) {
    CQKPtr<ISampleExistence> party;
    EXPECT_EQ(front->tessory->CreateSampleExistence(party.Put()), S_OK);
    EXPECT_EQ(party->SetWindow(&window), S_OK);
    EXPECT_EQ(party->SetAllPackages(true), S_OK);
    for (uint32_t h : headers) party->SetHeader(h, true);
    comm = CreatePooled<nettest::CFakeComm>();
    CQKPtr<CObtainSampleSession> s = CreatePooled<CObtainSampleSession>();
    sessions.push_back(s);
    EXPECT_EQ(s->Start(core.Get(), comm.Get(), 10, party.Get()), S_OK);
    return s;
  }
  void Echo(CMsgResponseHeader* r) {
    r->RequesterId.Set(core->Id());
    r->Result.Set(0);
    r->SessionText.SetText(L"S-7");
    r->SessionNumber.Set(7);
  }
  static Bytes Written(const CMsgRecord& record) {
    CQKPtr<IBufferBuilder> b;
    EXPECT_EQ(MakeBufferBuilder(b.Put()), S_OK);
    EXPECT_TRUE(record.WriteTo(b.Get()));
    return Bytes(b->GetData(), b->GetData() + b->GetSize());
  }
  // Answers the session's one request.
  void Answer(CObtainSampleSession* s, uint16_t code, const Bytes& body) {
    ASSERT_EQ(comm->Sent().size(), 1u);
    ASSERT_EQ(comm->Answer(comm->Sent()[0], code, body), S_OK);
    uint32_t hint = 0;
    EXPECT_EQ(static_cast<ITimePiece*>(s)->OnTimePiece(&hint), S_OK);
    int32_t state = -1;
    s->GetState(&state);
    EXPECT_EQ(state, FETCH_DONE);
  }
  Bytes Packages(IdRange run, const std::vector<std::pair<uint32_t, Kind>>& odd) {
    CGetPackagesResponse r;
    Echo(&r);
    for (uint32_t id = run.first; id < run.first + run.count; ++id) {
      Kind kind = Kind::kSound;
      for (const auto& o : odd)
        if (o.first == id) kind = o.second;
      const std::string bytes = Payload(kind);
      CPackageItemRecord& item = r.Packages.Add();
      item.PackageId.Set(id);
      item.HeaderId.Set(1);
      item.StartTime.Set(id * 40);
      item.EndTime.Set(id * 40 + 40);
      item.Data.Assign(bytes.data(), bytes.size());
    }
    return Written(r);
  }
  Bytes Headers(uint32_t id, const std::string& bytes) {
    CGetHeadersResponse r;
    Echo(&r);
    CHeaderItemRecord& item = r.Headers.Add();
    item.HeaderId.Set(id);
    item.Data.Assign(bytes.data(), bytes.size());
    return Written(r);
  }

  CQKPtr<testfakes::CTessoryFront> front;
  CQKPtr<ISampleManager> samples;
  CQKPtr<nettest::CFakeComm> comm;
  std::vector<CQKPtr<CObtainSampleSession>> sessions;
};

// A liar serves a block before anyone has the header: misfits of every kind
// pass. The header comes from a second party and removes them; a third,
// honest party is asked for the block again and fills the gaps.
TEST_F(PacketSizeCheckTest, MisfitsHeldBeforeTheirHeaderAreFetchedAgainFromAnotherParty) {
  const std::vector<std::pair<uint32_t, Kind>> odd = {
      {2, Kind::kShort}, {3, Kind::kLong}, {5, Kind::kNoise}, {9, Kind::kEmpty}};
  CQKPtr<CObtainSampleSession> liar = Start({0, kBlock}, {});
  ASSERT_EQ(comm->Sent().size(), 1u);
  Answer(liar.Get(), 64, Packages({0, kBlock}, odd));
  uint32_t received = 0, misfits = 0;
  liar->GetReceivedCount(&received);
  liar->GetMisfitCount(&misfits);
  EXPECT_EQ(received, kBlock);  // nothing to hold them to yet
  EXPECT_EQ(misfits, 0u);
  EXPECT_EQ(Held().size(), kBlock);

  CQKPtr<CObtainSampleSession> keeper = Start({0, kBlock}, {1});  // the block is held: only the header
  ASSERT_EQ(comm->Sent().size(), 1u);
  Answer(keeper.Get(), 63, Headers(1, samplestest::SmallAsfHeader(kPacket)));
  std::set<uint32_t> expected;
  for (uint32_t id = 0; id < kBlock; ++id) expected.insert(id);
  for (const auto& o : odd) expected.erase(o.first);
  EXPECT_EQ(Held(), expected);

  CQKPtr<CObtainSampleSession> honest = Start({0, kBlock}, {});
  ASSERT_EQ(comm->Sent().size(), 1u);
  Answer(honest.Get(), 64, Packages({0, kBlock}, {}));
  EXPECT_EQ(Held().size(), kBlock);
  for (const auto& o : odd) EXPECT_EQ(HeldBytes(o.first), samplestest::SmallSoundPacket(kPacket)) << o.first;
}

// Only packages of the headers given are judged, against their own layout;
// a header whose layout cannot be read judges nothing.
TEST_F(PacketSizeCheckTest, DropHeldMisfitsJudgesThePackagesOfTheGivenHeadersOnly) {
  struct Case {
    const char* name;
    std::string header1;  // stored bytes of header 1
    std::vector<uint32_t> given;
    uint32_t dropped;
    std::set<uint32_t> left;
  };
  const Case cases[] = {
      {"header 1 given", samplestest::SmallAsfHeader(kPacket), {1}, 3, {0, 4, 5, 6, 7}},
      {"header 1 twice", samplestest::SmallAsfHeader(kPacket), {1, 1}, 3, {0, 4, 5, 6, 7}},
      {"another header given", samplestest::SmallAsfHeader(kPacket), {3}, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"nothing given", samplestest::SmallAsfHeader(kPacket), {}, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"header without layout", "hdr", {1}, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(samples->Clear(), S_OK);
    ASSERT_EQ(samples->Restart(0, 1), S_OK);
    // Header 2 is held and announces the same layout; its packages are
    // never judged here, misfits or not.
    ASSERT_EQ(samples->AddHeader(Header(2, samplestest::SmallAsfHeader(kPacket)).Get()), S_OK);
    Store(0, 1, Kind::kSound);
    Store(1, 1, Kind::kShort);
    Store(2, 1, Kind::kNoise);
    Store(3, 1, Kind::kEmpty);
    Store(4, 2, Kind::kNoise);
    Store(5, 2, Kind::kSound);
    Store(6, 3, Kind::kNoise);
    Store(7, 1, Kind::kSound);
    ASSERT_EQ(samples->AddHeader(Header(1, c.header1).Get()), S_OK);
    CQKPtr<IObjectList> list;
    ASSERT_EQ(CreateObjectList(list.Put()), S_OK);
    for (uint32_t id : c.given) list->Add(Header(id, samplestest::SmallAsfHeader(kPacket)).Get());
    list->Add(nullptr);  // not a header: passed over
    EXPECT_EQ(CPacketSizeCheck::DropHeldMisfits(samples.Get(), list.Get()), c.dropped);
    EXPECT_EQ(Held(), c.left);
  }
  EXPECT_EQ(CPacketSizeCheck::DropHeldMisfits(nullptr, nullptr), 0u);
  EXPECT_EQ(CPacketSizeCheck::DropHeldMisfits(samples.Get(), nullptr), 0u);
}

// A sample manager without ISampleManager2 is asked for it and, not
// answering, keeps every package it holds: nothing is called past its
// ISampleManager. One that answers has the misfits removed.
TEST_F(PacketSizeCheckTest, DropHeldMisfitsRemovesOnlyThroughISampleManager2) {
  struct Case {
    bool offerRemoval;
    uint32_t dropped;
    std::set<uint32_t> left;
  };
  const Case cases[] = {{false, 0, {0, 1, 2, 3}}, {true, 2, {0, 3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offerRemoval);
    ASSERT_EQ(samples->Clear(), S_OK);
    ASSERT_EQ(samples->Restart(0, 1), S_OK);
    Store(0, 1, Kind::kSound);
    Store(1, 1, Kind::kShort);
    Store(2, 1, Kind::kNoise);
    Store(3, 1, Kind::kSound);
    ASSERT_EQ(samples->AddHeader(Header(1, samplestest::SmallAsfHeader(kPacket)).Get()), S_OK);
    CQKPtr<IObjectList> list;
    ASSERT_EQ(CreateObjectList(list.Put()), S_OK);
    list->Add(Header(1, samplestest::SmallAsfHeader(kPacket)).Get());
    CQKPtr<CNarrowSamples> narrow = CreatePooled<CNarrowSamples>(samples.Get(), c.offerRemoval);
    EXPECT_EQ(CPacketSizeCheck::DropHeldMisfits(narrow.Get(), list.Get()), c.dropped);
    EXPECT_EQ(narrow->asked, 1);
    EXPECT_EQ(Held(), c.left);
  }
  // The real sample manager answers both identities with one object.
  CQKPtr<ISampleManager2> removal;
  ASSERT_EQ(samples->QueryInterface(ISampleManager2::Iid(), removal.PutVoid()), S_OK);
  EXPECT_EQ(static_cast<ISampleManager*>(removal.Get()), samples.Get());
  EXPECT_FALSE(IsEqualQKIID(ISampleManager2::Iid(), ISampleManager::Iid()));
}

}  // namespace
