// A status whose bitmap outgrows its field is cut to the widest window the
// field carries, and still reads back as the same holdings there.
#include <gtest/gtest.h>

#include <vector>

#include "stravon/core/kernel/kernelfabrion.h"
#include "stravon/session/answer/peeranswer.h"
#include "stravon/session/answer/statusfit.h"
#include "stravon/session/answer/tests/answerfakes.h"
#include "stravon/session/samples/packagebitmap.h"
#include "stravon/session/samples/samplestatus.h"
#include "tessory/tessory.h"
#include "testing/fakes/refusingsamplemanager.h"

using namespace answertest;

namespace {

// Plain bitmap bytes that do not code shorter: no escape bytes.
uint8_t PlainByte(size_t j) {
  // The value runs from 1 to 200, so the cast loses nothing and the pattern repeats every 200
  // bytes: j = 0 gives 1, j = 199 gives 200 and j = 200 gives 1 again, before escape bytes are
  // stepped over.
  uint8_t b = static_cast<uint8_t>(1 + j % 200);
  while (IsRunEscapeByte(b)) ++b;
  return b;
}

// Each byte depends on its position alone, so a shorter bitmap equals the start of a longer one.
std::vector<uint8_t> PlainBitmap(size_t bytes) {
  std::vector<uint8_t> v(bytes);
  for (size_t j = 0; j < bytes; ++j) v[j] = PlainByte(j);
  return v;
}

}  // namespace

// The largest record that still fits: both the bitmap and the window stand exactly at their
// limits. S_FALSE tells the caller that nothing was changed.
TEST(StatusFit, ARecordThatFitsStaysAsItIs) {
  CSampleStatusRecord record;
  const std::vector<uint8_t> bits = PlainBitmap(kMaxWireBitmapBytes);
  record.Window.Set(MsgPackRange(7, kMaxWireWindowCount));
  record.Bitmap.Assign(bits.data(), bits.size());
  EXPECT_EQ(FitStatusToWire(&record), S_FALSE);
  EXPECT_EQ(record.Window.Get(), MsgPackRange(7, kMaxWireWindowCount));
  EXPECT_EQ(record.Bitmap.Value().Size(), kMaxWireBitmapBytes);
}

// 70000 bytes hold 560000 ids, so bitmap and window agree at first and have to shrink together.
// The first id, 1000, stays, because the cut takes ids off the end.
TEST(StatusFit, APlainBitmapTooLongIsCutWithItsWindow) {
  CSampleStatusRecord record;
  const std::vector<uint8_t> bits = PlainBitmap(70000);
  record.Window.Set(MsgPackRange(1000, 560000));
  record.Bitmap.Assign(bits.data(), bits.size());
  EXPECT_EQ(FitStatusToWire(&record), S_OK);
  EXPECT_EQ(record.Window.Get(), MsgPackRange(1000, kMaxWireWindowCount));
  EXPECT_EQ(record.Coded.Get(), 0);
  ASSERT_EQ(record.Bitmap.Value().Size(), kMaxWireBitmapBytes);
  // Comparing with the start of the input shows that the front of the bitmap was kept, not merely
  // that the length is right.
  EXPECT_TRUE(std::equal(bits.begin(), bits.begin() + kMaxWireBitmapBytes, record.Bitmap.Value().Data()));
}

TEST(StatusFit, ACodedBitmapTooLongIsDecodedCutAndCodedAgain) {
  // Single escape bytes code longer, so a coded form this long is possible
  // only from a faulty writer; it is still cut soundly.
  std::vector<uint8_t> coded(70000, 0x01);
  CSampleStatusRecord record;
  // 560000 ids, eight for each byte of the coded form, so the window is also over the limit and
  // must come down with the bitmap.
  record.Window.Set(MsgPackRange(0, 70000 * 8));
  record.Coded.Set(1);
  record.Bitmap.Assign(coded.data(), coded.size());
  EXPECT_EQ(FitStatusToWire(&record), S_OK);
  EXPECT_EQ(record.Window.Get(), MsgPackRange(0, kMaxWireWindowCount));
  EXPECT_EQ(record.Bitmap.Value().Size(), kMaxWireBitmapBytes);
}

TEST(StatusFit, ACodedBitmapThatDecodesTooWideIsRefused) {
  std::vector<uint8_t> coded;
  // 35000 pairs make 70000 coded bytes, while the window of 1000 ids set below needs just 125
  // bytes of bitmap.
  for (int i = 0; i < 35000; ++i) coded.insert(coded.end(), {0xFF, 0xFF});
  CSampleStatusRecord record;
  record.Window.Set(MsgPackRange(0, 1000));
  record.Coded.Set(1);
  record.Bitmap.Assign(coded.data(), coded.size());
  EXPECT_EQ(FitStatusToWire(&record), E_FAIL);
  // A refused record keeps the length of its coded bitmap.
  EXPECT_EQ(record.Bitmap.Value().Size(), coded.size());
}

