// The handshake answers on the wire: member order, defaults of a short
// answer, and the copy of a whole record.
#include <gtest/gtest.h>

#include <vector>

#include "shared/buffer.h"
#include "stravon/core/session/sessionmessages.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives the exact wire bytes of a record, so that tests can compare layouts and not just values.
Bytes WriteMessageRecord(const CMsgRecord& record) {
  CQKPtr<IBufferBuilder> b;
  EXPECT_EQ(S_OK, MakeBufferBuilder(b.Put()));
  EXPECT_TRUE(record.WriteTo(b.Get()));
  return Bytes(b->GetData(), b->GetData() + b->GetSize());
}

// Pins the order of the members that the channel answer adds: end point, interval, then the quiet
// types. Only the end of the bytes is compared, which leaves the header and the station part out
// of it.
TEST(SessionMessages, ChannelAnswerTailAfterTheStationPart) {
  CChannelHandshakeResponse answer;
  answer.HeartbeatEndPoint.Set(ModeEndPoint{EPM_UDP, 0x0A000001u, 0x1234});
  answer.HeartbeatInterval.Set(5000);
  const uint32_t quiet[] = {2, 3};
  answer.QuietServiceTypes.Value().Assign(quiet, 2);
  const Bytes bytes = WriteMessageRecord(answer);
  // Numbers go low byte first: port 0x1234 becomes 34 12, and 5000, which is 0x1388, becomes 88 13
  // 00 00. The array is a 16-bit count followed by 32-bit elements.
  const Bytes tail = {0x11, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x0A, 0x34, 0x12,  // UDP 10.0.0.1:4660
                      0x88, 0x13, 0x00, 0x00,                                      // 5000
                      0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
  ASSERT_GT(bytes.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes.end() - static_cast<long>(tail.size())));
}

// Input that stops after the station part is still a readable channel answer. The members it does
// not reach keep the defaults from their declarations.
TEST(SessionMessages, StationAnswerReadAsChannelAnswerKeepsDefaults) {
  CStationHandshakeResponse station;
  station.Result.Set(0);
  station.SessionText.SetText(L"abc");
  station.SessionNumber.Set(4);
  const Bytes bytes = WriteMessageRecord(station);
  CChannelHandshakeResponse channel;
  ASSERT_TRUE(channel.ReadFrom(bytes.data(), bytes.size()));
  EXPECT_STREQ(L"abc", channel.SessionText.GetText());
  EXPECT_EQ(4u, channel.SessionNumber.Get());
  EXPECT_EQ(kNullModeEndPoint, channel.HeartbeatEndPoint.Get());
  EXPECT_EQ(0xFFFFFFFFu, channel.HeartbeatInterval.Get());
  EXPECT_EQ(0u, channel.QuietServiceTypes.Value().Size());
}

TEST(SessionMessages, CopyMessageRecordCopiesEveryMember) {
  CChannelHandshakeResponse from;
  from.Result.Set(0);
  from.PermissionName.SetText(L"p");
  from.EntityValue.Set(9);
  from.ReservedValue.Set(8);
  from.ObservedAddress.Address.Set(0x01020304u);
  from.SessionText.SetText(L"s");
  from.SessionNumber.Set(6);
  from.HeartbeatInterval.Set(1000);
  CChannelHandshakeResponse to;
  to.QuietServiceTypes.Value().Push(1);  // replaced, not appended to
  ASSERT_TRUE(CopyMessageRecord(from, &to));
  // Comparing the written bytes covers the whole record, including members that this test does not
  // set.
  EXPECT_EQ(WriteMessageRecord(from), WriteMessageRecord(to));
  EXPECT_FALSE(CopyMessageRecord(from, nullptr));
}

TEST(SessionMessages, DirtyIdRequestsAndAnswers) {
  CStationQueryDirtyIdsRequest request;
  const Bytes bytes = WriteMessageRecord(request);
  // ... header members, then the list record: length 6, count 0.
  const Bytes tail = {0x06, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The length of 6 counts its own four bytes and the two bytes of the empty list's count.
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes.end() - 6));

  CStationQueryDirtyIdsResponse answer;
  // Add returns the new element, so its id is set in place; the value is then reached by index.
  answer.Ids.Add().Id.SetText(L"id");
  answer.Ids[0].Value.Set(3);
  const Bytes wire = WriteMessageRecord(answer);
  CStationQueryDirtyIdsResponse back;
  ASSERT_TRUE(back.ReadFrom(wire.data(), wire.size()));
  ASSERT_EQ(1u, back.Ids.Count());
  EXPECT_STREQ(L"id", back.Ids[0].Id.GetText());
  EXPECT_EQ(3u, back.Ids[0].Value.Get());
}

}  // namespace
