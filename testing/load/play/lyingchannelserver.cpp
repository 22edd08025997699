/*
 * Runs a channel server that is honest except for one chosen lie. Open first scripts the fake
 * kernel server with the honest answers, then replaces the script or the body for a single message
 * code, so whatever the viewer does differently comes from that lie. Closing at once needs no
 * protocol and uses a bare listening socket with its own thread instead. The list of peers can be
 * rebuilt after Open, when the viewer's port is known, and Close ends either kind of server.
 */
#include "testing/load/play/lyingchannelserver.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "shared/channelrecord.h"
#include "stravon/core/session/sessionmessages.h"
#include "stravon/query/querymessages.h"
#include "stravon/session/enter/enterchannelmessages.h"
#include "stravon/session/phase/getpeersmessages.h"

namespace playload {

namespace {

using fakeservers::Reply;
using fakeservers::Script;

constexpr uint32_t kLoopback = 0x7F000001u;
// Bounds how long Close waits for the closing thread to notice m_stop.
constexpr int kPollMs = 100;
// The largest number the list's two count bytes can hold.
constexpr uint32_t kHugeList = 65535;

Script Lying(Reply reply, uint32_t result = 1) {
  Script s;
  s.reply = reply;
  s.result = result;
  return s;
}

// The array is taken by reference so that sizeof words is the full 24 bytes; as a pointer it would
// be the size of a pointer. Whatever the record holds beyond these six words stays zero.
std::vector<uint8_t> RecordOf(const uint32_t (&words)[6]) {
  ChannelRecord record{};
  std::memcpy(record.block, words, sizeof words);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&record);
  return std::vector<uint8_t>(p, p + sizeof record);
}

// Lowest byte first: 14 in 4 bytes gives 0E 00 00 00. At most 4 bytes, as a shift by 32 or more is
// undefined for a 32-bit value.
void PutLe(std::vector<uint8_t>* out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The honest source first, then lies: 0.0.0.0, port 0, the broadcast
// address, the viewer's own peer entry (as a media server and as a peer),
// and the rest of 65535 entries (each only its end point, so the list fits
// in one message) naming loopback ports nobody listens on.
std::vector<uint8_t> HugePeerList(uint16_t source, uint16_t viewer) {
  CGetPeersResponse answer;
  auto add = [&](uint32_t address, uint16_t port, uint32_t kind) {
    CPeerRecord& r = answer.Peers.Add();
    r.EndPoint.Set(ModeEndPoint{EPM_TCP, address, port});
    r.Kind.Set(kind);
  };
  add(kLoopback, source, 0);
  add(0, source, 0);
  add(kLoopback, 0, 0);
  add(0xFFFFFFFFu, 80, 1);
  if (viewer != 0) {
    add(kLoopback, viewer, 0);
    add(kLoopback, viewer, 1);
    add(0, viewer, 0);
  }
  // 4 records without a viewer port, 7 with one; the filler starts from this number so that the
  // total comes to exactly 65535.
  const size_t full = answer.Peers.Count();
  std::vector<uint8_t> members = fakeservers::MembersOf(answer);
  // Two count bytes and a four-byte trailer are the least that the patching below can work on.
  if (members.size() < 6) return members;
  // Count, records, trailer: the trailer goes behind the short records.
  const std::vector<uint8_t> trailer(members.end() - 4, members.end());
  members.resize(members.size() - 4);
  for (size_t i = full; i < kHugeList; ++i) {
    // The length counts itself: 4 for the length, 4 for the mode, 4 for the address and 2 for the
    // port. The filler thus adds about 917 KB.
    PutLe(&members, 14, 4);  // the record's length: its end point only
    PutLe(&members, EPM_TCP, 4);
    PutLe(&members, kLoopback + 1 + static_cast<uint32_t>(i % 250), 4);
    PutLe(&members, 1 + static_cast<uint32_t>(i % 400), 2);
  }
  // The encoder wrote the count of the full records only; it is overwritten with FF FF to match
  // the lengthened list.
  members[0] = static_cast<uint8_t>(kHugeList & 0xFF);
  members[1] = static_cast<uint8_t>(kHugeList >> 8);
  members.insert(members.end(), trailer.begin(), trailer.end());
  return members;
}

// The honest status with one of its five words replaced.
std::vector<uint8_t> StatusWith(const ChannelScript& honest, size_t word, uint32_t value) {
  // The word index must be below 5: 1 is the start id, 3 the start delay and 4 the buffer limit.
  // The client count stays honest.
  MsgBlock20 block{1u, honest.firstId, 0xFFFFFFFFu, honest.startDelayMs, honest.bufferLimit};
  block[word] = value;
  CGetChannelNowStatusResponse answer;
  answer.StreamStartBlock.Set(block);
  answer.ClientCount.Set(honest.clientCount);
  return fakeservers::MembersOf(answer);
}

}  // namespace

const char* ChannelLieName(ChannelLie lie) {
  switch (lie) {
    case ChannelLie::kNone: return "tells the truth";
    case ChannelLie::kClosesAtOnce: return "closes at once";
    case ChannelLie::kHandshakeRefused: return "handshake refused";
    case ChannelLie::kHandshakeForeignEcho: return "handshake for another requester";
    case ChannelLie::kHandshakeNeverAnswered: return "handshake never answered";
    case ChannelLie::kRecordCut: return "channel record cut";
    case ChannelLie::kRecordShort: return "channel record short";
    case ChannelLie::kRecordHugeWindow: return "channel record with a huge window";
    case ChannelLie::kRecordOfZeros: return "channel record of zeros";
    case ChannelLie::kRecordNoRate: return "channel record without rate";
    case ChannelLie::kRecordNeverAnswered: return "channel record never answered";
    case ChannelLie::kPeersHuge: return "peer list of 65535 lies";
    case ChannelLie::kPeersCut: return "peer list cut";
    case ChannelLie::kPeersNeverAnswered: return "peer list never answered";
    case ChannelLie::kStatusCut: return "status cut";
    case ChannelLie::kStatusWrappingStart: return "status starting where the window wraps";
    case ChannelLie::kStatusEndlessDelay: return "status with an endless start delay";
    case ChannelLie::kStatusNoBufferLimit: return "status without buffer limit";
    case ChannelLie::kStatusNeverAnswered: return "status never answered";
    case ChannelLie::kStatusLongGoneStart: return "believable but wrong start id";
    case ChannelLie::kStatusStartAWindowBehind: return "start a window behind the source";
  }
  return "?";
}

// True once a port is listening. The honest script is kept in m_honest because SetViewerPort needs
// the source's port again.
bool CLyingChannelServer::Open(IConnecter* connecter, ChannelLie lie, const ChannelScript& honest,
                               const std::wstring& sessionText, uint32_t sessionNumber) {
  m_lie = lie;
  m_honest = honest;
  // Close leaves the flag set; without clearing it here a reopened server's closing thread would
  // end at once.
  m_stop = false;
  if (lie == ChannelLie::kClosesAtOnce) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    socklen_t length = sizeof a;
    // The address carries port 0, so the system picks a free one and getsockname reads it back.
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 64) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return false;
    m_port = ntohs(a.sin_port);
    m_closer = std::thread([this] { CloseLoop(); });
    return true;
  }
  m_server = fakeservers::MakeFakeKernelServer();
  if (FAILED(m_server->Open(connecter))) return false;
  m_server->SetSession(sessionText, sessionNumber);
  // Must come before the switch: the lie overwrites one of these answers, and in the other order
  // the honest one would replace it.
  ScriptChannelServer(m_server.Get(), honest);
  switch (lie) {
    case ChannelLie::kHandshakeRefused:
      m_server->SetScript(kChannelHandshakeCode, Lying(Reply::kNonZeroResult, 9));
      break;
    case ChannelLie::kHandshakeForeignEcho:
      m_server->SetScript(kChannelHandshakeCode, Lying(Reply::kForeignEcho));
      break;
    case ChannelLie::kHandshakeNeverAnswered:
      m_server->SetScript(kChannelHandshakeCode, Lying(Reply::kNone));
      break;
    case ChannelLie::kRecordCut:
      m_server->SetScript(kEnterChannelCode, Lying(Reply::kTruncated));
      break;
    case ChannelLie::kRecordShort: {
      std::vector<uint8_t> record = ChannelRecordMembers(honest);
      // Nine bytes are too few for the 24-byte block that RecordOf fills.
      record.resize(9);
      m_server->SetAnswerBody(kEnterChannelCode, record);
      break;
    }
    case ChannelLie::kRecordHugeWindow:
      // Block size and window size are both 2^32-1. Their product taken in 32 bits is 1, so a size
      // check done after such a multiplication would see a tiny window.
      m_server->SetAnswerBody(kEnterChannelCode, RecordOf({0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 25, 1}));
      break;
    case ChannelLie::kRecordOfZeros:
      m_server->SetAnswerBody(kEnterChannelCode, RecordOf({0, 0, 0, 0, 0, 0}));
      break;
    case ChannelLie::kRecordNoRate:
      // The honest block and window sizes are kept, so the viewer can object only to the zeros
      // behind them.
      m_server->SetAnswerBody(kEnterChannelCode, RecordOf({honest.blockSize, honest.windowSize, 0, 0, 0, 0}));
      break;
    case ChannelLie::kRecordNeverAnswered:
      m_server->SetScript(kEnterChannelCode, Lying(Reply::kNone));
      break;
    case ChannelLie::kPeersHuge:
      // The viewer's port is not known yet; 0 leaves its own entry out of the list until
      // SetViewerPort is called.
      m_server->SetAnswerBody(kGetPeersCode, HugePeerList(honest.sourcePort, 0));
      break;
    case ChannelLie::kPeersCut:
      m_server->SetScript(kGetPeersCode, Lying(Reply::kTruncated));
      break;
    case ChannelLie::kPeersNeverAnswered:
      m_server->SetScript(kGetPeersCode, Lying(Reply::kNone));
      break;
    case ChannelLie::kStatusCut:
      m_server->SetScript(kGetChannelNowStatusCode, Lying(Reply::kTruncated));
      break;
    case ChannelLie::kStatusWrappingStart:
      // 256 ids remain before 2^32, so a window of more than 256 ids runs past the end and wraps
      // to 0.
      m_server->SetAnswerBody(kGetChannelNowStatusCode, StatusWith(honest, 1, 0xFFFFFF00u));
      break;
    case ChannelLie::kStatusEndlessDelay:
      // In milliseconds this is nearly 50 days.
      m_server->SetAnswerBody(kGetChannelNowStatusCode, StatusWith(honest, 3, 0xFFFFFFFFu));
      break;
    case ChannelLie::kStatusNoBufferLimit:
      m_server->SetAnswerBody(kGetChannelNowStatusCode, StatusWith(honest, 4, 0xFFFFFFFFu));
      break;
    case ChannelLie::kStatusNeverAnswered:
      m_server->SetScript(kGetChannelNowStatusCode, Lying(Reply::kNone));
      break;
    case ChannelLie::kStatusLongGoneStart:
      // A start like any other, but its whole window lies before the
      // source's first package: what a server that does not follow the
      // live window answers a viewer joining late.
      m_server->SetAnswerBody(kGetChannelNowStatusCode, StatusWith(honest, 1, honest.firstId / 4));
      break;
    case ChannelLie::kStatusStartAWindowBehind:
      // A start one window before the source's first package: the window
      // ends exactly where the source's listing begins, and the fetch takes
      // from there.
      m_server->SetAnswerBody(kGetChannelNowStatusCode,
                              StatusWith(honest, 1, honest.firstId - honest.windowSize));
      break;
    case ChannelLie::kNone:
    // This lie has already returned above, before any fake server was made.
    case ChannelLie::kClosesAtOnce:
      break;
  }
  m_port = m_server->Port();
  return m_port != 0;
}

