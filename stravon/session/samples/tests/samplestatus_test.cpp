// Sample status: an existence written into a status record and built back
// from it, over edge windows, both bitmap forms and hostile answers.
#include <gtest/gtest.h>

#include <vector>

#include "shared/buffer.h"
#include "shared/pooled.h"
#include "stravon/session/samples/packagebitmap.h"
#include "stravon/session/samples/samplestatus.h"
#include "tessory/tessory.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Makes a new factory on each call. Callers use it as a temporary, so an existence built through
// it has to stay usable after the caller's pointer to the factory is gone.
CQKPtr<ITessory> Factory() { return CQKPtr<ITessory>(CreatePooled<CTessory>()); }

CQKPtr<ISampleExistence> NewExistence() {
  CQKPtr<ISampleExistence> e;
  EXPECT_EQ(Factory()->CreateSampleExistence(e.Put()), S_OK);
  return e;
}

// An existence over `window` with `runs` held and `headers` held.
CQKPtr<ISampleExistence> Existence(IdRange window, const std::vector<IdRange>& runs,
                                   const std::vector<uint32_t>& headers = {}) {
  // The window is set before the runs, because the ids of the runs are meant to lie inside it.
  CQKPtr<ISampleExistence> e = NewExistence();
  EXPECT_EQ(e->SetWindow(&window), S_OK);
  for (const IdRange& r : runs) EXPECT_EQ(e->SetPackages(&r, true), S_OK);
  for (uint32_t h : headers) EXPECT_EQ(e->SetHeader(h, true), S_OK);
  return e;
}

// Which ids of the window are held, as a bit vector.
std::vector<bool> Held(ISampleExistence* e) {
  // Index 0 of the result is the window's first id, so vectors from two existences compare by
  // position and the windows have to be compared separately. An id whose query sets nothing counts
  // as not held.
  IdRange w{};
  EXPECT_EQ(e->GetWindow(&w), S_OK);
  std::vector<bool> held(w.count);
  for (uint32_t i = 0; i < w.count; ++i) {
    bool b = false;
    e->HasPackage(w.first + i, &b);
    held[i] = b;
  }
  return held;
}

std::vector<uint32_t> Headers(ISampleExistence* e) {
  // The count is asked for first to size the array; with no headers the second call is skipped, as
  // there is no array to fill.
  int32_t n = 0;
  EXPECT_EQ(e->GetHeaderCount(&n), S_OK);
  std::vector<uint32_t> ids(n);
  int32_t got = 0;
  if (n > 0) {
    EXPECT_EQ(e->GetHeaders(n, ids.data(), &got), S_OK);
  }
  return ids;
}

// The record written from `from`, sent as an answer's bytes, read back and
// decoded.
CQKPtr<ISampleExistence> ThroughTheWire(ISampleExistence* from, CGetSampleStatusResponse* received) {
  // The received record belongs to the caller, who can then check which bitmap form was sent as
  // well as what it decoded to.
  CGetSampleStatusResponse answer;
  answer.Result.Set(0);
  EXPECT_EQ(WriteSampleStatus(from, &answer.Status), S_OK);
  CQKPtr<IBufferBuilder> b;
  EXPECT_EQ(MakeBufferBuilder(b.Put()), S_OK);
  EXPECT_TRUE(answer.WriteTo(b.Get()));
  EXPECT_TRUE(received->ReadFrom(b->GetData(), b->GetSize()));
  CQKPtr<ISampleExistence> out;
  EXPECT_EQ(DecodeStatusResponse(Factory().Get(), received->Status, out.Put()), S_OK);
  return out;
}

// The coded field is what the test expects of the written record, not an input to it.
struct WindowCase {
  const char* name;
  IdRange window;
  std::vector<IdRange> runs;
  bool coded;  // the shorter form chosen
};

