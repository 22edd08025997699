// CComm::OnMessage with arbitrary header fields and bodies, between sends
// with response sinks, replies aimed at pending requests, expiries on a
// frozen clock, cancels, request sinks and the close. No input may crash
// the connection, and every request ends exactly once (a cancelled one at
// most once).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "platform/win32/tick.h"
#include "shared/pooled.h"
#include "wirespan/comm.h"
#include "wirespan/messageheader.h"
#include "wirespan/tests/fakesock.h"
#include "wirespan/tests/recordingsinks.h"

namespace {

// Reads the fuzz data byte by byte. At the end of the data Byte leaves *out untouched, so callers
// set a default first and a step cut short still runs with it.
struct Input {
  const uint8_t* p;
  size_t n;
  bool Byte(uint8_t* out) {
    if (n == 0) return false;
    *out = *p++;
    --n;
    return true;
  }
};

// Tallies how often each sequence ended and which were cancelled. The sinks hold a plain pointer
// to it, so it must outlive them.
struct Ends {
  std::map<uint32_t, int> count;
  std::set<uint32_t> cancelled;
};

// A response sink that counts the ends of its requests, with its answer to a reply fixed when it
// is made: keep the entry pending, fail, or neither.
class CCountingSink : public IResponseSink2 {
 public:
  CCountingSink(Ends* e, bool keep, bool fail) : ends(e), m_keep(keep), m_fail(fail) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IResponseSink2>(this, iid, out);
  }
  HRESULT OnResponse(IComm*, IMessage* reply, bool* keepPending) override {
    uint32_t seq = 0;
    reply->GetSequence(&seq);
    *keepPending = m_keep;
    // Mirrors the rule in CComm::OnReply: a failure or a reply not kept ends the request. With
    // keep and no failure the entry stays pending, and its end is counted by a later call.
    if (m_fail || !m_keep) ++ends->count[seq];
    return m_fail ? E_FAIL : S_OK;
  }
  HRESULT OnRejected(IComm*, uint32_t seq, int32_t) override { return End(seq); }
  HRESULT OnTimeout(IComm*, uint32_t seq) override { return End(seq); }
  HRESULT OnAborted(IComm*, uint32_t seq, int32_t) override { return End(seq); }

 private:
  HRESULT End(uint32_t seq) {
    ++ends->count[seq];
    return S_OK;
  }
  Ends* ends;
  bool m_keep, m_fail;
};

}  // namespace