// Rebuilds the whole list with three more records naming the viewer's own entry. Has to come
// before the viewer asks for peers to have an effect on that answer; with any other lie it does
// nothing.
void CLyingChannelServer::SetViewerPort(uint16_t port) {
  if (m_server && m_lie == ChannelLie::kPeersHuge)
    m_server->SetAnswerBody(kGetPeersCode, HugePeerList(m_honest.sourcePort, port));
}

void CLyingChannelServer::Close() {
  m_stop = true;
  // The thread polls m_listen, so it is joined before the descriptor is closed; otherwise it could
  // poll a number already reused. Calling Close again is harmless, as each handle is reset.
  if (m_closer.joinable()) m_closer.join();
  if (m_listen >= 0) ::close(m_listen);
  m_listen = -1;
  if (m_server) m_server->Close();
  m_server = nullptr;
}

// Zero when the lie is closing at once, since no message is ever read there; those connections are
// counted in m_closed.
size_t CLyingChannelServer::Seen(uint16_t code) const { return m_server ? m_server->SeenCount(code) : 0; }

void CLyingChannelServer::CloseLoop() {
  while (!m_stop) {
    pollfd p{m_listen, POLLIN, 0};
    // A time-out or a failed poll goes back to the m_stop check, so the loop ends even if nobody
    // connects.
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ::close(fd);
    ++m_closed;
  }
}

}  // namespace playload