TEST(SampleStatus, EdgeWindowsRoundTripThroughTheWire) {
  const uint32_t cap = ISampleExistence::kMaxWindowCount;
  // The coded form is expected only where it is strictly shorter. Runs at the ends: 13 plain
  // bytes, 1F, ten 00, 80, 0F, become 1F 00 09 80 0F 00, six bytes. Alternating bits: 55 0A and
  // six 00 become 55 00 0A 00 05, five bytes against eight. One id held gives 01, one byte either
  // way, so it stays plain; one id not held would grow from 00 to 00 00.
  const WindowCase cases[] = {
      {"empty window", {500, 0}, {}, false},
      {"one id held", {7, 1}, {{7, 1}}, false},
      {"one id not held", {7, 1}, {}, false},
      {"runs at the ends", {1000, 100}, {{1000, 5}, {1095, 5}}, true},
      {"alternating bits", {0, 64}, {{0, 1}, {2, 1}, {4, 1}, {6, 1}, {9, 1}, {11, 1}}, true},
      {"full cap all held", {0xFFFFFFFFu - cap, cap}, {{0xFFFFFFFFu - cap, cap}}, true},
      {"full cap nothing held", {0, cap}, {}, true},
      {"count not a multiple of 8", {40, 13}, {{44, 9}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CQKPtr<ISampleExistence> from = Existence(c.window, c.runs, {3, 9, 12});
    CGetSampleStatusResponse received;
    CQKPtr<ISampleExistence> to = ThroughTheWire(from.Get(), &received);
    ASSERT_TRUE(to);
    IdRange w{};
    ASSERT_EQ(to->GetWindow(&w), S_OK);
    EXPECT_EQ(w.first, c.window.first);
    EXPECT_EQ(w.count, c.window.count);
    EXPECT_EQ(Held(to.Get()), Held(from.Get()));
    EXPECT_EQ(Headers(to.Get()), (std::vector<uint32_t>{3, 9, 12}));
    // One bit for each id, rounded up to whole bytes: 13 ids take 2 bytes and an empty window
    // takes none.
    const size_t plain = (static_cast<size_t>(c.window.count) + 7) / 8;
    if (c.coded != (received.Status.Coded.Get() == 1)) {
      ADD_FAILURE() << "coded flag " << int(received.Status.Coded.Get());
    }
    // The size is checked against the form that actually arrived, so a wrong flag above does not
    // hide a wrong length.
    if (received.Status.Coded.Get() == 1) {
      EXPECT_LT(received.Status.Bitmap.Value().Size(), plain);
    } else {
      EXPECT_EQ(received.Status.Bitmap.Value().Size(), plain);
    }
  }
}

TEST(SampleStatus, TheWrittenBitmapHasTheDocumentedLayout) {
  // The lowest bit of a byte is the earliest id. 100 and 103 are bits 0 and 3 of the first byte, 1
  // + 8 = 0x09; 108 to 111 are bits 0 to 3 of the second, 0x0F. Coding would give 09 0F 00, longer
  // than two bytes, so the plain form is kept.
  CQKPtr<ISampleExistence> e = Existence({100, 12}, {{100, 1}, {103, 1}, {108, 4}});
  CSampleStatusRecord record;
  ASSERT_EQ(WriteSampleStatus(e.Get(), &record), S_OK);
  EXPECT_EQ(record.Coded.Get(), 0);
  EXPECT_EQ(record.Window.Get(), MsgPackRange(100, 12));
  ASSERT_EQ(record.Bitmap.Value().Size(), 2u);
  EXPECT_EQ(record.Bitmap.Value().Data()[0], 0x09);
  EXPECT_EQ(record.Bitmap.Value().Data()[1], 0x0F);  // bits past the count are 0
  EXPECT_EQ(record.HeaderIds.Value().Size(), 0u);
}

TEST(SampleStatus, WithoutAnExistenceNothingIsWritten) {
  CSampleStatusRecord record;
  // A missing existence is not an error: the answer is S_FALSE and the record keeps its empty
  // values.
  EXPECT_EQ(WriteSampleStatus(nullptr, &record), S_FALSE);
  EXPECT_EQ(record.Window.Get(), 0u);
  EXPECT_EQ(record.Bitmap.Value().Size(), 0u);
}

TEST(SampleStatus, AnEmptyWindowCarriesTheHeaderIdsOnly) {
  // The headers are set as 5, 1 and must be written in ascending order.
  CQKPtr<ISampleExistence> e = Existence({0, 0}, {}, {5, 1});
  CSampleStatusRecord record;
  ASSERT_EQ(WriteSampleStatus(e.Get(), &record), S_OK);
  EXPECT_EQ(record.Bitmap.Value().Size(), 0u);
  ASSERT_EQ(record.HeaderIds.Value().Size(), 2u);
  EXPECT_EQ(record.HeaderIds.Value()[0], 1u);
  EXPECT_EQ(record.HeaderIds.Value()[1], 5u);
}

// A record as a peer might send it.
CSampleStatusRecord* Record(CSampleStatusRecord* r, IdRange window, const Bytes& bitmap, bool coded) {
  // The values go in unchecked, so a record can hold a window that no existence would accept. The
  // pointer passed in is returned so that the call can stand inside another one's arguments.
  r->Window.Set(MsgPackRange(window.first, window.count));
  r->Bitmap.Assign(bitmap.data(), bitmap.size());
  r->Coded.Set(coded ? 1 : 0);
  return r;
}

TEST(SampleStatus, AShortBitmapExtendsItsLastBitAndALongOneIsCut) {
  CSampleStatusRecord shortOne;
  CQKPtr<ISampleExistence> e;
  // 0x80 says that ids 0 to 6 are missing and id 7 is held; ids 8 to 19 have no bits of their own
  // and take over that last 1.
  ASSERT_EQ(DecodeStatusResponse(Factory().Get(), *Record(&shortOne, {0, 20}, {0x80}, false), e.Put()), S_OK);
  std::vector<bool> expect(20, false);
  for (int i = 7; i < 20; ++i) expect[i] = true;
  EXPECT_EQ(Held(e.Get()), expect);

  CSampleStatusRecord longOne;
  e = nullptr;
  // Three ids use only the low bits of 0x05, which are 1, 0, 1; the two FF bytes after it must not
  // matter.
  ASSERT_EQ(DecodeStatusResponse(Factory().Get(), *Record(&longOne, {10, 3}, {0x05, 0xFF, 0xFF}, false), e.Put()),
            S_OK);
  EXPECT_EQ(Held(e.Get()), (std::vector<bool>{true, false, true}));

  CSampleStatusRecord none;
  e = nullptr;
  // An empty bitmap has no last bit to extend, so nothing is held, even with the coded flag set.
  ASSERT_EQ(DecodeStatusResponse(Factory().Get(), *Record(&none, {10, 30}, {}, true), e.Put()), S_OK);
  EXPECT_EQ(Held(e.Get()), std::vector<bool>(30, false));
}

TEST(SampleStatus, HostileAnswersAreRefusedAndBuildNothing) {
  const uint32_t cap = ISampleExistence::kMaxWindowCount;
  // A coded bitmap claiming more than the widest window: 3000 pairs of
  // 256 bytes each, far beyond the cap.
  Bytes bomb;
  // The pairs would decode to 768000 bytes, while the window of 64 used below needs only 8.
  for (int i = 0; i < 3000; ++i) {
    bomb.push_back(0xFF);
    bomb.push_back(0xFF);
  }
  struct Hostile {
    const char* name;
    IdRange window;
    Bytes bitmap;
    bool coded;
    HRESULT expect;
  };
  // The second window starts at a valid id, but 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, so
  // checking the count alone would let it through.
  const Hostile cases[] = {
      {"window above the cap", {0, cap + 1}, {0xFF}, false, E_INVALIDARG},
      {"window past the last id", {0xFFFFFFF0u, 0x20}, {0xFF}, false, E_INVALIDARG},
      {"largest count", {0, 0xFFFFFFFFu}, {}, false, E_INVALIDARG},
      {"decodes beyond the cap", {0, 64}, bomb, true, E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CSampleStatusRecord r;
    // Starts as a non-null marker that is never dereferenced, to show that a refusal sets the
    // result to null and does not merely leave it alone.
    ISampleExistence* out = reinterpret_cast<ISampleExistence*>(0x1);
    EXPECT_EQ(DecodeStatusResponse(Factory().Get(), *Record(&r, c.window, c.bitmap, c.coded), &out), c.expect);
    EXPECT_EQ(out, nullptr);
  }
  CSampleStatusRecord r;
  EXPECT_EQ(DecodeStatusResponse(nullptr, r, nullptr), E_POINTER);
}

TEST(SampleStatus, ACodedBitmapUpToTheCapIsTakenAndItsExtraBitsIgnored) {
  // 1000 pairs decode to 256000 bytes (under the cap) for a window of 16.
  Bytes coded;
  for (int i = 0; i < 1000; ++i) {
    coded.push_back(0xFF);
    coded.push_back(0xFF);
  }
  CSampleStatusRecord r;
  CQKPtr<ISampleExistence> e;
  // The window of 16 reads just the first two decoded bytes. A decoded size far above the window's
  // need is therefore accepted, unlike one above the cap.
  ASSERT_EQ(DecodeStatusResponse(Factory().Get(), *Record(&r, {0, 16}, coded, true), e.Put()), S_OK);
  EXPECT_EQ(Held(e.Get()), std::vector<bool>(16, true));
}

}  // namespace
