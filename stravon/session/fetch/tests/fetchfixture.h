// The sample-obtaining part's unit setting: fake connections that keep the
// requests handed to them, a fake communication manager and center, an
// owner over them and a real sample manager, cores over a thread body the
// test ticks by hand, and a party whose answers a test writes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/win32/tick.h"
#include "shared/buffer.h"
#include "shared/ifabrion.h"
#include "shared/pooled.h"
#include "stravon/core/comm/communicationtraits.h"
#include "stravon/core/heartbeat/tests/fakebody.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/core/net/netlinks.h"
#include "stravon/core/net/tests/fakenet.h"
#include "stravon/info/channelinformation.h"
#include "stravon/session/fetch/phasepart_obtainsample.h"
#include "stravon/session/fetch/tests/fakeowner.h"
#include "stravon/session/fetch/tests/fakeparty.h"
#include "stravon/session/samples/samplestatus.h"
#include "stravon/session/samples/tests/smallasfheader.h"
#include "tessory/tessory.h"
#include "testing/fakes/corechain.h"
#include "testing/fakes/tessoryfront.h"

namespace fetchtest {

using nettest::Bytes;
namespace tclock = platform::testclock;

using testfakes::CTessoryFront;

inline Bytes Written(const CMsgRecord& record) {
  CQKPtr<IBufferBuilder> b;
  EXPECT_EQ(MakeBufferBuilder(b.Put()), S_OK);
  EXPECT_TRUE(record.WriteTo(b.Get()));
  return Bytes(b->GetData(), b->GetData() + b->GetSize());
}

template <class Record>
void ReadBody(IMessage* msg, Record* record) {
  CQKPtr<IBufferBuilder> b;
  ASSERT_EQ(msg->GetBufferBuilder(b.Put()), S_OK);
  ASSERT_TRUE(record->ReadFrom(b->GetData(), b->GetSize()));
}

inline uint32_t SequenceOf(IMessage* msg) {
  uint32_t seq = 0;
  msg->GetSequence(&seq);
  return seq;
}

constexpr uint32_t kWindow = 64;
constexpr uint32_t kBlock = 16;

class FetchFixture : public ::testing::Test, protected testfakes::CCoreChain {
 protected:
  void SetUp() override {
    saved = g_kernParameters;
    tclock::Freeze();
    front = CreatePooled<CTessoryFront>();
    ASSERT_EQ(BuildChain(front.Get(), L"S-7", 7), S_OK);
    ASSERT_EQ(front->tessory->CreateSampleManager(samples.Put()), S_OK);
    ASSERT_EQ(samples->SetWindow(kWindow, kBlock), S_OK);
    ASSERT_EQ(samples->Restart(0, 1), S_OK);  // start id 0, current header 1
    ASSERT_EQ(core->SetSampleManager(samples.Get()), S_OK);
    owner = CreatePooled<CFakeOwner>();
    owner->samples = samples;
    owner->manager = CreatePooled<CFakeManager>();
    center = CreatePooled<CFakeCenter>();
    owner->center = CQKPtr<ICommunicationCenter>(center.Get());
    ASSERT_EQ(CPhasePart_ObtainSample2::Create(owner.Get(), &part), S_OK);
    ASSERT_EQ(part->AttachPlayChannel(core.Get()), S_OK);
  }
  void TearDown() override {
    if (part && !part->FinishedFlag()) part->Finish(false);
    part = nullptr;
    body->Clear();
    CloseChain();
    owner = nullptr;
    StopFabrion();
    tclock::Thaw();
    g_kernParameters = saved;
  }

  // One tick of the kernel: the part, then every registered session.
  void Tick() {
    uint32_t hint = 0;
    static_cast<ITimePiece*>(part.Get())->OnTimePiece(&hint);
    PollSessions();
  }
  void PollSessions() {
    std::vector<ITimePiece*> pieces = body->pieces;
    for (ITimePiece* piece : pieces) {
      if (piece == static_cast<ITimePiece*>(part.Get())) continue;
      if (std::find(body->pieces.begin(), body->pieces.end(), piece) == body->pieces.end()) continue;
      uint32_t hint = 0;
      piece->OnTimePiece(&hint);
    }
  }
  // Sessions registered now.
  size_t Sessions() const { return body->pieces.size() - 1; }

