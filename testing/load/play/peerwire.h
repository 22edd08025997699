// The requests a foreign peer sends a viewer's peer entry and the answers it
// reads, coded with the kernel's own message records and framed on plain
// sockets with the transport's wire framing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "stravon/core/net/msgheaders.h"
#include "testing/load/transport/peerframe.h"

namespace playload {

using Bytes = std::vector<uint8_t>;

// The channel session a request names.
struct Session {
  std::wstring text;
  uint32_t number = 0;
};

// The body of a record as written on the wire.
Bytes BodyOf(const CMsgRecord& record);
// A request of `code` with `body` under `sequence`.
Bytes Request(uint16_t code, uint32_t sequence, const Bytes& body);
// A reply to the request `asked` carrying `body`.
Bytes Reply(const peerframe::Header& asked, const Bytes& body);

// Request bodies under `session`.
Bytes PeerListBody(const Session& session);
Bytes SampleStatusBody(const Session& session);
Bytes HeadersBody(const Session& session, const std::vector<uint32_t>& ids);
// Each run {first, count}.
Bytes PackagesBody(const Session& session, const std::vector<std::pair<uint32_t, uint32_t>>& runs);

// An answer's response header echoing the request `asked`, under `result`.
template <class Answer>
void Echo(const CMsgRequestHeader& asked, Answer* answer, uint32_t result = 0) {
  answer->Result.Set(result);
  answer->PermissionName.SetText(asked.PermissionName.Value().View());
  answer->RequesterId.Set(asked.RequesterId.Get());
  answer->SessionText.SetText(asked.SessionText.Value().View());
  answer->SessionNumber.Set(asked.SessionNumber.Get());
}

// Answer bodies to the request body `asked`:
// a sample status holding every id of {first, count}, listing `headerIds`;
Bytes HoldingStatus(const Bytes& asked, uint32_t first, uint32_t count, const std::vector<uint32_t>& headerIds);
// the header `id` as `data`;
Bytes OneHeader(const Bytes& asked, uint32_t id, const Bytes& data);
// no package at all;
Bytes NoPackages(const Bytes& asked);
// `data` as each package of the first run asked (at most `most` of them),
// under header 1, each 40 ms long from `firstId` on.
Bytes PackagesOf(const Bytes& asked, uint32_t firstId, uint32_t most, const Bytes& data);
// The first run a package request asks for ({0, 0} when none).
std::pair<uint32_t, uint32_t> FirstRun(const Bytes& asked);

// One message read from a peer connection.
struct Received {
  peerframe::Header header;
  Bytes body;
};

// Waits up to `pollMs` for bytes from the peer on `fd`, adds them to `*in`
// (what an earlier call left of a message), and hands each whole sample
// request that came (a data request of code 62, 63 or 64) to `each`, in order.
// False once the connection is over: the peer closed it or it failed, a frame
// is broken (a bad header, or a body past the frame's cap), or `each` returned
// false.
bool TakeSampleRequests(int fd, Bytes* in, int pollMs,
                        const std::function<bool(const peerframe::Header&, const Bytes&)>& each);

}  // namespace playload
