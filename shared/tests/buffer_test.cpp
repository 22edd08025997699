/*
 * Checks the growable byte buffer through its two interfaces: a builder that appends, overwrites,
 * truncates and reserves, and a buffer made from given bytes. Each test makes its own object, so
 * no state passes between them, and smart pointers release it at the end.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "shared/buffer.h"

namespace {

CQKPtr<IBufferBuilder> NewBuilder() {
  CQKPtr<IBufferBuilder> b;
  EXPECT_EQ(MakeBufferBuilder(b.Put()), S_OK);
  return b;
}

TEST(Buffer, AppendWithoutDataAddsZeros) {
  auto b = NewBuilder();
  const uint8_t* p = b->Append(nullptr, 4);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p, b->GetData());
  EXPECT_EQ(b->GetSize(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p[i], 0);
  const uint8_t more[] = {1, 2};
  EXPECT_EQ(b->Append(more, 2), b->GetData() + 4);
  EXPECT_EQ(b->GetSize(), 6u);
}

TEST(Buffer, WriteNeverGrows) {
  auto b = NewBuilder();
  b->Append("abcd", 4);
  const char x[] = "xyz";
  // Bytes 2 to 4 would need a size of 5, so the write is refused whole; offset 1 ends exactly at 4
  // and fits.
  EXPECT_EQ(b->Write(2, x, 3), nullptr);
  EXPECT_EQ(std::memcmp(b->GetData(), "abcd", 4), 0);
  EXPECT_EQ(b->Write(1, x, 3), b->GetData() + 1);
  EXPECT_EQ(std::memcmp(b->GetData(), "axyz", 4), 0);
  // In 32 bits the sum wraps to 1, which a plain comparison with the size 4 would accept.
  EXPECT_EQ(b->Write(0xFFFFFFFFu, x, 2), nullptr);  // offset + size overflows 32 bits
  EXPECT_EQ(b->GetSize(), 4u);
}

TEST(Buffer, TruncateAndReserve) {
  auto b = NewBuilder();
  b->Append("abcd", 4);
  EXPECT_EQ(b->Truncate(4), S_OK);
  EXPECT_EQ(b->GetSize(), 4u);
  EXPECT_EQ(b->Truncate(5), E_FAIL);
  EXPECT_EQ(b->Truncate(1), S_OK);
  EXPECT_EQ(b->GetSize(), 1u);
  EXPECT_EQ(b->Reserve(1000), S_OK);
  EXPECT_EQ(b->GetSize(), 1u);
}

TEST(Buffer, MakeBufferCopiesAndViewsShareOneCount) {
  const uint8_t bytes[] = {0, 1, 0, 2};
  CQKPtr<IBuffer> buf;
  ASSERT_EQ(MakeBuffer(bytes, 4, buf.Put()), S_OK);
  EXPECT_EQ(buf->GetSize(), 4u);
  EXPECT_EQ(std::memcmp(buf->GetData(), bytes, 4), 0);
  CQKPtr<IBufferBuilder> builder = buf.Query<IBufferBuilder>();
  ASSERT_TRUE(builder);
  EXPECT_EQ(builder->GetData(), buf->GetData());
  // This extra reference is given back through the other interface on the next line, leaving one
  // for each holder's destructor.
  EXPECT_EQ(builder->AddRef(), 3u);  // holder + query + this one
  EXPECT_EQ(buf->Release(), 2u);
  CQKPtr<IBuffer> empty;
  ASSERT_EQ(MakeBuffer(nullptr, 0, empty.Put()), S_OK);
  EXPECT_EQ(empty->GetSize(), 0u);
  EXPECT_NE(empty->GetData(), nullptr);
  EXPECT_EQ(MakeBuffer(nullptr, 3, empty.Put()), E_INVALIDARG);
}

}  // namespace
