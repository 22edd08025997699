// The transport module as its users get it: loaded by file name, a
// connecter from CreateInstance, and a peer with plain sockets and its own
// framing and checksum code on the other end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/net/testhooks.h"
#include "platform/win32/tick.h"
#include "shared/headerchecksum.h"
#include "shared/iconnecter.h"
#include "shared/loader.h"
#include "shared/pooled.h"
#include "wirespan/itimersink.h"
#include "wirespan/tests/rawpeer.h"
#include "wirespan/tests/recordingsinks.h"

using recsink::CEventSink;
using recsink::CResponseSink;
using recsink::Journal;

namespace {

// ---- the peer's own framing

struct Frame {
  uint16_t version = 1, minVersion = 1, code = 0;
  uint8_t kind = 0, reply = 0, status = 0;
  uint32_t sequence = 0, sendTick = 0;
  std::vector<uint8_t> body;
};

uint32_t PeerChecksum(const uint8_t* bytes) {
  uint32_t reg = kMessageHeaderChecksumSeed;  // the one value every peer shares
  for (int i = 0; i < 24; ++i)
    for (int bit = 7; bit >= 0; --bit) {
      const bool feedback = (((bytes[i] >> bit) & 1) ^ ((reg >> 15) & 1)) != 0;
      reg <<= 1;
      if (feedback) reg ^= 0x1021;
    }
  return reg;
}

void Le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Rd32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

std::vector<uint8_t> Encode(const Frame& f, bool spoilChecksum = false) {
  std::vector<uint8_t> w(28 + f.body.size(), 0);
  Le16(&w[0], 28);
  Le16(&w[2], f.version);
  Le16(&w[4], f.minVersion);
  Le16(&w[6], f.code);
  w[8] = f.kind;
  w[9] = f.reply;
  w[10] = f.status;
  Le32(&w[12], f.sequence);
  Le32(&w[16], f.sendTick);
  Le32(&w[20], static_cast<uint32_t>(f.body.size()));
  Le32(&w[24], PeerChecksum(w.data()) ^ (spoilChecksum ? 0x100u : 0u));
  if (!f.body.empty()) std::memcpy(&w[28], f.body.data(), f.body.size());
  return w;
}

bool Send(int fd, const Frame& f, bool spoil = false) {
  const auto w = Encode(f, spoil);
  return rawpeer::SendAll(fd, w.data(), w.size());
}

// Reads one message; false on time-out, a bad checksum or a body over 64 KB.
bool Receive(int fd, Frame* f, unsigned ms = 5000) {
  uint8_t h[28];
  if (!rawpeer::ReceiveExactly(fd, h, sizeof h, ms)) return false;
  if (Rd16(&h[0]) != 28 || Rd32(&h[24]) != PeerChecksum(h)) return false;
  f->version = Rd16(&h[2]);
  f->minVersion = Rd16(&h[4]);
  f->code = Rd16(&h[6]);
  f->kind = h[8];
  f->reply = h[9];
  f->status = h[10];
  f->sequence = Rd32(&h[12]);
  f->sendTick = Rd32(&h[16]);
  const uint32_t n = Rd32(&h[20]);
  if (n > 65536) return false;
  f->body.resize(n);
  return n == 0 || rawpeer::ReceiveExactly(fd, f->body.data(), n, ms);
}

bool ModuleWaitUntil(const std::function<bool()>& done, unsigned ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

IpEndPoint ModuleLoopback(uint16_t port) { return IpEndPoint{0x7F000001u, port}; }

// The folder of the built modules, as the loader takes it.
std::wstring ModuleBinFolder() {
  const std::string utf8 = ZEP_BIN_DIR;
  return std::wstring(utf8.begin(), utf8.end());
}

// A response sink that also keeps the bodies of the replies it is given.
class CBodySink : public CResponseSink {
 public:
  using CResponseSink::CResponseSink;
  HRESULT OnResponse(IComm* comm, IMessage* reply, bool* keepPending) override {
    CQKPtr<IBufferBuilder> b;
    reply->GetBufferBuilder(b.Put());
    {
      std::lock_guard<std::mutex> hold(lock);
      body.assign(b->GetData(), b->GetData() + b->GetSize());
    }
    return CResponseSink::OnResponse(comm, reply, keepPending);
  }
  std::mutex lock;
  std::vector<uint8_t> body;
};

class Module : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, LoadModuleAndInitialize(L"Wirespan.dll", ModuleBinFolder().c_str()));
    ASSERT_EQ(S_OK, CreateModuleInstance(L"Wirespan.dll", QKCLSID{"CConnecter!QKCLSID"}, IConnecter::Iid(),
                                         connecter.PutVoid()));
    ASSERT_EQ(S_OK, connecter->Start(1));
  }
  void TearDown() override {
    if (connecter) connecter->Stop();
    connecter = nullptr;
    EXPECT_EQ(S_OK, TerminateModule(L"Wirespan.dll"));
    EXPECT_EQ(0u, zepnet::test::PendingOperationCount());
    EXPECT_EQ(0u, zepnet::test::OpenHandleCount());
  }
  CQKPtr<IMessage> Request(uint16_t code, const std::string& body) {
    CQKPtr<IMessage> m;
    EXPECT_EQ(S_OK, connecter->CreateMessage(m.Put()));
    m->SetCode(code);
    CQKPtr<IBufferBuilder> b;
    m->GetBufferBuilder(b.Put());
    b->Append(body.data(), static_cast<uint32_t>(body.size()));
    m->Finalize();
    return m;
  }
  // A connection of ours to a raw listening peer, and the peer's end.
  CQKPtr<IComm> ConnectToPeer(int* peer, int* listener) {
    uint16_t port = 0;
    *listener = rawpeer::Listen(&port);
    CQKPtr<IComm> comm;
    EXPECT_EQ(S_OK, connecter->Connect(ModuleLoopback(port), events.Get(), comm.Put(), 1, 1));
    *peer = rawpeer::Accept(*listener, 5000);
    EXPECT_GE(*peer, 0);
    EXPECT_TRUE(ModuleWaitUntil([&] { return journal.Count("attached") == 1; }));
    return comm;
  }

  Journal journal;
  CQKPtr<CEventSink> events = CreatePooled<CEventSink>(&journal);
  CQKPtr<IConnecter> connecter;
};

}  // namespace

