// Hostile senders beside well-behaved traffic: random bytes, headers with a
// bad checksum, bodies announced above the limit and control messages (kind
// 1, which only the process itself may raise) each close their own
// connection, after the well-formed request each sent first was answered;
// resets in mid-message and closes while connecting end their connections
// quietly; the transport's own connects that are closed while still
// connecting detach exactly once. The background traffic notices none of it.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/net/testhooks.h"
#include "platform/net/winsock.h"
#include "shared/pooled.h"
#include "testing/load/transport/loadfixture.h"
#include "testing/load/transport/peerframe.h"
#include "testing/load/transport/peersocket.h"

using loadtest::Background;
using loadtest::EchoHost;
using loadtest::WaitUntil;
using peerframe::Header;

namespace {

constexpr unsigned kWaitMs = 5000;

// Sends one request and checks its echo.
::testing::AssertionResult EchoOnce(int fd, uint32_t sequence, size_t size) {
  std::vector<uint8_t> body(size);
  for (size_t k = 0; k < size; ++k) body[k] = static_cast<uint8_t>(k * 7 + sequence);
  Header h;
  h.sequence = sequence;
  if (!peersocket::SendAll(fd, peerframe::Message(h, body.data(), body.size()), kWaitMs))
    return ::testing::AssertionFailure() << "the request could not be sent";
  Header reply;
  std::vector<uint8_t> got;
  if (!peersocket::ReadMessage(fd, &reply, &got, kWaitMs)) return ::testing::AssertionFailure() << "no reply";
  if (reply.reply != 1 || reply.status != 0 || reply.sequence != sequence || got != body)
    return ::testing::AssertionFailure() << "a wrong reply (status " << int(reply.status) << ", sequence "
                                         << reply.sequence << ")";
  return ::testing::AssertionSuccess();
}

Header WithBody(uint32_t length) {
  Header h;
  h.sequence = 77;
  h.bodyLength = length;
  return h;
}

std::vector<uint8_t> HeaderBytes(const Header& h, bool keepChecksum = false) {
  std::vector<uint8_t> w(peerframe::kHeaderSize);
  peerframe::Encode(h, w.data(), keepChecksum);
  return w;
}

struct Garbage {
  const char* name;
  std::vector<uint8_t> bytes;
};

std::vector<Garbage> GarbageTable() {
  std::vector<Garbage> table;
  std::mt19937 random(1234);
  std::vector<uint8_t> noise(4096);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  Header check;
  if (peerframe::Decode(noise.data(), &check)) noise[24] ^= 1;  // never a valid header by chance
  table.push_back({"random bytes", noise});

  Header h = WithBody(8);
  std::vector<uint8_t> w = HeaderBytes(h);
  w[24] ^= 0x01;
  w.resize(w.size() + 8, 0xAB);
  table.push_back({"a checksum one bit off", w});
  w = HeaderBytes(h);
  w[13] ^= 0x80;  // the sequence changed after the checksum was made
  table.push_back({"a field changed after its checksum", w});
  w = HeaderBytes(h);
  w[0] ^= 0x01;  // the header length field is covered by the checksum too
  table.push_back({"a header length changed after its checksum", w});
  table.push_back({"a checksum of zero", HeaderBytes([] {
                     Header z = WithBody(0);
                     z.checksum = 0;
                     return z;
                   }(), true)});

  for (uint32_t length : {peerframe::kMaxBody + 1, 0x00200000u, 0x80000000u, 0xFFFFFFFFu}) {
    table.push_back({"a body announced above the limit", HeaderBytes(WithBody(length))});
  }

  for (uint16_t code = 0; code <= 7; ++code) {
    for (uint8_t reply = 0; reply <= 1; ++reply) {
      Header c;
      c.kind = peerframe::kKindControl;
      c.code = code;
      c.reply = reply;
      c.sequence = 5;
      // A timer's body {timer id, period}: a period of 0 would spin.
      const uint32_t timer[2] = {code == 6 ? 2u : 1u, 0u};
      table.push_back({"a control message from the wire",
                       peerframe::Message(c, reinterpret_cast<const uint8_t*>(timer), sizeof timer)});
    }
  }
  return table;
}

class Hostile : public EchoHost {};

TEST_F(Hostile, GarbageClosesItsOwnConnectionOnly) {
  Background background(port, 40);
  const std::vector<Garbage> table = GarbageTable();
  uint32_t sequence = 1;
  for (int round = 0; round < 3; ++round) {
    for (const Garbage& g : table) {
      SCOPED_TRACE(g.name);
      const int fd = peersocket::Connect(port);
      ASSERT_GE(fd, 0);
      // A well-formed request first, on the same connection: it is answered.
      EXPECT_TRUE(EchoOnce(fd, sequence++, round * 100));
      peersocket::SendAll(fd, g.bytes, kWaitMs);  // the host may close before it took every byte
      EXPECT_TRUE(peersocket::WaitClosed(fd, kWaitMs));
      peersocket::Close(fd);
    }
  }
  // A reply nobody asked for is not hostile: it is dropped and the
  // connection carries on.
  const int fd = peersocket::Connect(port);
  ASSERT_GE(fd, 0);
  Header stray;
  stray.reply = 1;
  stray.sequence = 0xFFFFFFF0u;
  ASSERT_TRUE(peersocket::SendAll(fd, peerframe::Message(stray, nullptr, 0), kWaitMs));
  EXPECT_TRUE(EchoOnce(fd, sequence++, 50));
  peersocket::Close(fd);

  const echoload::Result r = background.Finish();
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_GT(r.answered, 0u);
  // One answer on each hostile connection and one on the last.
  const uint64_t hostile = 3 * table.size();
  EXPECT_TRUE(Settled());
  EXPECT_EQ(40 + hostile + 1, host->Counts().attached);
  EXPECT_EQ(host->Answered(), r.answered + hostile + 1);
}

TEST_F(Hostile, ResetsAndEarlyClosesEndQuietly) {
  Background background(port, 40);
  uint32_t sequence = 1;
  uint32_t expectedAnswers = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Reset in mid-header, and in mid-body of a small, a medium and the
    // largest body (its block is taken once the header is in).
    for (uint32_t announced : {0u, 5000u, 60000u, peerframe::kMaxBody}) {
      const int fd = peersocket::Connect(port);
      ASSERT_GE(fd, 0);
      std::vector<uint8_t> w = peerframe::Message(WithBody(0), nullptr, 0);
      if (announced == 0) {
        w.resize(10);
      } else {
        w = HeaderBytes(WithBody(announced));
        w.resize(w.size() + announced / 2, 0x5A);
      }
      ASSERT_TRUE(peersocket::SendAll(fd, w, kWaitMs));
      if (round % 2 == 0)
        peersocket::Reset(fd);
      else
        peersocket::Close(fd);  // an orderly end in the middle of a message
    }
    // A request sent and the connection reset before its reply is read.
    int fd = peersocket::Connect(port);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> body(3000, 0x11);
    Header h;
    h.sequence = sequence++;
    ASSERT_TRUE(peersocket::SendAll(fd, peerframe::Message(h, body.data(), body.size()), kWaitMs));
    ++expectedAnswers;
    peersocket::Reset(fd);
    // Connected and left at once, with and without a reset, before the host
    // could accept.
    for (int k = 0; k < 5; ++k) {
      fd = peersocket::StartConnect(port);
      ASSERT_GE(fd, 0);
      if (k % 2 == 0)
        peersocket::Reset(fd);
      else
        peersocket::Close(fd);
    }
  }
  // The requests sent before their resets were read by the host; each was
  // answered, whether or not the answer could still be delivered.
  EXPECT_TRUE(WaitUntil([&] { return host->Answered() >= expectedAnswers; }));
  const echoload::Result r = background.Finish();
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_TRUE(Settled());
  EXPECT_EQ(host->Answered(), r.answered + expectedAnswers);
}

