// Answers of a party as the sample-obtaining part reads them: the input is
// a run of chunks (uint16 length, then the bytes), each the members of one
// answer after a well-echoed response header: the first answers the status
// request, the next ones the header and package requests in the order they
// were sent. Between rounds the clock moves past any delay. Whatever the
// party says, nothing is stored that was not asked for, the window never
// moves past the highest id asked for, and finishing gives every
// reservation back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/win32/tick.h"
#include "shared/buffer.h"
#include "shared/ifabrion.h"
#include "shared/pooled.h"
#include "stravon/core/heartbeat/tests/fakebody.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "stravon/core/net/netlinks.h"
#include "stravon/info/channelinformation.h"
#include "stravon/session/fetch/phasepart_obtainsample.h"
#include "stravon/session/fetch/tests/fakeowner.h"
#include "stravon/session/fetch/tests/fakeparty.h"
#include "stravon/session/samples/samplefetchmessages.h"
#include "tessory/tessory.h"
#include "testing/fakes/corechain.h"
#include "testing/fakes/tessoryfront.h"

namespace {

using namespace fetchtest;
using Bytes = std::vector<uint8_t>;

using CFront = testfakes::CTessoryFront;

struct World : testfakes::CCoreChain {
  CQKPtr<CFront> front;
};

World& TheWorld() {
  static World* world = [] {
    auto* w = new World;
    platform::testclock::Freeze();
    w->front = CreatePooled<CFront>();
    w->BuildChain(w->front.Get(), L"S", 3);
    return w;
  }();
  return *world;
}

// A response header echoing the play channel, with `members` inside its
// record (the record's length counts them).
Bytes Answer(const World& w, const uint8_t* members, size_t size) {
  CMsgResponseHeader header;
  header.RequesterId.Set(w.core->Id());
  header.Result.Set(0);
  header.SessionText.SetText(L"S");
  header.SessionNumber.Set(3);
  CQKPtr<IBufferBuilder> b;
  if (FAILED(MakeBufferBuilder(b.Put())) || !header.WriteTo(b.Get())) abort();
  Bytes bytes(b->GetData(), b->GetData() + b->GetSize());
  bytes.insert(bytes.end(), members, members + size);
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(length >> (8 * i));
  return bytes;
}

uint32_t SequenceOf(IMessage* msg) {
  uint32_t seq = 0;
  msg->GetSequence(&seq);
  return seq;
}

struct Chunks {
  const uint8_t* data;
  size_t size;
  bool Next(const uint8_t** chunk, size_t* n) {
    if (size < 2) return false;
    size_t want = data[0] | (size_t{data[1]} << 8);
    data += 2;
    size -= 2;
    if (want > size) want = size;
    *chunk = data;
    *n = want;
    data += want;
    size -= want;
    return true;
  }
};

void Tick(CPhasePart_ObtainSample2* part, hbtest::CFakeBody* body) {
  uint32_t hint = 0;
  static_cast<ITimePiece*>(part)->OnTimePiece(&hint);
  std::vector<ITimePiece*> pieces = body->pieces;
  for (ITimePiece* piece : pieces) {
    if (piece == static_cast<ITimePiece*>(part)) continue;
    bool still = false;
    for (ITimePiece* p : body->pieces) still = still || p == piece;
    if (still) piece->OnTimePiece(&hint);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = TheWorld();
  CQKPtr<ISampleManager> samples;
  w.front->tessory->CreateSampleManager(samples.Put());
  samples->SetWindow(64, 16);
  samples->Restart(0, 1);
  w.core->SetSampleManager(samples.Get());
  CQKPtr<CFakeOwner> owner = CreatePooled<CFakeOwner>();
  owner->samples = samples;
  owner->manager = CreatePooled<CFakeManager>();
  CQKPtr<CPhasePart_ObtainSample2> part;
  CPhasePart_ObtainSample2::Create(owner.Get(), &part);
  part->AttachPlayChannel(w.core.Get());
  CQKPtr<CPartyComm> comm = MakeParty((size % 2) == 1);
  owner->manager->unused.push_back(CQKPtr<IComm>(comm.Get()));
  Tick(part.Get(), w.body.Get());

  Chunks chunks{data, size};
  std::vector<std::pair<uint64_t, uint64_t>> asked;  // [first, end) of every run asked for
  uint64_t highest = 0;
  size_t answered = 0;
  for (int round = 0; round < 16 && part->EntryCount() == 1; ++round) {
    bool any = false;
    for (size_t i = answered; i < comm->messages.size(); ++i) {
      IMessage* msg = comm->messages[i].Get();
      uint16_t code = 0;
      msg->GetCode(&code);
      if (code == 64) {
        CGetPackagesRequest request;
        CQKPtr<IBufferBuilder> b;
        msg->GetBufferBuilder(b.Put());
        if (request.ReadFrom(b->GetData(), b->GetSize()))
          for (size_t r = 0; r < request.Runs.Value().Size(); ++r) {
            const uint64_t first = MsgRangeFirst(request.Runs.Value()[r]);
            const uint64_t end = first + MsgRangeCount(request.Runs.Value()[r]);
            asked.emplace_back(first, end);
            if (end > highest) highest = end;
          }
      }
      const uint8_t* chunk = nullptr;
      size_t n = 0;
      if (!chunks.Next(&chunk, &n)) continue;  // left unanswered
      comm->Answer(SequenceOf(msg), code, Answer(w, chunk, n));
      any = true;
    }
    answered = comm->messages.size();
    Tick(part.Get(), w.body.Get());
    platform::testclock::Advance(4000);
    Tick(part.Get(), w.body.Get());
    if (!any && chunks.size < 2) break;
  }

  // Only what was asked for is stored; the window follows no other id.
  uint32_t count = 0;
  samples->GetPackageInfo(true, nullptr, nullptr, &count);
  uint64_t id = 0;
  for (uint32_t k = 0; k < count && id <= 0xFFFFFFFFu; ++k) {
    CQKPtr<IMediaPackage> package;
    if (FAILED(samples->FindPackage(static_cast<uint32_t>(id), true, package.Put())) || !package) abort();
    uint32_t found = 0;
    package->GetPackageId(&found);
    bool inside = false;
    for (const auto& run : asked) inside = inside || (found >= run.first && found < run.second);
    if (!inside) abort();
    id = uint64_t{found} + 1;
  }
  IdRange range{};
  samples->GetRange(&range);
  if (range.first > highest) abort();

  part->Finish(false);
  uint32_t headers = 0, packages = 0;
  samples->GetOccupiedCounts(true, &headers, &packages);
  if (headers != 0 || packages != 0) abort();
  if (w.body->pieces.size() != 1) abort();  // only the finished part
  w.body->Clear();
  part = nullptr;
  w.core->SetSampleManager(nullptr);
  return 0;
}
