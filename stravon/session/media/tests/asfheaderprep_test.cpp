/*
 * Checks how an ASF header payload is turned into the header of an endless file, and how its fixed
 * packet size is read. Each test starts from a newly generated header and edits copies of it, so
 * one case cannot spoil the next. Out parameters are often preloaded with junk, which shows that a
 * refusal resets them and does not merely leave them alone.
 */
#include <gtest/gtest.h>

#include <functional>

#include "stravon/session/media/asfheaderprep.h"
#include "stravon/session/media/tests/asffixture.h"

namespace mediatest {
namespace {

class AsfHeaderPrepTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(MakeAsfParts(&parts_)); }
  AsfParts parts_;
};

TEST_F(AsfHeaderPrepTest, PatchesACopyToAnEndlessFile) {
  const std::vector<uint8_t> before = parts_.header;
  IBuffer* out = nullptr;
  ASSERT_EQ(S_OK, PrepareAsfHeader(parts_.header.data(), static_cast<uint32_t>(parts_.header.size()), &out));
  CQKPtr<IBuffer> prepared = CQKPtr<IBuffer>::Adopt(out);
  EXPECT_EQ(before, parts_.header);  // the payload is left alone
  ASSERT_EQ(parts_.header.size(), prepared->GetSize());
  const uint8_t* p = prepared->GetData();
  const size_t fp = FilePropertiesOffset(parts_.header);
  ASSERT_NE(0u, fp);
  // Offsets in the File Properties Object: 40 is the file size, 56 the packet count, 64 and 72 the
  // play and send durations. Both durations get the same value as the size.
  EXPECT_EQ(kEndlessAsfSize, Le64(p + fp + 40));
  EXPECT_EQ(kEndlessAsfPacketCount, Le64(p + fp + 56));
  EXPECT_EQ(kEndlessAsfSize, Le64(p + fp + 64));
  EXPECT_EQ(kEndlessAsfSize, Le64(p + fp + 72));
  // The low two bits are the broadcast and seekable flags. With broadcast set, a reader would have
  // to ignore the size, count and durations patched above.
  EXPECT_EQ(0, p[fp + 88] & 0x03);
  EXPECT_EQ(parts_.header[fp + 88] & ~0x03, p[fp + 88]);
  EXPECT_EQ(Le64(parts_.header.data() + fp + 80), Le64(p + fp + 80));  // preroll kept
  const uint64_t headerSize = Le64(p + 16);
  // The Data Object starts where the Header Object ends, so its size is the endless size less the
  // header, and the two add up to the file size.
  EXPECT_EQ(kEndlessAsfSize - headerSize, Le64(p + headerSize + 16));
  EXPECT_EQ(kEndlessAsfPacketCount, Le64(p + headerSize + 40));
}

struct Damage {
  const char* name;
  std::function<void(std::vector<uint8_t>&, size_t fp)> apply;
};