TEST_F(Module, OtherClassesAreRefused) {
  CQKPtr<IQKUnknown> other;
  EXPECT_EQ(E_NOINTERFACE, CreateModuleInstance(L"Wirespan.dll", QKCLSID{"CTessory!QKCLSID"}, IQKUnknown::Iid(),
                                                other.PutVoid()));
}

TEST_F(Module, RequestAndReplyMatchedBySequence) {
  int peer = -1, listener = -1;
  CQKPtr<IComm> comm = ConnectToPeer(&peer, &listener);
  auto sink = CreatePooled<CBodySink>(&journal);
  CQKPtr<IMessage> request = Request(45, "question");
  uint32_t seq = 0;
  request->GetSequence(&seq);
  ASSERT_EQ(S_OK, comm->SendRequest(request.Get(), sink.Get(), 0));
  Frame got;
  ASSERT_TRUE(Receive(peer, &got));  // the checksum checked by the peer's own code
  EXPECT_EQ(seq, got.sequence);
  EXPECT_EQ(45, got.code);
  EXPECT_EQ(0, got.reply);
  EXPECT_EQ(1, got.version);
  EXPECT_EQ(std::string("question"), std::string(got.body.begin(), got.body.end()));
  // A reply for another sequence is dropped; the connection stays.
  Frame reply = got;
  reply.reply = 1;
  reply.sequence = seq + 1000;
  reply.body = {'n', 'o'};
  ASSERT_TRUE(Send(peer, reply));
  reply.sequence = seq;
  reply.body = {'y', 'e', 's'};
  ASSERT_TRUE(Send(peer, reply));
  ASSERT_TRUE(ModuleWaitUntil([&] { return journal.Count("response " + std::to_string(seq)) == 1; }));
  {
    std::lock_guard<std::mutex> hold(sink->lock);
    EXPECT_EQ((std::vector<uint8_t>{'y', 'e', 's'}), sink->body);
  }
  EXPECT_EQ(1u, journal.Lines().size() - 1);  // "attached", then the one response
  // A request from the peer is answered "not handled" with its sequence.
  Frame ask;
  ask.sequence = 99;
  ask.code = 50;
  ASSERT_TRUE(Send(peer, ask));
  Frame answer;
  ASSERT_TRUE(Receive(peer, &answer));
  EXPECT_EQ(99u, answer.sequence);
  EXPECT_EQ(1, answer.reply);
  EXPECT_EQ(2, answer.status);
  comm->Close();
  EXPECT_TRUE(rawpeer::WaitClosed(peer, 5000));
  ASSERT_TRUE(ModuleWaitUntil([&] { return journal.Count("detached 0") == 1; }));
  rawpeer::Close(peer);
  rawpeer::Close(listener);
}

