// The service report: the request's bytes as sent on the channel's
// connection, and the task's end for answers of any Result, refusals and
// time-outs.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/iphlp/testhooks.h"
#include "shared/buffer.h"
#include "stravon/core/heartbeat/servicereport.h"
#include "stravon/core/heartbeat/tests/fakeentries.h"
#include "stravon/core/net/headerfill.h"
#include "stravon/core/net/netlinks.h"
#include "stravon/core/net/tests/corefixture.h"
#include "stravon/core/net/tests/fakenet.h"

namespace hooks = platform::iphlp::testhooks;
using nettest::Bytes;

namespace {

class CReportTargetComm : public nettest::CFakeComm {
 public:
  HRESULT GetTargetEndPoint(IpEndPoint* out) override {
    *out = IpEndPoint{0x0A01FF01u, 9000};
    return S_OK;
  }
};

Bytes WriteReportRecord(const CMsgRecord& record) {
  CQKPtr<IBufferBuilder> b;
  EXPECT_EQ(S_OK, MakeBufferBuilder(b.Put()));
  EXPECT_TRUE(record.WriteTo(b.Get()));
  return Bytes(b->GetData(), b->GetData() + b->GetSize());
}

Bytes BodyOf(IMessage* msg) {
  CQKPtr<IBufferBuilder> b;
  EXPECT_EQ(S_OK, msg->GetBufferBuilder(b.Put()));
  return Bytes(b->GetData(), b->GetData() + b->GetSize());
}

// Puts fakes under the sending code: a fixed address table, a connecter reached through
// SetNetLinks, a comm that records what is sent, and two entries. The table and the links are
// global, so TearDown takes both back.
class ServiceReport : public ::testing::Test {
 protected:
  void SetUp() override {
    hooks::SetAddressTable({{0x0A010203u, 0xFFFF0000u, 2}, {0xC0A80709u, 0xFFFFFF00u, 3}});
    connecter = nettest::MakeFakeConnecter();
    SetNetLinks(connecter.Get(), nullptr);
    comm = CreatePooled<CReportTargetComm>();
    entries = hbtest::MakeFakeEntries({{16, {0, 0}, {0, 40001}}, {16, {0, 0}, {0x0A010203u, 40002}}});
  }
  void TearDown() override {
    SetNetLinks(nullptr, nullptr);
    hooks::Reset();
  }

  // A response header from the play channel's side, with `result`.
  Bytes Answer(uint32_t result) {
    // The answer names the play channel as requester, so only the result differs from case to
    // case.
    CMsgResponseHeader answer;
    answer.RequesterId.Set(cores.play->Id());
    answer.Result.Set(result);
    return WriteReportRecord(answer);
  }

  nettest::Cores cores;
  CQKPtr<nettest::CFakeConnecter> connecter;
  CQKPtr<CReportTargetComm> comm;
  CQKPtr<hbtest::CFakeEntries> entries;
};

TEST_F(ServiceReport, RequestBytes) {
  CQKPtr<CServiceReportTask> task;
  ASSERT_EQ(S_OK, SendServiceReport(cores.play.Get(), comm.Get(), SERVICE_TYPE_SERVING, entries.Get(), &task));
  ASSERT_TRUE(task);
  CQKPtr<IMessage> sent = comm->LastRequest();
  ASSERT_TRUE(sent);
  uint16_t code = 0;
  sent->GetCode(&code);
  EXPECT_EQ(kServiceReportCode, code);

  // The header as the play-channel core fills it, then the two records.
  CServiceReportRequest expected;
  ASSERT_EQ(S_OK, FillRequestHeaderFromEntity(&expected, cores.play.Get()));
  Bytes header = WriteReportRecord(expected);
  // Each record starts with its own length, which counts those four bytes too: 4 + 4 + 2 + 2 * 4 =
  // 18 (0x12) for the addresses and 4 + 4 + 2 + 2 * 10 = 30 (0x1E) for the entries. Numbers are
  // little-endian: port 40001 is 0x9C41, sent as 41 9C.
  const Bytes tail = {
      0x12, 0x00, 0x00, 0x00, 0x03, 0x02, 0x01, 0x0A,              // addresses: chosen 10.1.2.3
      0x02, 0x00, 0x03, 0x02, 0x01, 0x0A, 0x09, 0x07, 0xA8, 0xC0,  // 10.1.2.3, 192.168.7.9
      0x1E, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,              // entries: Serving
      0x02, 0x00,                                                  // two end points
      0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41, 0x9C,  // TCP 0.0.0.0:40001
      0x10, 0x00, 0x00, 0x00, 0x03, 0x02, 0x01, 0x0A, 0x42, 0x9C,  // TCP 10.1.2.3:40002
  };
  // `header` is the request with empty records (4+4+2 and 4+4+2 bytes):
  // the body is the same prefix, then the filled records.
  ASSERT_GE(header.size(), 24u);
  const size_t prefix = header.size() - 20;
  const Bytes body = BodyOf(sent.Get());
  ASSERT_EQ(prefix + tail.size(), body.size());
  // The first four bytes are skipped because they hold the whole length, which differs: the filled
  // records take 48 bytes and the empty ones 20, so the sent request states 28 more. That length
  // is checked on its own below.
  EXPECT_TRUE(std::equal(header.begin() + 4, header.begin() + static_cast<long>(prefix), body.begin() + 4));
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), body.begin() + static_cast<long>(prefix)));
  uint32_t outer = 0;
  std::memcpy(&outer, body.data(), 4);
  EXPECT_EQ(body.size(), outer);

  CServiceReportRequest back;
  ASSERT_TRUE(back.ReadFrom(body.data(), body.size()));
  const GUID id = cores.play->Id();
  EXPECT_EQ(0, std::memcmp(&back.RequesterId.Get(), &id, sizeof(GUID)));
}