// The first byte sets the versions; after that each byte picks a step by its value modulo 8, with
// 7 falling to the default, and the step reads its own arguments. The run finishes with a close,
// after which the tallies are checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::testclock::Freeze();
  Input in{data, size};
  recsink::Journal journal;
  Ends ends;
  auto messages = CreatePooled<CMessageManager>();
  auto comms = CreatePooled<CCommManager>();
  auto sock = CreatePooled<fakesock::CFakeSock>(messages.Get());
  {
    CQKPtr<IComm> icomm;
    comms->GetObject(IComm::Iid(), icomm.PutVoid());
    CComm* comm = static_cast<CComm*>(icomm.Get());
    comm->SetTransport(sock.Get());
    uint8_t v = 0;
    in.Byte(&v);
    // Two bits each keep the versions within 0 to 3, so refusals are common: a byte of 13 gives
    // version 1 and minimum 3.
    comm->SetVersionPair(static_cast<uint16_t>(v & 3), static_cast<uint16_t>((v >> 2) & 3));
    std::vector<uint32_t> sent;

    uint8_t op = 0;
    while (in.Byte(&op)) {
      switch (op % 8) {
        case 0: {  // a message with arbitrary header bytes and body
          uint8_t header[MESSAGE_HEADER_SIZE];
          for (uint8_t& b : header)
            if (!in.Byte(&b)) b = 0;
          uint8_t len = 0, pick = 0;
          in.Byte(&len);
          in.Byte(&pick);
          std::vector<uint8_t> body(len % 65);
          for (uint8_t& b : body)
            if (!in.Byte(&b)) b = 0;
          CQKPtr<IMessage> m;
          if (FAILED(messages->GetObject(IMessage::Iid(), m.PutVoid()))) break;
          CQKPtr<IBufferBuilder> builder;
          m->GetBufferBuilder(builder.Put());
          builder->Append(body.data(), static_cast<uint32_t>(body.size()));
          // Written after the body was appended, so the fuzzed bytes replace the whole header,
          // including whatever the builder put there.
          std::memcpy(m->GetRawData(), header, sizeof header);
          // Often aim at a pending request.
          if ((pick & 1) != 0 && !sent.empty())
            msghdr::Put<uint32_t>(m->GetRawData(), MSGHDR_AT(sequence), sent[(pick >> 1) % sent.size()]);
          comm->OnMessage(m.Get());
          break;
        }
        case 1: {  // a request of ours
          uint8_t how = 0;
          in.Byte(&how);
          CQKPtr<IMessage> m;
          if (FAILED(messages->GetObject(IMessage::Iid(), m.PutVoid()))) break;
          m->Finalize();
          uint32_t seq = 0;
          m->GetSequence(&seq);
          // One byte sets the sink and the time-out: 14 gives no keep, a failing sink and 3 * 10 =
          // 30 ms. Values below 4 give a time-out of 0, which Expire passes over, so such a
          // request needs a reply, a cancel or the close to end.
          auto sink = CreatePooled<CCountingSink>(&ends, (how & 1) != 0, (how & 2) != 0);
          // Refused (E_FAIL) means nothing was recorded; any other result
          // is the send's, with the request pending.
          if (comm->SendRequest(m.Get(), sink.Get(), (how >> 2) * 10u) != E_FAIL) sent.push_back(seq);
          break;
        }
        case 2: {  // time passes, expiry runs
          uint8_t ms = 0;
          in.Byte(&ms);
          // The clock is frozen and moves only here, by at most 2550 ms a step, which makes each
          // run repeatable.
          platform::testclock::Advance(ms * 10u);
          comm->OnTimer(1, 0);
          // Only odd values deliver at once; after even ones a posted time-out can stay
          // outstanding while further steps run.
          if ((ms & 1) != 0) sock->DeliverTimeouts();
          break;
        }
        case 3:
          comm->OnTimer(2, 0);
          break;
        case 4: {
          uint8_t pick = 0;
          in.Byte(&pick);
          if (!sent.empty()) {
            const uint32_t seq = sent[pick % sent.size()];
            // Only a cancel that was accepted loosens the final check; after a refused one the
            // request must still end exactly once.
            if (comm->CancelRequest(seq) == S_OK) ends.cancelled.insert(seq);
          }
          break;
        }
        case 5: {  // the socket closed
          CQKPtr<IMessage> m;
          const int32_t before = 4;
          // The close can come early and more than once. Later steps then run on a closed
          // connection, and AbortAll must not end a request twice.
          if (SUCCEEDED(sock->CreateControlMessage(m.Put(), 1, &before, 4, 1))) comm->OnMessage(m.Get());
          break;
        }
        case 6: {
          uint8_t how = 0;
          in.Byte(&how);
          auto sink = CreatePooled<recsink::CRequestSink>(&journal, "s");
          sink->handles = (how & 1) != 0;
          sink->stops = (how & 2) != 0;
          sink->rejectedResult = (how & 4) != 0 ? E_FAIL : S_OK;
          comm->AddRequestSink(sink.Get());
          break;
        }
        default: {
          uint8_t state = 0;
          in.Byte(&state);
          // The fake sock's fields are changed under its own lock. One byte sets all three: 13
          // gives state 3, direction 1 and no posting of time-outs.
          std::lock_guard<std::mutex> hold(sock->lock);
          sock->state = state % 5;
          sock->direction = state & 1;
          sock->canPostTimeouts = (state & 8) == 0;
          break;
        }
      }
    }
    // The end: the close and the posted time-outs complete everything.
    CQKPtr<IMessage> m;
    const int32_t before = 4;
    sock->CreateControlMessage(m.Put(), 1, &before, 4, 1);
    comm->OnMessage(m.Get());
    // Expired requests have already left the pending map, so the close does not reach them; their
    // posted time-outs must be delivered before the tallies are read.
    sock->DeliverTimeouts();
    if (comm->PendingCount() != 0) std::abort();
    for (uint32_t seq : sent) {
      const int n = ends.count[seq];
      // An absent tally reads as 0, so a request that never ended is caught as well as one that
      // ended twice. A cancelled one may have 0 or 1.
      if (ends.cancelled.count(seq) != 0 ? n > 1 : n != 1) std::abort();
    }
  }
  // The managers are cleared only after the inner scope has dropped its references to the
  // connection and the last message.
  comms->Clear();
  messages->Clear();
  return 0;
}