TEST_F(AsfHeaderPrepTest, RefusesMalformedHeaders) {
  // The numbers aim at bounds checks. A header size of ~0 - 49 plus the 50-byte data head wraps to
  // 0, and 10 is less than the 30 fixed bytes before the first child, whose size field is
  // therefore at 30 + 16. A File Properties Object of 100 bytes is short of its full 104.
  const Damage cases[] = {
      {"header guid", [](std::vector<uint8_t>& h, size_t) { h[0] ^= 0xFF; }},
      {"size one short", [](std::vector<uint8_t>& h, size_t) { h.pop_back(); }},
      {"size one long", [](std::vector<uint8_t>& h, size_t) { h.push_back(0); }},
      {"header size wraps", [](std::vector<uint8_t>& h, size_t) { PutLe64(h.data() + 16, ~0ull - 49); }},
      {"header size below fixed part", [](std::vector<uint8_t>& h, size_t) { PutLe64(h.data() + 16, 10); }},
      {"no data object", [](std::vector<uint8_t>& h, size_t) { h[Le64(h.data() + 16)] ^= 0xFF; }},
      {"no file properties", [](std::vector<uint8_t>& h, size_t fp) { h[fp] ^= 0xFF; }},
      {"file properties too small", [](std::vector<uint8_t>& h, size_t fp) { PutLe64(h.data() + fp + 16, 100); }},
      {"child of size zero", [](std::vector<uint8_t>& h, size_t) { PutLe64(h.data() + 30 + 16, 0); }},
      {"child past the header", [](std::vector<uint8_t>& h, size_t) { PutLe64(h.data() + 30 + 16, 1ull << 40); }},
      {"child size wraps", [](std::vector<uint8_t>& h, size_t) { PutLe64(h.data() + 30 + 16, ~0ull); }},
  };
  const size_t fp = FilePropertiesOffset(parts_.header);
  ASSERT_NE(0u, fp);
  for (const Damage& d : cases) {
    std::vector<uint8_t> h = parts_.header;
    d.apply(h, fp);
    // A non-null junk pointer, not dereferenced here, proves that a refusal stores null.
    IBuffer* out = reinterpret_cast<IBuffer*>(0x1);
    EXPECT_EQ(E_UNEXPECTED, PrepareAsfHeader(h.data(), static_cast<uint32_t>(h.size()), &out)) << d.name;
    EXPECT_EQ(nullptr, out) << d.name;
  }
  IBuffer* out = nullptr;
  EXPECT_EQ(E_INVALIDARG, PrepareAsfHeader(nullptr, 100, &out));
  // Ten bytes are also too short for a header, as the next line shows, so this pins that the null
  // out pointer is reported first.
  EXPECT_EQ(E_INVALIDARG, PrepareAsfHeader(parts_.header.data(), 10, nullptr));
  EXPECT_EQ(E_UNEXPECTED, PrepareAsfHeader(parts_.header.data(), 10, &out));
}

TEST_F(AsfHeaderPrepTest, ReadsTheFixedPacketSize) {
  const uint32_t packetSize = static_cast<uint32_t>(parts_.packages[0].size());
  uint32_t size = 7;
  EXPECT_EQ(S_OK, GetAsfPacketSize(parts_.header.data(), static_cast<uint32_t>(parts_.header.size()), &size));
  EXPECT_EQ(packetSize, size);
  struct Sizes {
    uint32_t least, most;
    HRESULT result;
    uint32_t size;
  };
  // Only equal, nonzero sizes count as fixed, up to the largest 32-bit value; unequal sizes in
  // either order, or zero, give S_FALSE and size 0.
  const Sizes cases[] = {
      {100, 100, S_OK, 100}, {0xFFFFFFFFu, 0xFFFFFFFFu, S_OK, 0xFFFFFFFFu},
      {100, 200, S_FALSE, 0}, {200, 100, S_FALSE, 0}, {0, 0, S_FALSE, 0},
  };
  for (const Sizes& c : cases) {
    std::vector<uint8_t> h = parts_.header;
    ASSERT_TRUE(SetPacketSizes(&h, c.least, c.most));
    size = 7;
    EXPECT_EQ(c.result, GetAsfPacketSize(h.data(), static_cast<uint32_t>(h.size()), &size)) << c.least << "/" << c.most;
    EXPECT_EQ(c.size, size) << c.least << "/" << c.most;
  }
  // What the preparation refuses gives no size either.
  std::vector<uint8_t> h = parts_.header;
  h.pop_back();
  size = 7;
  EXPECT_EQ(E_UNEXPECTED, GetAsfPacketSize(h.data(), static_cast<uint32_t>(h.size()), &size));
  EXPECT_EQ(0u, size);
  EXPECT_EQ(E_INVALIDARG, GetAsfPacketSize(nullptr, 100, &size));
  EXPECT_EQ(E_INVALIDARG, GetAsfPacketSize(h.data(), 10, nullptr));
}

}  // namespace
}  // namespace mediatest
