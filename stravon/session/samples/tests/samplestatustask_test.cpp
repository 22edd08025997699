// The code-62 task over a fake connection: a good answer ends it with
// success and is kept; a wrong code or an unreadable body ends it with
// failure.
#include <gtest/gtest.h>

#include "shared/buffer.h"
#include "shared/pooled.h"
#include "stravon/core/net/netlinks.h"
#include "stravon/core/net/tests/corefixture.h"
#include "stravon/core/net/tests/fakenet.h"
#include "stravon/session/samples/samplestatustask.h"

using namespace nettest;

namespace {

// Returns a copy of the bytes, since the builder is released on return.
Bytes Written(const CMsgRecord& record) {
  CQKPtr<IBufferBuilder> b;
  EXPECT_EQ(MakeBufferBuilder(b.Put()), S_OK);
  EXPECT_TRUE(record.WriteTo(b.Get()));
  return Bytes(b->GetData(), b->GetData() + b->GetSize());
}

// Puts the fake links in place before a task is created, and takes them away only after a task
// still running has been aborted. Each test starts with a new task that has not been sent.
class SampleStatusTask : public testing::Test {
 protected:
  void SetUp() override {
    SetNetLinks(MakeFakeConnecter().Get(), nullptr);
    comm = MakeFakeComm();
    task = CreatePooled<CGetSampleStatusTask>();
  }
  void TearDown() override {
    int32_t state = 0;
    task->GetState(&state);
    // A task that was answered is already done or idle; only one still waiting has to be ended
    // here.
    if (state == NETTASK_RUNNING) task->Abort();
    SetNetLinks(nullptr, nullptr);
  }

  // Attaches the channel before sending. It returns the newest sequence number, because the table
  // test sends several requests over one connection.
  uint32_t Send() {
    EXPECT_EQ(task->AttachPlayChannel(cores.play.Get(), comm.Get()), S_OK);
    CGetSampleStatusRequest request;
    EXPECT_EQ(task->SendMessage(request, CGetSampleStatusTask::kCode, 28000), S_OK);
    return comm->Sent().back();
  }
  int32_t State() {
    int32_t state = -1;
    task->GetState(&state);
    return state;
  }

  Cores cores;
  CQKPtr<CFakeComm> comm;
  CQKPtr<CGetSampleStatusTask> task;
};

TEST_F(SampleStatusTask, AGoodAnswerIsKept) {
  const uint32_t seq = Send();
  CGetSampleStatusResponse answer;
  answer.Result.Set(0);
  const uint32_t ids[] = {4, 8};
  answer.Status.HeaderIds.Value().Assign(ids, 2);
  answer.Status.Window.Set(MsgPackRange(100, 16));
  // The length is passed explicitly. The task only has to keep these bytes as they came; it is not
  // asked to decode them.
  answer.Status.Bitmap.Assign("\x01\x02", 2);
  EXPECT_EQ(comm->Answer(seq, 62, Written(answer)), S_OK);
  EXPECT_EQ(State(), NETTASK_DONE);
  EXPECT_EQ(task->Answer().Result.Get(), 0u);
  EXPECT_EQ(task->Answer().Status.HeaderIds.Value().Size(), 2u);
  EXPECT_EQ(task->Answer().Status.Window.Get(), MsgPackRange(100, 16));
  EXPECT_EQ(task->Answer().Status.Bitmap.View(), std::string_view("\x01\x02", 2));
}

TEST_F(SampleStatusTask, AWrongCodeOrAnUnreadableBodyFails) {
  struct Case {
    const char* name;
    uint16_t code;
    Bytes body;
    HRESULT expect;
  };
  // A default answer is readable, so in the first case the code alone causes the failure.
  CGetSampleStatusResponse good;
  const Case cases[] = {
      {"wrong code", 63, Written(good), E_UNEXPECTED},
      {"length beyond the body", 62, {0x40, 0, 0, 0, 1}, E_FAIL},
      {"cut bitmap", 62, {}, E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a task that has not been sent yet; the one replaced is idle again by then.
    task = CreatePooled<CGetSampleStatusTask>();
    const uint32_t seq = Send();
    Bytes body = c.body;
    // The empty body in the table is a marker for one built here. Its last two bytes are replaced
    // by 10 00, so the length stays the same and only the final value changes.
    if (body.empty()) {
      // A status record whose bitmap claims more bytes than it carries.
      body = Written(good);
      body.resize(body.size() - 2);
      body.push_back(0x10);
      body.push_back(0x00);
    }
    EXPECT_EQ(comm->Answer(seq, c.code, body), c.expect);
    // A failure returns the task to idle, which sets it apart from the done state of a good
    // answer.
    EXPECT_EQ(State(), NETTASK_IDLE);
  }
}

}  // namespace