  // A party's holdings: ids [first, first + count), headers listed.
  CQKPtr<ISampleExistence> Holdings(IdRange window, std::vector<uint32_t> headers = {1}) {
    CQKPtr<ISampleExistence> e;
    EXPECT_EQ(front->tessory->CreateSampleExistence(e.Put()), S_OK);
    EXPECT_EQ(e->SetWindow(&window), S_OK);
    EXPECT_EQ(e->SetAllPackages(true), S_OK);
    for (uint32_t h : headers) e->SetHeader(h, true);
    return e;
  }
  void Echo(CMsgResponseHeader* r, bool foreign = false) {
    GUID id = core->Id();
    if (foreign) id.Data1 ^= 0xFFFFFFFFu;
    r->RequesterId.Set(id);
    r->Result.Set(0);
    r->SessionText.SetText(L"S-7");
    r->SessionNumber.Set(7);
  }
  Bytes StatusAnswer(ISampleExistence* holdings, bool foreign = false) {
    CGetSampleStatusResponse r;
    Echo(&r, foreign);
    EXPECT_EQ(WriteSampleStatus(holdings, &r.Status), S_OK);
    return Written(r);
  }
  // Answers the pending status request of `comm`.
  void AnswerStatus(CPartyComm* comm, ISampleExistence* holdings, bool foreign = false) {
    auto pending = comm->Pending(62);
    ASSERT_EQ(pending.size(), 1u);
    ASSERT_EQ(comm->Answer(SequenceOf(pending[0].Get()), 62, StatusAnswer(holdings, foreign)), S_OK);
  }
  // The parties' media header: a small ASF header of one wmv2 stream,
  // every packet kFetchPacket bytes, as a sound packet of it.
  static constexpr uint32_t kFetchPacket = 64;
  static std::string FetchHeaderBytes() { return samplestest::SmallAsfHeader(kFetchPacket, 1, 0, 0x32564D57u); }
  // Answers every pending header and package request with what it asks
  // for; `shift` moves the package ids (a lying party). The count answered.
  size_t AnswerSamples(CPartyComm* comm, uint32_t shift = 0) {
    size_t n = 0;
    for (auto& m : comm->Pending(63)) {
      CGetHeadersRequest request;
      ReadBody(m.Get(), &request);
      CGetHeadersResponse r;
      Echo(&r);
      for (size_t i = 0; i < request.HeaderIds.Value().Size(); ++i) {
        CHeaderItemRecord& item = r.Headers.Add();
        item.HeaderId.Set(request.HeaderIds.Value()[i]);
        const std::string header = FetchHeaderBytes();
        item.Data.Assign(header.data(), header.size());
      }
      EXPECT_EQ(comm->Answer(SequenceOf(m.Get()), 63, Written(r)), S_OK);
      ++n;
    }
    for (auto& m : comm->Pending(64)) {
      CGetPackagesRequest request;
      ReadBody(m.Get(), &request);
      CGetPackagesResponse r;
      Echo(&r);
      for (size_t i = 0; i < request.Runs.Value().Size(); ++i) {
        const uint32_t first = MsgRangeFirst(request.Runs.Value()[i]);
        const uint32_t count = MsgRangeCount(request.Runs.Value()[i]);
        for (uint32_t id = first; id < first + count; ++id) {
          CPackageItemRecord& item = r.Packages.Add();
          item.PackageId.Set(id + shift);
          item.HeaderId.Set(1);
          item.StartTime.Set(id * 40);
          item.EndTime.Set(id * 40 + 40);
          const std::string packet = samplestest::SmallSoundPacket(kFetchPacket);
          item.Data.Assign(packet.data(), packet.size());
        }
      }
      EXPECT_EQ(comm->Answer(SequenceOf(m.Get()), 64, Written(r)), S_OK);
      ++n;
    }
    return n;
  }
  // Times out every pending sample request of `comm`.
  size_t TimeOutSamples(CPartyComm* comm) {
    size_t n = 0;
    for (uint16_t code : {uint16_t{63}, uint16_t{64}})
      for (auto& m : comm->Pending(code)) {
        comm->Timeout(SequenceOf(m.Get()));
        ++n;
      }
    return n;
  }

  CPhasePart_ObtainSample2::EntryView View(size_t i = 0) {
    CPhasePart_ObtainSample2::EntryView v;
    EXPECT_EQ(part->GetEntryView(i, &v), S_OK);
    return v;
  }
  std::pair<uint32_t, uint32_t> Occupied() {
    uint32_t headers = 0;
    uint32_t packages = 0;
    samples->GetOccupiedCounts(true, &headers, &packages);
    return {headers, packages};
  }
  bool HasPackage(uint32_t id) {
    CQKPtr<IMediaPackage> p;
    return samples->GetPackage(id, p.Put()) == S_OK;
  }
  bool HasHeader(uint32_t id) {
    CQKPtr<IMediaHeader> h;
    return samples->GetHeader(id, h.Put()) == S_OK;
  }
  uint32_t HeldPackages() {
    uint32_t count = 0;
    samples->GetPackageInfo(true, nullptr, nullptr, &count);
    return count;
  }
  // Puts `comm` on the unused list and ticks once so the part takes it.
  void Take(CPartyComm* comm) {
    owner->manager->unused.push_back(CQKPtr<IComm>(static_cast<IComm*>(comm)));
    Tick();
  }

  KernParameterBlock saved;
  CQKPtr<CTessoryFront> front;
  CQKPtr<ISampleManager> samples;
  CQKPtr<CFakeOwner> owner;
  CQKPtr<CFakeCenter> center;
  CQKPtr<CPhasePart_ObtainSample2> part;
};

}  // namespace fetchtest