TEST_F(ServiceReport, LeavingReportsBeOut) {
  // Builds the request without sending it; a leaving node still lists both of its end points.
  CServiceReportRequest request;
  ASSERT_EQ(S_OK, BuildServiceReportRequest(&request, cores.play.Get(), comm.Get(), SERVICE_TYPE_BEOUT,
                                            entries.Get()));
  EXPECT_EQ(SERVICE_TYPE_BEOUT, request.Entries.ServiceType.Get());
  EXPECT_EQ(2u, request.Entries.EndPoints.Value().Size());
}

// The task is done once an answer can be read, whatever its Result; the value stays in the
// response for the caller to judge.
TEST_F(ServiceReport, AnyReadableAnswerSucceeds) {
  for (uint32_t result : {0u, 1u, 0xFFFFFFFFu}) {
    CQKPtr<CServiceReportTask> task;
    ASSERT_EQ(S_OK, SendServiceReport(cores.play.Get(), comm.Get(), 1, entries.Get(), &task));
    int32_t state = -1;
    task->GetState(&state);
    EXPECT_EQ(NETTASK_RUNNING, state);
    const uint32_t sequence = comm->Sent().back();
    comm->Answer(sequence, kServiceReportCode, Answer(result));
    task->GetState(&state);
    EXPECT_EQ(NETTASK_DONE, state) << result;
    EXPECT_EQ(result, task->Response().Result.Get());
  }
}

// Each of these failures puts the task back to NETTASK_IDLE, which sets it apart from an answered
// one in NETTASK_DONE.
TEST_F(ServiceReport, RefusedTimedOutOrUnreadableAnswersFail) {
  struct Case {
    const char* why;
    int kind;  // 0 refused, 1 timed out, 2 unreadable, 3 wrong code
  } cases[] = {{"refused", 0}, {"timed out", 1}, {"unreadable", 2}, {"wrong code", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CQKPtr<CServiceReportTask> task;
    ASSERT_EQ(S_OK, SendServiceReport(cores.play.Get(), comm.Get(), 2, entries.Get(), &task));
    const uint32_t sequence = comm->Sent().back();
    if (c.kind == 0) comm->Reject(sequence, -1);
    if (c.kind == 1) comm->Timeout(sequence);
    // The length field says 2, less than the four bytes it takes itself, so no header can be read.
    if (c.kind == 2) comm->Answer(sequence, kServiceReportCode, Bytes{0x02, 0x00, 0x00, 0x00});
    // The body is a readable answer with Result 0; code 47 alone makes it fail.
    if (c.kind == 3) comm->Answer(sequence, 47, Answer(0));
    int32_t state = -1;
    task->GetState(&state);
    EXPECT_EQ(NETTASK_IDLE, state);
  }
}

// A failed send hands out no task: the pointer is still empty after each kind of failure.
TEST_F(ServiceReport, FailedSendsLeaveTheKeptTask) {
  CQKPtr<CServiceReportTask> kept;
  EXPECT_EQ(E_UNEXPECTED, SendServiceReport(cores.play.Get(), nullptr, 2, entries.Get(), &kept));
  EXPECT_FALSE(kept);
  comm->SetSendResult(E_FAIL);
  EXPECT_TRUE(FAILED(SendServiceReport(cores.play.Get(), comm.Get(), 2, entries.Get(), &kept)));
  EXPECT_FALSE(kept);
  SetNetLinks(nullptr, nullptr);
  // The comm accepts sends again, so the error that follows comes from the missing links.
  comm->SetSendResult(S_OK);
  EXPECT_EQ(E_UNEXPECTED, SendServiceReport(cores.play.Get(), comm.Get(), 2, entries.Get(), &kept));
  EXPECT_FALSE(kept);
}

}  // namespace
