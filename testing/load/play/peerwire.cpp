/*
 * Builds request and answer bodies with the kernel's message records, wraps them in transport
 * frames, and cuts a received byte stream back into whole requests. Request bodies get the session
 * stamped in by one shared helper. Answer bodies first parse the request they answer and echo its
 * header fields, so a caller can pass on the body that TakeSampleRequests hands it. Nothing is
 * kept between calls: the unread part of a message stays in the caller's buffer.
 */
#include "testing/load/play/peerwire.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "shared/buffer.h"
#include "shared/qkptr.h"
#include "stravon/session/phase/getpeersmessages.h"
#include "stravon/session/samples/samplefetchmessages.h"
#include "stravon/session/samples/samplestatusmessages.h"

namespace playload {

namespace {

template <class Record>
void Name(Record* record, const Session& session) {
  record->SessionText.SetText(session.text.c_str());
  record->SessionNumber.Set(session.number);
}

}  // namespace

Bytes BodyOf(const CMsgRecord& record) {
  CQKPtr<IBufferBuilder> builder;
  // An empty result is the only sign that no builder could be made or that the record did not
  // write.
  if (FAILED(MakeBufferBuilder(builder.Put())) || !record.WriteTo(builder.Get())) return {};
  return Bytes(builder->GetData(), builder->GetData() + builder->GetSize());
}

Bytes Request(uint16_t code, uint32_t sequence, const Bytes& body) {
  peerframe::Header h;
  h.code = code;
  h.sequence = sequence;
  return peerframe::Message(h, body.data(), body.size());
}

Bytes Reply(const peerframe::Header& asked, const Bytes& body) {
  peerframe::Header h;
  // Code and sequence are copied so that the asker can match the answer to its request; the reply
  // mark makes TakeSampleRequests pass over such a frame.
  h.code = asked.code;
  h.sequence = asked.sequence;
  h.reply = 1;
  return peerframe::Message(h, body.data(), body.size());
}

bool TakeSampleRequests(int fd, Bytes* in, int pollMs,
                        const std::function<bool(const peerframe::Header&, const Bytes&)>& each) {
  pollfd p{fd, POLLIN, 0};
  // Silence for `pollMs` is not the end of the connection: a partial message in `*in` waits for
  // the next call.
  if (::poll(&p, 1, pollMs) <= 0) return true;
  uint8_t chunk[65536];
  const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  in->insert(in->end(), chunk, chunk + n);
  peerframe::Header h;
  // One read can bring several messages or a piece of one, so whole ones are taken off the front
  // and the rest is kept.
  while (in->size() >= peerframe::kHeaderSize) {
    // The length is checked before its body is awaited; otherwise a huge length would keep the
    // buffer growing for one message.
    if (!peerframe::Decode(in->data(), &h) || h.bodyLength > peerframe::kMaxBody) return false;
    const size_t whole = peerframe::kHeaderSize + h.bodyLength;
    if (in->size() < whole) break;
    const Bytes body(in->begin() + peerframe::kHeaderSize, in->begin() + static_cast<std::ptrdiff_t>(whole));
    // The message leaves the buffer before `each` sees the copy, so `*in` starts at the next frame
    // even when `each` stops the loop.
    in->erase(in->begin(), in->begin() + static_cast<std::ptrdiff_t>(whole));
    // Other frames are consumed and skipped, not treated as errors.
    if (h.reply != 0 || h.kind != peerframe::kKindData || h.code < 62 || h.code > 64) continue;
    if (!each(h, body)) return false;
  }
  return true;
}

Bytes PeerListBody(const Session& session) {
  CGetPeersRequest r;
  Name(&r, session);
  r.ExpectedPeerCount.Set(0xFFFFFFFFu);
  return BodyOf(r);
}

Bytes SampleStatusBody(const Session& session) {
  CGetSampleStatusRequest r;
  Name(&r, session);
  return BodyOf(r);
}

Bytes HeadersBody(const Session& session, const std::vector<uint32_t>& ids) {
  CGetHeadersRequest r;
  Name(&r, session);
  r.HeaderIds.Value().Assign(ids.data(), ids.size());
  return BodyOf(r);
}

Bytes PackagesBody(const Session& session, const std::vector<std::pair<uint32_t, uint32_t>>& runs) {
  CGetPackagesRequest r;
  Name(&r, session);
  for (const auto& run : runs) r.Runs.Value().Push(MsgPackRange(run.first, run.second));
  return BodyOf(r);
}

Bytes HoldingStatus(const Bytes& asked, uint32_t first, uint32_t count, const std::vector<uint32_t>& headerIds) {
  CGetSampleStatusRequest request;
  request.ReadFrom(asked.data(), asked.data() + asked.size());
  CGetSampleStatusResponse a;
  Echo(request, &a);
  // One bit per id, rounded up to whole bytes: a count of 10 gives (10 + 7) / 8 = 2 bytes, with
  // the 6 spare bits set as well.
  const Bytes ones((count + 7) / 8, 0xFF);
  a.Status.Window.Set(MsgPackRange(first, count));
  a.Status.Bitmap.Assign(ones.data(), ones.size());
  for (uint32_t id : headerIds) a.Status.HeaderIds.Value().Push(id);
  return BodyOf(a);
}

// The ids in the request are not looked at: the answer carries `id` whatever was asked for.
Bytes OneHeader(const Bytes& asked, uint32_t id, const Bytes& data) {
  CGetHeadersRequest request;
  request.ReadFrom(asked.data(), asked.data() + asked.size());
  CGetHeadersResponse a;
  Echo(request, &a);
  CHeaderItemRecord& r = a.Headers.Add();
  r.HeaderId.Set(id);
  r.Data.Assign(data.data(), data.size());
  return BodyOf(a);
}

Bytes NoPackages(const Bytes& asked) {
  CGetPackagesRequest request;
  request.ReadFrom(asked.data(), asked.data() + asked.size());
  CGetPackagesResponse a;
  Echo(request, &a);
  return BodyOf(a);
}

Bytes PackagesOf(const Bytes& asked, uint32_t firstId, uint32_t most, const Bytes& data) {
  CGetPackagesRequest request;
  request.ReadFrom(asked.data(), asked.data() + asked.size());
  CGetPackagesResponse a;
  Echo(request, &a);
  const auto [first, count] = FirstRun(asked);
  // A run of 50 from id 100 with `most` 10 yields ids 100 to 109. Later runs get no answer, and a
  // request without runs gives an empty list.
  for (uint32_t id = first; id < first + std::min(count, most); ++id) {
    CPackageItemRecord& r = a.Packages.Add();
    r.PackageId.Set(id);
    r.HeaderId.Set(1);
    // Times count from `firstId`: with `firstId` 100, id 103 runs from 120 to 160. The subtraction
    // is unsigned, so the run must not begin below `firstId`.
    r.StartTime.Set((id - firstId) * 40);
    r.EndTime.Set((id - firstId) * 40 + 40);
    r.Data.Assign(data.data(), data.size());
  }
  return BodyOf(a);
}

std::pair<uint32_t, uint32_t> FirstRun(const Bytes& asked) {
  CGetPackagesRequest request;
  request.ReadFrom(asked.data(), asked.data() + asked.size());
  if (request.Runs.Value().Size() == 0) return {0, 0};
  return {MsgRangeFirst(request.Runs.Value()[0]), MsgRangeCount(request.Runs.Value()[0])};
}

}  // namespace playload
