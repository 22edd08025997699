// The code-45 bodies: the request is the header alone; the answer carries
// the channel record as 57 raw bytes after its header, zero when absent.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "shared/buffer.h"
#include "stravon/session/enter/enterchannelmessages.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Write(const CMsgRecord& record) {
  CQKPtr<IBufferBuilder> b;
  EXPECT_EQ(S_OK, MakeBufferBuilder(b.Put()));
  EXPECT_TRUE(record.WriteTo(b.Get()));
  return Bytes(b->GetData(), b->GetData() + b->GetSize());
}

ChannelRecord Pattern() {
  ChannelRecord r{};
  for (size_t i = 0; i < sizeof r.block; ++i) r.block[i] = static_cast<uint8_t>(0xF0 - i);
  r.tail = 7;
  return r;
}

TEST(EnterMessages, RequestIsTheHeaderAlone) {
  CEnterChannelRequest request;
  CMsgRequestHeader header;
  EXPECT_EQ(Write(header), Write(request));
}

TEST(EnterMessages, RecordFollowsTheHeaderWithoutPrefix) {
  CEnterChannelResponse answer;
  answer.Result.Set(0);
  answer.Record.Set(Pattern());
  CMsgResponseHeader header;
  header.Result.Set(0);
  const Bytes whole = Write(answer);
  const Bytes head = Write(header);
  ASSERT_EQ(head.size() + 57, whole.size());
  EXPECT_EQ(0, std::memcmp(whole.data() + head.size(), &answer.Record.Get(), 57));

  CEnterChannelResponse read;
  ASSERT_TRUE(read.ReadFrom(whole.data(), whole.data() + whole.size()));
  EXPECT_EQ(0u, read.Result.Get());
  EXPECT_EQ(Pattern(), read.Record.Get());
  EXPECT_EQ(0xF0u - 16u, ChannelRecordUInt32(read.Record.Get(), CRO_RATE_NUMERATOR) & 0xFFu);
}

TEST(EnterMessages, AnswerWithoutRecordReadsZero) {
  CMsgResponseHeader header;
  header.Result.Set(0);
  const Bytes head = Write(header);
  CEnterChannelResponse read;
  ASSERT_TRUE(read.ReadFrom(head.data(), head.data() + head.size()));
  EXPECT_EQ(ChannelRecord{}, read.Record.Get());
}

TEST(EnterMessages, CutRecordIsRefused) {
  CEnterChannelResponse answer;
  answer.Record.Set(Pattern());
  Bytes whole = Write(answer);
  // The record's length says 30 bytes fewer than the whole answer: the
  // channel record is cut inside its 57 bytes.
  const uint32_t cut = static_cast<uint32_t>(whole.size() - 30);
  whole.resize(cut);
  for (int i = 0; i < 4; ++i) whole[i] = static_cast<uint8_t>(cut >> (8 * i));
  CEnterChannelResponse read;
  EXPECT_FALSE(read.ReadFrom(whole.data(), whole.data() + whole.size()));
}

}  // namespace