TEST_F(Module, AReplyWithABadChecksumClosesTheConnection) {
  int peer = -1, listener = -1;
  CQKPtr<IComm> comm = ConnectToPeer(&peer, &listener);
  auto sink = CreatePooled<CBodySink>(&journal);
  CQKPtr<IMessage> request = Request(45, "q");
  uint32_t seq = 0;
  request->GetSequence(&seq);
  ASSERT_EQ(S_OK, comm->SendRequest(request.Get(), sink.Get(), 0));
  Frame got;
  ASSERT_TRUE(Receive(peer, &got));
  got.reply = 1;
  ASSERT_TRUE(Send(peer, got, true));
  EXPECT_TRUE(rawpeer::WaitClosed(peer, 5000));
  ASSERT_TRUE(ModuleWaitUntil([&] { return journal.Count("detached 0") == 1; }));
  EXPECT_EQ((std::vector<std::string>{"attached", "aborted " + std::to_string(seq) + " 0", "detached 0"}),
            journal.Lines());
  int32_t state = -1;
  comm->GetState(&state);
  EXPECT_EQ(COMM_STATE_CLOSED, state);
  rawpeer::Close(peer);
  rawpeer::Close(listener);
}

TEST_F(Module, TheAcceptingSideKeepsAliveAndClosesASilentPeer) {
  platform::testclock::Freeze();
  IpEndPoint bound{};
  ASSERT_EQ(S_OK, connecter->Listen(ModuleLoopback(0), events.Get(), &bound, 1, 1));
  const int peer = rawpeer::Connect(bound.port);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(ModuleWaitUntil([&] { return journal.Count("attached") == 1; }));
  // The connecter's own timers stop (and its listener closes); the accepted
  // connection stays, and the idle check is driven here.
  ASSERT_EQ(S_OK, connecter->Stop());
  CQKPtr<ITimerSink> timers;
  ASSERT_EQ(S_OK, connecter->QueryInterface(ITimerSink::Iid(), timers.PutVoid()));
  // Every 60 s a keep-alive request; the peer answers, so the connection
  // lives on beyond 300000 ms.
  for (int minute = 0; minute < 7; ++minute) {
    platform::testclock::Advance(60000);
    timers->OnTimer(2);
    Frame ka;
    ASSERT_TRUE(Receive(peer, &ka)) << minute;
    EXPECT_EQ(2, ka.kind);
    EXPECT_EQ(1, ka.code);
    EXPECT_EQ(0, ka.reply);
    ka.reply = 1;
    ASSERT_TRUE(Send(peer, ka));
    // A request behind the answer: its refusal (nobody handles requests
    // here) comes back only after the answer ahead of it was taken in.
    Frame probe;
    probe.sequence = 1000 + minute;
    ASSERT_TRUE(Send(peer, probe));
    Frame refused;
    ASSERT_TRUE(Receive(peer, &refused)) << minute;
    EXPECT_EQ(1, refused.reply);
    EXPECT_EQ(probe.sequence, refused.sequence);
  }
  EXPECT_EQ(0u, journal.Count("detached 0"));
  // The peer falls silent: still open at 300000 ms, closed at the first
  // check after.
  platform::testclock::Advance(240000);
  timers->OnTimer(2);
  platform::testclock::Advance(60000);
  timers->OnTimer(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(0u, journal.Count("detached 0"));
  platform::testclock::Advance(1);
  timers->OnTimer(2);
  ASSERT_TRUE(ModuleWaitUntil([&] { return journal.Count("detached 0") == 1; }));
  EXPECT_TRUE(rawpeer::WaitClosed(peer, 5000));
  rawpeer::Close(peer);
}