// The client side's events, per connection.
class CountingEvents : public ICommEvent {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommEvent>(this, iid, out);
  }
  HRESULT OnAttached(IComm* comm) override {
    std::lock_guard<std::mutex> hold(m_lock);
    ++attached[comm];
    return S_OK;
  }
  HRESULT OnDetached(IComm* comm, int32_t) override {
    std::lock_guard<std::mutex> hold(m_lock);
    ++detached[comm];
    return S_OK;
  }
  size_t DetachedTotal() {
    std::lock_guard<std::mutex> hold(m_lock);
    size_t n = 0;
    for (auto& [c, k] : detached) n += k;
    return n;
  }
  std::mutex m_lock;
  std::map<IComm*, int> attached, detached;
};

TEST_F(Hostile, OwnConnectsClosedWhileConnectingDetachOnce) {
  Background background(port, 20);
  auto events = CreatePooled<CountingEvents>();
  // A silent host, whose connect never completes by itself.
  sockaddr_in silent{};
  silent.sin_family = AF_INET;
  silent.sin_addr.s_addr = htonl(0x7F000001u);
  silent.sin_port = htons(9);
  zepnet::test::AddSilentTarget(silent);
  std::vector<CQKPtr<IComm>> comms;
  for (int k = 0; k < 60; ++k) {
    CQKPtr<IComm> comm;
    const uint16_t target = k % 3 == 2 ? 9 : port;
    ASSERT_EQ(S_OK, connecter->Connect(IpEndPoint{0x7F000001u, target}, events.Get(), comm.Put(), 1, 1));
    comm->Close();
    comms.push_back(comm);
  }
  // Each ends with exactly one detach (held connections are not recycled,
  // so each pointer is one connection).
  EXPECT_TRUE(WaitUntil([&] { return events->DetachedTotal() == comms.size(); }));
  {
    std::lock_guard<std::mutex> hold(events->m_lock);
    EXPECT_EQ(comms.size(), events->detached.size());
    for (auto& [comm, n] : events->detached) EXPECT_EQ(1, n);
  }
  for (auto& comm : comms) EXPECT_FALSE(comm->IsConnected());
  comms.clear();
  zepnet::test::ClearSilentTargets();
  const echoload::Result r = background.Finish();
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_TRUE(Settled());
  // Nothing more arrives later.
  EXPECT_EQ(60u, events->DetachedTotal());
}

}  // namespace
