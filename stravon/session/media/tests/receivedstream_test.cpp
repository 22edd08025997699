/*
 * These tests drive one received stream through its life: a header is set, packages are appended
 * or pulled from a play channel, and the bytes are read back, sought and copied. The fixture
 * builds a header with a fixed packet size, a fake channel and the prepared form of that header,
 * which is what a reader must see at offset zero. Because a package with id i is filled with i &
 * 0xFF, the bytes read show which packages were kept and in what order. A header has to be set
 * before packages are accepted, and a read blocks while bytes are missing, so most tests ask only
 * for what is held or can be pulled. One test reads on a second thread to exercise that wait.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/com/objbase.h"
#include "platform/win32/sync.h"
#include "stravon/core/testing/kernparameters_testing.h"
#include "stravon/session/media/asfheaderprep.h"
#include "stravon/session/media/receivedstream.h"
#include "stravon/session/media/tests/asffixture.h"
#include "stravon/session/media/tests/fakeplaychannel.h"

namespace mediatest {
namespace {

// Marks a result that has not been written yet. It differs from the S_OK that the waiting read
// ends with, so finding it shows that Read has not returned.
constexpr HRESULT kPending = static_cast<HRESULT>(0x8000000Au);
constexpr uint32_t kPacketSize = 100;

// Package i holds `size` bytes of the value (i & 0xFF).
std::vector<uint8_t> Package(uint32_t id, size_t size = 100) { return std::vector<uint8_t>(size, id & 0xFF); }

// Owns the reference that Create returns and gives it back on destruction, so a test that leaves
// early through an ASSERT still releases the stream.
struct StreamHolder {
  CReceivedStream* s = CReceivedStream::Create();
  ~StreamHolder() { s->Release(); }
  CReceivedStream* operator->() const { return s; }
};

class ReceivedStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parameters outlive a single test: the percentage set in the limits test would otherwise
    // still apply to the tests that run after it.
    ResetKernParametersForTest();
    ASSERT_TRUE(MakeAsfParts(&parts_));
    // The packages appended here are kPacketSize bytes: the header says so.
    ASSERT_TRUE(SetPacketSizes(&parts_.header, kPacketSize, kPacketSize));
    channel_ = MakeFakePlayChannel();
    IBuffer* prepared = nullptr;
    ASSERT_EQ(S_OK, PrepareAsfHeader(parts_.header.data(), static_cast<uint32_t>(parts_.header.size()), &prepared));
    // Adopt takes over the reference that PrepareAsfHeader returned, so no Release follows here.
    prepared_ = CQKPtr<IBuffer>::Adopt(prepared);
  }
  // Writes the window into the record byte by byte, lowest first, so 0x0102 becomes 02 01 00 00.
  // The tests leave it at 0, which puts every limit at its minimum. The raw header is passed in,
  // not the prepared one; the stream prepares its own copy.
  HRESULT SetHeader(uint32_t window = 0) {
    ChannelRecord record{};
    for (int i = 0; i < 4; ++i) record.block[CRO_WINDOW_SIZE + i] = static_cast<uint8_t>(window >> (8 * i));
    return stream_->SetHeader(channel_->Manager(), &record, BufferOf(parts_.header).Get());
  }
  // Appends ids from `from` up to but not including `to`, so Append(1, 6) adds five packages. A
  // failed ASSERT leaves only this helper, and the calling test goes on.
  void Append(uint32_t from, uint32_t to, size_t size = 100) {
    for (uint32_t id = from; id < to; ++id) ASSERT_EQ(S_OK, stream_->AppendPackage(id, BufferOf(Package(id, size)).Get()));
  }
  // Read blocks until the full count is there or the stream is closed, so a caller that asks for
  // more than is held or can be pulled would hang. The result is cut to the count reported, which
  // lets tests check for short reads by size.
  std::vector<uint8_t> ReadBytes(size_t count) {
    std::vector<uint8_t> out(count);
    ULONG got = 0;
    EXPECT_EQ(S_OK, stream_->Read(out.data(), static_cast<ULONG>(count), &got));
    out.resize(got);
    return out;
  }
  // `reached` is written on failure too. It is 0 then unless Seek itself stored a position, so it
  // means something only next to the returned code.
  HRESULT SeekSet(uint64_t target, uint64_t* reached) {
    LARGE_INTEGER move;
    move.QuadPart = static_cast<int64_t>(target);
    ULARGE_INTEGER at{};
    const HRESULT hr = stream_->Seek(move, STREAM_SEEK_SET, &at);
    *reached = at.QuadPart;
    return hr;
  }
  // Size of the raw header. The tests use it as the offset of the first package, which holds
  // because preparing the header keeps its length.
  size_t HeaderSize() const { return parts_.header.size(); }

  AsfParts parts_;
  CQKPtr<CFakePlayChannel> channel_;
  CQKPtr<IBuffer> prepared_;
  // Declared last so that it is destroyed first, while the channel whose manager it was given
  // still exists.
  StreamHolder stream_;
};

// Each limit is the larger of a fixed minimum and a share of the window. For a window of 10000 the
// expired share is a tenth, 1000, which beats the minimum of 200, while `more` stays at its
// minimum of 10 until its percentage is raised: 5 percent of 10000 gives 500.
TEST(WmvStreamLimitsTest, MinimumsAndShares) {
  ResetKernParametersForTest();
  const WmvStreamLimits zero = ComputeWmvStreamLimits(0);
  EXPECT_EQ(200u, zero.expired);
  EXPECT_EQ(1000u, zero.normal);
  EXPECT_EQ(50u, zero.total);
  EXPECT_EQ(10u, zero.more);
  const WmvStreamLimits wide = ComputeWmvStreamLimits(10000);
  EXPECT_EQ(1000u, wide.expired);
  EXPECT_EQ(10000u, wide.normal);
  EXPECT_EQ(50u, wide.total);
  EXPECT_EQ(10u, wide.more);
  ASSERT_TRUE(SetKernParameterForTest("adv_params.WmvStream_Min_More_PackageCount_Percent", 5));
  EXPECT_EQ(500u, ComputeWmvStreamLimits(10000).more);
}

TEST_F(ReceivedStreamTest, EmptyStreamRefusesEverything) {
  char b[16];
  // Starts at a nonzero value so that the 0 expected below proves that a failing Read writes the
  // count.
  ULONG got = 7;
  EXPECT_EQ(E_FAIL, stream_->Read(b, sizeof b, &got));
  EXPECT_EQ(0u, got);
  uint64_t at = 0;
  EXPECT_EQ(STG_E_ACCESSDENIED, SeekSet(0, &at));
  bool ready = true;
  // S_FALSE tells a stream without a header from one that has a header but too few packages, which
  // answers S_OK with `ready` false.
  EXPECT_EQ(S_FALSE, stream_->IsReady(&ready));
  EXPECT_FALSE(ready);
  EXPECT_EQ(E_UNEXPECTED, stream_->AppendPackage(1, BufferOf(Package(1)).Get()));
  EXPECT_EQ(S_FALSE, stream_->SetHeader(nullptr, nullptr, nullptr));
  STATSTG st;
  ASSERT_EQ(S_OK, stream_->Stat(&st, STATFLAG_NONAME));
  EXPECT_EQ(0u, st.type);
  EXPECT_EQ(0u, st.cbSize.QuadPart);
}

TEST_F(ReceivedStreamTest, MalformedHeaderLeavesTheStreamEmpty) {
  std::vector<uint8_t> bad = parts_.header;
  bad.push_back(0);  // size no longer matches
  // A good header and two packages come first, so the zero count below shows that a refused header
  // also throws away what was held before.
  ASSERT_EQ(S_OK, SetHeader());
  Append(1, 3);
  EXPECT_EQ(E_UNEXPECTED, stream_->SetHeader(channel_->Manager(), nullptr, BufferOf(bad).Get()));
  EXPECT_EQ(0u, stream_->PackageCount());
  bool ready = true;
  EXPECT_EQ(S_FALSE, stream_->IsReady(&ready));
  EXPECT_EQ(E_UNEXPECTED, stream_->AppendPackage(5, BufferOf(Package(5)).Get()));
}

TEST_F(ReceivedStreamTest, ReadsHeaderThenPackagesAcrossBoundaries) {
  ASSERT_EQ(S_OK, SetHeader());
  Append(1, 6, 100);
  std::vector<uint8_t> expected(prepared_->GetData(), prepared_->GetData() + prepared_->GetSize());
  for (uint32_t id = 1; id < 6; ++id) {
    const auto p = Package(id);
    expected.insert(expected.end(), p.begin(), p.end());
  }
  // Chunk sizes that end inside the header, on its end, inside and on the
  // ends of packages.
  const size_t chunks[] = {7, HeaderSize() - 7, 50, 50, 150, 1, 149, 100};
  std::vector<uint8_t> got;
  for (size_t c : chunks) {
    const auto part = ReadBytes(c);
    ASSERT_EQ(c, part.size());
    got.insert(got.end(), part.begin(), part.end());
  }
  ASSERT_EQ(expected.size(), got.size());
  EXPECT_EQ(expected, got);
  EXPECT_EQ(expected.size(), stream_->Position());
}

TEST_F(ReceivedStreamTest, AppendTakesOnlyIncreasingIds) {
  ASSERT_EQ(S_OK, SetHeader());
  Append(10, 11);
  // A repeated or older id is not an error: S_FALSE says that nothing was added. A gap is allowed,
  // so 15 may follow 10, and the count ends at two.
  EXPECT_EQ(S_FALSE, stream_->AppendPackage(10, BufferOf(Package(10)).Get()));
  EXPECT_EQ(S_FALSE, stream_->AppendPackage(3, BufferOf(Package(3)).Get()));
  EXPECT_EQ(E_INVALIDARG, stream_->AppendPackage(11, nullptr));
  EXPECT_EQ(S_OK, stream_->AppendPackage(15, BufferOf(Package(15)).Get()));
  EXPECT_EQ(2u, stream_->PackageCount());
}

TEST_F(ReceivedStreamTest, RefusesPackagesThatAreNotOfThePacketSize) {
  ASSERT_EQ(S_OK, SetHeader());
  EXPECT_EQ(kPacketSize, stream_->PacketSize());
  Append(1, 2);
  // Covers an empty package, sizes one off on either side and sizes far away. The six refusals use
  // up ids 2 to 7, so `id` is 8 after the loop and the stream should hold packages 1 and 8 back to
  // back.
  const size_t wrong[] = {0, 1, kPacketSize - 1, kPacketSize + 1, 1600, 65535};
  uint32_t id = 2;
  for (size_t size : wrong) {
    EXPECT_EQ(E_INVALIDARG, stream_->AppendPackage(id, BufferOf(Package(id, size)).Get())) << size;
    ++id;
  }
  EXPECT_EQ(1u, stream_->PackageCount());
  EXPECT_EQ(6u, stream_->MisfitCount());
  // The next package of the right size follows the first one directly.
  Append(id, id + 1);
  std::vector<uint8_t> expected(prepared_->GetData(), prepared_->GetData() + prepared_->GetSize());
  for (uint32_t i : {1u, id}) {
    const auto p = Package(i);
    expected.insert(expected.end(), p.begin(), p.end());
  }
  EXPECT_EQ(expected, ReadBytes(expected.size()));
}

TEST_F(ReceivedStreamTest, APullPassesOverPackagesOfAWrongSize) {
  ASSERT_EQ(S_OK, SetHeader());
  Append(1, 2);
  // More refused in a row than one pull passes over: the next round goes on.
  const uint32_t bad = CReceivedStream::kMaxMisfitsPerPull * 2 + 3;
  // Even steps are too long and odd ones too short. Passing false keeps these out of the direct
  // path: the stream finds them only when a read runs out of held packages and pulls.
  for (uint32_t i = 0; i < bad; ++i) channel_->FeedPackage(2 + i, Package(2 + i, i % 2 == 0 ? 1600 : 1), false);
  channel_->FeedPackage(2 + bad, Package(2 + bad), false);
  // Needs two packages, but only package 1 is held. The read has to work through all the misfits
  // over several pulls before it reaches the good package behind them.
  const auto got = ReadBytes(HeaderSize() + 2 * kPacketSize);
  ASSERT_EQ(HeaderSize() + 2 * kPacketSize, got.size());
  EXPECT_EQ(Package(2 + bad), std::vector<uint8_t>(got.end() - kPacketSize, got.end()));
  EXPECT_EQ(bad, stream_->MisfitCount());
  EXPECT_EQ(2u, stream_->PackageCount());
  // A header whose packets vary in size holds no package to a size.
  ASSERT_TRUE(SetPacketSizes(&parts_.header, kPacketSize, 2 * kPacketSize));
  // Setting a header again starts over: the misfit count returns to 0, and id 1 is accepted
  // although a much higher id was taken before.
  ASSERT_EQ(S_OK, SetHeader());
  EXPECT_EQ(0u, stream_->PacketSize());
  EXPECT_EQ(0u, stream_->MisfitCount());
  EXPECT_EQ(S_OK, stream_->AppendPackage(1, BufferOf(Package(1, 1600)).Get()));
}

// A header that fixes no packet size lets an empty package through: it adds
// nothing and must not cost the packages after it their place.
TEST_F(ReceivedStreamTest, AnEmptyPackageIsPassedOverAndTheRestFollow) {
  ASSERT_TRUE(SetPacketSizes(&parts_.header, kPacketSize, 2 * kPacketSize));
  ASSERT_EQ(S_OK, SetHeader());
  ASSERT_EQ(0u, stream_->PacketSize());
  // The header was changed after SetUp, so `prepared_` no longer matches it and the expected bytes
  // need a fresh preparation.
  IBuffer* prepared = nullptr;
  ASSERT_EQ(S_OK, PrepareAsfHeader(parts_.header.data(), static_cast<uint32_t>(parts_.header.size()), &prepared));
  std::vector<uint8_t> expected(prepared->GetData(), prepared->GetData() + prepared->GetSize());
  prepared->Release();
  for (uint32_t id = 0; id < 6; ++id) {
    const auto p = Package(id, id == 1 ? 0 : 100);
    // The empty package answers S_FALSE and is not counted, which leaves five of six. Id 0 is
    // valid as the first id.
    EXPECT_EQ(id == 1 ? S_FALSE : S_OK, stream_->AppendPackage(id, BufferOf(p).Get())) << id;
    expected.insert(expected.end(), p.begin(), p.end());
  }
  EXPECT_EQ(5u, stream_->PackageCount());
  EXPECT_EQ(expected, ReadBytes(expected.size()));
  // A pull passes over an empty package too.
  channel_->FeedPackage(6, Package(6, 0), false);
  channel_->FeedPackage(7, Package(7), false);
  EXPECT_EQ(Package(7), ReadBytes(kPacketSize));
}

TEST_F(ReceivedStreamTest, ReadinessNeedsTotalAndMoreAhead) {
  ASSERT_EQ(S_OK, SetHeader());  // W = 0: T = 50, M = 10
  bool ready = true;
  Append(1, 50);
  EXPECT_EQ(S_OK, stream_->IsReady(&ready));
  EXPECT_FALSE(ready);  // 49 packages
  Append(50, 51);
  EXPECT_EQ(S_OK, stream_->IsReady(&ready));
  EXPECT_TRUE(ready);  // 50, more than 10 at the header
  // Reader at package 41: 10 packages at or after it.
  ReadBytes(HeaderSize() + 40 * 100 + 1);
  EXPECT_EQ(S_OK, stream_->IsReady(&ready));
  EXPECT_TRUE(ready);
  ReadBytes(100);  // at package 42: 9 ahead
  EXPECT_EQ(S_OK, stream_->IsReady(&ready));
  EXPECT_FALSE(ready);
}

TEST_F(ReceivedStreamTest, FullBufferDropsOldestAtHeaderAndRefusesOnceReading) {
  ASSERT_EQ(S_OK, SetHeader());  // E + N = 1200
  // Ids 1 to 1201, one more than E + N: a package is still added when 1200 are held, and the limit
  // takes effect with the next one.
  Append(1, 1202);
  EXPECT_EQ(1201u, stream_->PackageCount());
  EXPECT_EQ(S_OK, stream_->AppendPackage(1202, BufferOf(Package(1202)).Get()));
  EXPECT_EQ(1201u, stream_->PackageCount());  // the oldest went
  // The header is followed by the oldest package kept, package 2.
  const auto first = ReadBytes(HeaderSize() + 10);
  ASSERT_EQ(HeaderSize() + 10, first.size());
  EXPECT_EQ(Package(2, 10), std::vector<uint8_t>(first.end() - 10, first.end()));
  // Once reading has passed the header, dropping the oldest package would break the sequence under
  // the reader, so the new package is refused instead.
  EXPECT_EQ(E_ACCESSDENIED, stream_->AppendPackage(1203, BufferOf(Package(1203)).Get()));
}

TEST_F(ReceivedStreamTest, KeepsAtMostExpiredCountBehindTheReader) {
  ASSERT_EQ(S_OK, SetHeader());  // E = 200
  Append(1, 401);
  // Packages 1 to 300 are fully read. The newest 200 of them, 101 to 300, are kept, and 301 to 400
  // are still ahead.
  ReadBytes(HeaderSize() + 300 * 100 + 5);  // inside package 301
  EXPECT_EQ(300u, stream_->PackageCount());  // 200 behind, 100 from the reader on
  uint64_t at = 0;
  // Before the oldest kept package: the reader stays where it was.
  ASSERT_EQ(S_OK, SeekSet(HeaderSize() + 50 * 100, &at));
  EXPECT_EQ(HeaderSize() + 300 * 100 + 5, at);
  ASSERT_EQ(S_OK, SeekSet(HeaderSize() + 100 * 100 + 3, &at));  // package 101, the oldest
  EXPECT_EQ(HeaderSize() + 100 * 100 + 3, at);
  EXPECT_EQ(Package(101, 2), ReadBytes(2));
}

TEST_F(ReceivedStreamTest, PullsMissingPackagesFromTheSampleManager) {
  ASSERT_EQ(S_OK, SetHeader());
  Append(1, 3);
  channel_->FeedPackage(3, Package(3), false);
  channel_->FeedPackage(7, Package(7), false);  // 4..6 missing: skipped
  // The 400 bytes are packages 1, 2, 3 and 7, joined without a hole for the missing ids. Package 5
  // is then too old to be added.
  const auto got = ReadBytes(HeaderSize() + 400);
  std::vector<uint8_t> tail(got.end() - 200, got.end());
  std::vector<uint8_t> expected = Package(3);
  const auto seven = Package(7);
  expected.insert(expected.end(), seven.begin(), seven.end());
  EXPECT_EQ(expected, tail);
  EXPECT_EQ(4u, stream_->PackageCount());
  EXPECT_EQ(S_FALSE, stream_->AppendPackage(5, BufferOf(Package(5)).Get()));
}

TEST_F(ReceivedStreamTest, ReadWaitsForPackagesAndCloseEndsTheWait) {
  ASSERT_EQ(S_OK, SetHeader());
  Append(1, 2);
  std::vector<uint8_t> got(HeaderSize() + 300);
  std::atomic<ULONG> read{0};
  std::atomic<HRESULT> result{kPending};
  std::thread reader([&] {
    ULONG n = 0;
    result = stream_->Read(got.data(), static_cast<ULONG>(got.size()), &n);
    read = n;
  });
  // Position moves as bytes are handed out, before Read returns, so it shows that the reader has
  // used up package 1 and is waiting. The loop is bounded so that a failure cannot hang the test
  // here.
  for (int i = 0; i < 2000 && stream_->Position() < HeaderSize() + 100; ++i) Sleep(1);
  EXPECT_EQ(kPending, result.load());
  Append(2, 3);
  for (int i = 0; i < 2000 && stream_->Position() < HeaderSize() + 200; ++i) Sleep(1);
  EXPECT_EQ(kPending, result.load());  // still 100 bytes short
  // Must come before the join, since the read still lacks 100 bytes. Close makes it return S_OK
  // with the part it got, and afterwards the stream takes neither a header nor a read.
  stream_->Close();
  reader.join();
  EXPECT_EQ(S_OK, result.load());
  EXPECT_EQ(HeaderSize() + 200, read.load());
  EXPECT_EQ(E_UNEXPECTED, SetHeader());
  char b[4];
  EXPECT_EQ(E_FAIL, stream_->Read(b, 4, nullptr));
}

TEST_F(ReceivedStreamTest, SeekOrigins) {
  ASSERT_EQ(S_OK, SetHeader());
  Append(1, 4);
  uint64_t at = 0;
  ASSERT_EQ(S_OK, SeekSet(5, &at));
  EXPECT_EQ(5u, at);
  ASSERT_EQ(S_OK, SeekSet(HeaderSize() + 150, &at));
  EXPECT_EQ(HeaderSize() + 150, at);
  EXPECT_EQ(Package(2, 3), ReadBytes(3));
  LARGE_INTEGER move;
  ULARGE_INTEGER pos;
  move.QuadPart = 0;
  pos.QuadPart = 42;
  // A move of 0 from the current position is answered with S_FALSE and leaves the output alone, so
  // it cannot be used to ask for the position.
  EXPECT_EQ(S_FALSE, stream_->Seek(move, STREAM_SEEK_CUR, &pos));
  EXPECT_EQ(42u, pos.QuadPart);
  // Reading 3 bytes at 150 left the reader at 153 past the header, so going back 53 lands on 100,
  // the start of package 2.
  move.QuadPart = -53;
  ASSERT_EQ(S_OK, stream_->Seek(move, STREAM_SEEK_CUR, &pos));
  EXPECT_EQ(HeaderSize() + 100, pos.QuadPart);
  move.QuadPart = -static_cast<int64_t>(HeaderSize()) - 1000;
  EXPECT_EQ(STG_E_INVALIDFUNCTION, stream_->Seek(move, STREAM_SEEK_CUR, &pos));
  EXPECT_EQ(STG_E_INVALIDPOINTER, stream_->Seek(move, STREAM_SEEK_END, &pos));
  EXPECT_EQ(STG_E_INVALIDFLAG, stream_->Seek(move, 7, &pos));
  // A target beyond what is held pulls from the sample manager.
  channel_->FeedPackage(4, Package(4), false);
  // Packages 1 to 3 end 300 bytes past the header. The target is 50 bytes into package 4, which
  // has to be pulled first.
  ASSERT_EQ(S_OK, SeekSet(HeaderSize() + 350, &at));
  EXPECT_EQ(HeaderSize() + 350, at);
}

TEST_F(ReceivedStreamTest, StatAndTheUnsupportedOperations) {
  ASSERT_EQ(S_OK, SetHeader());
  STATSTG st;
  ASSERT_EQ(S_OK, stream_->Stat(&st, STATFLAG_DEFAULT));
  ASSERT_NE(nullptr, st.pwcsName);
  EXPECT_EQ(L'\0', st.pwcsName[0]);
  // Without STATFLAG_NONAME the name is allocated even though it is empty, and the caller has to
  // free it.
  CoTaskMemFree(st.pwcsName);
  EXPECT_EQ(static_cast<DWORD>(STGTY_STREAM), st.type);
  EXPECT_EQ(0x7FFFFFFFFFFFFFFEull, st.cbSize.QuadPart);
  EXPECT_EQ(0x04001040u, st.grfMode);
  EXPECT_NE(0u, st.ctime.dwHighDateTime);
  EXPECT_EQ(STG_E_INVALIDFUNCTION, stream_->Stat(&st, STATFLAG_NOOPEN));
  ULARGE_INTEGER n{};
  EXPECT_EQ(STG_E_ACCESSDENIED, stream_->Write("x", 1, nullptr));
  EXPECT_EQ(STG_E_INVALIDFUNCTION, stream_->SetSize(n));
  EXPECT_EQ(STG_E_INVALIDFUNCTION, stream_->Commit(0));
  EXPECT_EQ(STG_E_INVALIDFUNCTION, stream_->Revert());
  EXPECT_EQ(STG_E_INVALIDFUNCTION, stream_->LockRegion(n, n, 0));
  EXPECT_EQ(STG_E_INVALIDFUNCTION, stream_->UnlockRegion(n, n, 0));
  IStream* clone = nullptr;
  EXPECT_EQ(STG_E_INVALIDFUNCTION, stream_->Clone(&clone));
  char b[1];
  // A header is set here, so it is the zero count that makes the read fail.
  EXPECT_EQ(E_FAIL, stream_->Read(b, 0, nullptr));
  IUnknown* unk = nullptr;
  ASSERT_EQ(S_OK, stream_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)));
  EXPECT_EQ(static_cast<IUnknown*>(stream_.s), unk);
  unk->Release();
  void* other = nullptr;
  EXPECT_EQ(E_NOINTERFACE, stream_->QueryInterface(IID_ISequentialStream, &other));
  stream_->Clear();
  ASSERT_EQ(S_OK, stream_->Stat(&st, STATFLAG_NONAME));
  EXPECT_EQ(0u, st.cbSize.QuadPart);
  EXPECT_EQ(0u, st.grfMode);
}

// A target that takes at most `limit` bytes per write.
class CSinkStream final : public IStream {
 public:
  explicit CSinkStream(ULONG limit) : limit_(limit) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Write(const void* b, ULONG n, ULONG* w) override {
    const ULONG take = n < limit_ ? n : limit_;
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + take);
    *w = take;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }
  std::vector<uint8_t> bytes;

 private:
  ULONG limit_;
};

TEST_F(ReceivedStreamTest, CopyToInChunksStopsAtAShortWrite) {
  ASSERT_EQ(S_OK, SetHeader());
  Append(1, 200, 100);
  CSinkStream all(~0u);
  ULARGE_INTEGER count, r, w;
  // The three copies take 14800 bytes past the header in all, within the 19900 appended, so none
  // of them waits for data.
  count.QuadPart = HeaderSize() + 9000;
  ASSERT_EQ(S_OK, stream_->CopyTo(&all, count, &r, &w));
  EXPECT_EQ(count.QuadPart, r.QuadPart);
  EXPECT_EQ(count.QuadPart, w.QuadPart);
  EXPECT_EQ(0, std::memcmp(all.bytes.data(), prepared_->GetData(), HeaderSize()));
  CSinkStream shortWrites(1000);
  count.QuadPart = 800;
  ASSERT_EQ(S_OK, stream_->CopyTo(&shortWrites, count, &r, &w));
  EXPECT_EQ(800u, w.QuadPart);
  count.QuadPart = 5000;
  ASSERT_EQ(S_OK, stream_->CopyTo(&shortWrites, count, &r, &w));
  // CopyTo works in chunks of 4096. The first chunk is read whole, the sink takes 1000 of it, and
  // the copy stops there with S_OK, so the two counts differ.
  EXPECT_EQ(4096u, r.QuadPart);
  EXPECT_EQ(1000u, w.QuadPart);
}

}  // namespace
}  // namespace mediatest