TEST(StatusFit, BitsPastAShortWindowAreCleared) {
  CSampleStatusRecord record;
  const std::vector<uint8_t> bits(70000, 0xFE);  // no escape byte: never coded
  record.Window.Set(MsgPackRange(0, 13));
  record.Bitmap.Assign(bits.data(), bits.size());
  EXPECT_EQ(FitStatusToWire(&record), S_OK);
  EXPECT_EQ(record.Window.Get(), MsgPackRange(0, 13));
  // 13 ids need (13 + 7) / 8 = 2 bytes, so the bitmap shrinks although the window is already short
  // enough.
  ASSERT_EQ(record.Bitmap.Value().Size(), 2u);
  EXPECT_EQ(record.Bitmap.Value().Data()[0], 0xFE);
  // The second byte carries ids 8 to 12 in its five lowest bits; the mask 0x1F keeps those and
  // clears the rest, which turns 0xFE into 0x1E.
  EXPECT_EQ(record.Bitmap.Value().Data()[1], 0xFE & 0x1F);
}

namespace {

// Hands out one existence; nothing else.
class CExistenceSamples : public testfakes::CRefusingSampleManager {
 public:
  // The temporary pointer takes a reference of its own and Detach passes that one to the caller,
  // so the member keeps its reference after each call.
  HRESULT GetExistence(ISampleExistence** out) override {
    *out = CQKPtr<ISampleExistence>(existence).Detach();
    return S_OK;
  }

  // Null until the test fills it through Put, which has to happen before a request reads the
  // holdings.
  CQKPtr<ISampleExistence> existence;
};

}  // namespace

// A node holding a window wider than a status field carries, in a pattern
// that does not code shorter, answers with the first part of its window.
TEST(StatusFit, AWideWindowIsAnsweredCut) {
  auto front = CreatePooled<CAnswerFront>();
  front->connecter = CQKPtr<IConnecter>(CreatePooled<CReplyConnecter>().Get());
  ASSERT_EQ(KeepFabrion(front.Get()), S_OK);

  // With a first id other than zero, an answer that lost the start of the window would show as
  // wrong.
  constexpr uint32_t kFirst = 4096;
  constexpr uint32_t kBytes = 80000;
  auto held = CreatePooled<CExistenceSamples>();
  ASSERT_EQ(front->tessory->CreateSampleExistence(held->existence.Put()), S_OK);
  // 80000 bytes of pattern cover 640000 ids, counted from kFirst.
  const IdRange window{kFirst, kBytes * 8};
  ASSERT_EQ(held->existence->SetWindow(&window), S_OK);
  for (uint32_t j = 0; j < kBytes; ++j) {
    const uint8_t b = PlainByte(j);
    for (uint32_t k = 0; k < 8; ++k) {
      // Bit k of byte j stands for id kFirst + 8 * j + k, lowest bit first: j = 2 and k = 3 give
      // 4096 + 16 + 3 = 4115. Ids whose bit is clear are left as not held.
      if ((b >> k) & 1u) {
        ASSERT_EQ(held->existence->SetPackage(kFirst + 8 * j + k, true), S_OK);
      }
    }
  }
  auto owner = CreatePooled<CAnswerOwner>();
  owner->SetSampleManager(held.Get());
  auto comm = CreatePooled<CSendingComm>();
  CQKPtr<IMessage> request =
      MakeRequest(kGetSampleStatusCode, RequestBody(kGetSampleStatusCode, kSessionText, kSessionNumber));
  bool handled = false;
  ASSERT_EQ(OnPeerRequest(owner.Get(), comm.Get(), request.Get(), &handled), S_OK);
  // The cut status still goes out as one message, not as several parts.
  ASSERT_EQ(comm->Sends().size(), 1u);
  CGetSampleStatusResponse answer;
  const Bytes body = BodyOf(comm->Sends()[0].Get());
  ASSERT_TRUE(answer.ReadFrom(body.data(), body.size()));
  CQKPtr<ISampleExistence> told;
  // Reading the answer back into an existence lets the check below ask both sides by package id,
  // whatever form the bitmap had on the wire.
  ASSERT_EQ(DecodeStatusResponse(front->tessory.Get(), answer.Status, told.Put()), S_OK);
  IdRange got{};
  told->GetWindow(&got);
  EXPECT_EQ(got.first, kFirst);
  EXPECT_EQ(got.count, kMaxWireWindowCount);
  // The ids are both ends of the cut window, the second id and one further in. The two sides are
  // compared with each other, since the pattern has held and missing ids alike.
  for (uint32_t id : {kFirst, kFirst + 1, kFirst + 777, kFirst + kMaxWireWindowCount - 1}) {
    bool a = false, b = false;
    held->existence->HasPackage(id, &a);
    told->HasPackage(id, &b);
    EXPECT_EQ(a, b) << id;
  }
  StopFabrion();
}
