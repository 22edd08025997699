/*
 * Answers a viewer's sample status (62), header (63) and package (64) requests over loopback TCP
 * with false or malformed bodies, and tells lies inside answers that another source made. The free
 * functions build or edit a body and touch no socket; the two classes own the sockets and threads
 * that carry those bodies. In CLyingSource one atomic turn counter, shared by all its connections,
 * picks both the lie in a body and what happens to it on the wire, so an answer depends on the
 * order in which requests arrive across connections. Open comes before Dial in both classes,
 * because the serving threads read the fields it sets without a lock. Waiting loops look at m_stop
 * between short polls, which lets Close raise the flag and then join.
 */
#include "testing/load/play/lyingsource.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "platform/wmf/asfobjects.h"
#include "platform/wmf/tests/asfbytes.h"
#include "stravon/session/samples/samplefetchmessages.h"
#include "stravon/session/samples/samplestatusmessages.h"
#include "testing/load/play/peerwire.h"
#include "testing/load/transport/peersocket.h"
#include "tools/demo/play/demomedia.h"

namespace playload {

namespace {

constexpr int kPollMs = 100;
constexpr unsigned kSendMs = 5000;

// The same seed and length give the same bytes on every run, since the standard fixes the sequence
// of mt19937.
Bytes Noise(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(random());
  return b;
}

Bytes StatusLie(const Bytes& body, uint32_t turn, uint32_t firstId, uint32_t edge) {
  CGetSampleStatusRequest asked;
  asked.ReadFrom(body.data(), body.data() + body.size());
  CGetSampleStatusResponse a;
  Echo(asked, &a);
  // At one bit per id these bytes cover 524280 ids, still far fewer than the window of case 0
  // claims.
  const Bytes ones(0xFFFF, 0xFF);
  switch (turn % 5) {
    case 0:  // a window of 2^32-1 ids, every one held
      a.Status.Window.Set(MsgPackRange(firstId, 0xFFFFFFFFu));
      a.Status.Bitmap.Assign(ones.data(), ones.size());
      break;
    case 1:  // a window that wraps past the last id, coded, the code noise
      // Only 256 ids are left from 0xFFFFFF00 up, so nearly all of this window lies past the wrap.
      a.Status.Window.Set(MsgPackRange(0xFFFFFF00u, 0x7FFFFFFFu));
      a.Status.Coded.Set(1);
      a.Status.Bitmap.Assign(Noise(5000, turn).data(), 5000);
      break;
    case 2: {  // a plausible window at the live edge and past it, under many headers
      // With an edge of 1000 the window is 744 to 1255, half of it behind the edge. Its 512 ids
      // take exactly the 64 bitmap bytes given below.
      a.Status.Window.Set(MsgPackRange(edge - 256, 512));
      a.Status.Bitmap.Assign(ones.data(), 64);
      std::vector<uint32_t> ids(0xFFFF);
      for (uint32_t i = 0; i < ids.size(); ++i) ids[i] = i + 1;
      a.Status.HeaderIds.Value().Assign(ids.data(), ids.size());
      break;
    }
    case 3:  // a bitmap shorter than its window
      // 2^20 ids would need 131072 bitmap bytes; the three given cover 24 ids.
      a.Status.Window.Set(MsgPackRange(firstId, 1u << 20));
      a.Status.Bitmap.Assign(ones.data(), 3);
      a.Status.HeaderIds.Value().Push(1);
      break;
    default:  // a result that is not zero, with a window
      Echo(asked, &a, 5);
      a.Status.Window.Set(MsgPackRange(firstId, 512));
      a.Status.Bitmap.Assign(ones.data(), 64);
      break;
  }
  return BodyOf(a);
}

// Only the first header id asked for shapes the answer; a request that names none is treated as
// asking for header 1.
Bytes HeadersLie(const Bytes& body, uint32_t turn) {
  CGetHeadersRequest asked;
  asked.ReadFrom(body.data(), body.data() + body.size());
  const uint32_t id = asked.HeaderIds.Value().Size() > 0 ? asked.HeaderIds.Value()[0] : 1;
  CGetHeadersResponse a;
  Echo(asked, &a);
  const Bytes noise = Noise(3000, turn);
  switch (turn % 4) {
    case 0:  // a header not asked for
      a.Headers.Add().HeaderId.Set(id + 7);
      a.Headers[0].Data.Assign(noise.data(), noise.size());
      break;
    case 1:  // the header asked for, its data no ASF header
      a.Headers.Add().HeaderId.Set(id);
      a.Headers[0].Data.Assign(noise.data(), noise.size());
      break;
    case 2:  // the header asked for, empty
      a.Headers.Add().HeaderId.Set(id);
      break;
    default:  // the header asked for 30000 times, each noise of its own size
      // The sizes run from 0 to 19 bytes and start over, so every twentieth item is empty.
      for (uint32_t i = 0; i < 30000; ++i) {
        CHeaderItemRecord& r = a.Headers.Add();
        r.HeaderId.Set(id);
        r.Data.Assign(noise.data(), i % 20);
      }
      break;
  }
  return BodyOf(a);
}

// Lies about the first run of the request and ignores any further runs. A request without runs
// counts as one asking for id 0 alone.
Bytes PackagesLie(const Bytes& body, uint32_t turn, PackageLie lie) {
  CGetPackagesRequest asked;
  asked.ReadFrom(body.data(), body.data() + body.size());
  uint32_t first = 0, count = 1;
  if (asked.Runs.Value().Size() > 0) {
    first = MsgRangeFirst(asked.Runs.Value()[0]);
    count = MsgRangeCount(asked.Runs.Value()[0]);
  }
  // Bounds the answer whatever the request claims: a run of 500 ids gets 64 packages. An empty run
  // gets 64 too, so the lie is still told.
  if (count == 0 || count > 64) count = 64;
  CGetPackagesResponse a;
  Echo(asked, &a);
  const Bytes noise = Noise(0xFFFF, turn);
  // The stream's fixed packet size: noise of it passes the size check.
  const size_t packet = static_cast<size_t>(DemoMediaSpec().packetSize);
  // Times follow from the id at 40 ms each, so id 10 spans 400 to 440. Every item starts at the
  // front of the same noise, so size must not exceed its 65535 bytes.
  auto add = [&](uint32_t id, uint32_t header, size_t size) {
    CPackageItemRecord& r = a.Packages.Add();
    r.PackageId.Set(id);
    r.HeaderId.Set(header);
    r.StartTime.Set(id * 40);
    r.EndTime.Set(id * 40 + 40);
    r.Data.Assign(noise.data(), size);
  };
  switch (lie) {
    case PackageLie::kFarOff:  // ids never asked for, far off
      for (uint32_t i = 0; i < count; ++i) add(first + 100000 + i, 1, packet);
      break;
    case PackageLie::kWrongSizes:  // the ids asked for, of every wrong size
      for (uint32_t i = 0; i < count; ++i) add(first + i, 1, i % 3 == 0 ? 0 : i % 3 == 1 ? 1 : 0xFFFF);
      break;
    case PackageLie::kNoise:  // the ids asked for, noise of the right size, under the stream's header
      for (uint32_t i = 0; i < count; ++i) add(first + i, 1, packet);
      break;
    case PackageLie::kUnknownHeader:  // under a header nobody has, noise
      for (uint32_t i = 0; i < count; ++i) add(first + i, 0xDEADu, packet);
      break;
    case PackageLie::kRepeated:  // the first id asked for, 500 times
      for (uint32_t i = 0; i < 500; ++i) add(first, 1, packet);
      break;
    case PackageLie::kBelow:  // ids below the asked ones, down past zero
      // The subtraction is unsigned and wraps on purpose: with first at 500, the first id sent is
      // 4294966796.
      for (uint32_t i = 0; i < count; ++i) add(first - 1000 - i, 1, packet);
      break;
    case PackageLie::kRefusedResult:  // a result that is not zero, with the packages
      Echo(asked, &a, 3);
      for (uint32_t i = 0; i < count; ++i) add(first + i, 1, packet);
      break;
  }
  return BodyOf(a);
}

// The ASF objects a forged header edits.
namespace asf = wmf::asf;
using wmftest::FindAsfGuid;

}  // namespace

const char* NameOf(HeaderLie lie) {
  switch (lie) {
    case HeaderLie::kPacketSize: return "PacketsEightBytesLarger";
    case HeaderLie::kRenumbered: return "VideoStreamRenumbered";
    case HeaderLie::kCodec: return "VideoCodecRenamed";
    case HeaderLie::kUnparsable: return "CutShort";
  }
  return "";
}

// Works on its own copy of the header. An empty result means the lie found no place to be told,
// and ForgeHeaderAnswer then keeps the header it had.
Bytes ForgeHeader(Bytes header, HeaderLie lie) {
  switch (lie) {
    case HeaderLie::kPacketSize: {
      const std::vector<size_t> at = FindAsfGuid(header, asf::kFilePropertiesObject);
      // The minimum size sits before the maximum in this object, so checking the end of the
      // maximum covers both fields.
      if (at.empty() || at[0] + asf::kMaxPacketSizeAt + 4 > header.size()) return {};
      uint8_t* const fp = header.data() + at[0];
      // Both sizes grow together because ASF packets have a fixed size only while minimum and
      // maximum agree; 1400 becomes 1408 in both.
      asf::PutLe32(fp + asf::kMinPacketSizeAt, asf::Le32(fp + asf::kMinPacketSizeAt) + 8);
      asf::PutLe32(fp + asf::kMaxPacketSizeAt, asf::Le32(fp + asf::kMaxPacketSizeAt) + 8);
      return header;
    }
    case HeaderLie::kRenumbered: {
      uint8_t video = 0;
      for (size_t at : FindAsfGuid(header, asf::kStreamPropertiesObject)) {
        if (at + asf::kStreamFlagsAt + 2 > header.size()) continue;
        if (!asf::Is(header.data() + at + asf::kStreamTypeAt, asf::kVideoMedia)) continue;
        uint8_t& flags = header[at + asf::kStreamFlagsAt];
        // The low seven bits are the stream number and the top bit is kept, so 0x82 becomes 0x89.
        // The old number is remembered for the extended objects below.
        video = flags & 0x7F;
        flags = static_cast<uint8_t>((flags & 0x80) | 9);
      }
      // Zero is no valid stream number in ASF, so it can stand for no video stream found.
      if (video == 0) return {};
      // The extended properties refer to the stream by number as well; left alone they would
      // describe a stream the header no longer has.
      for (size_t at : FindAsfGuid(header, asf::kExtendedStreamPropertiesObject)) {
        const size_t number = at + asf::kExtendedStreamNumberAt;
        if (number + 2 <= header.size() && header[number] == video) header[number] = 9;
      }
      return header;
    }
    case HeaderLie::kCodec: {
      bool told = false;
      // Searches raw bytes instead of parsing, so every occurrence is renamed in whichever object
      // it sits. The new name is as long as the old one, so no object size has to change.
      for (size_t i = 0; i + 4 <= header.size(); ++i)
        if (std::memcmp(header.data() + i, "WMV2", 4) == 0) {
          std::memcpy(header.data() + i, "ZQX7", 4);
          told = true;
        }
      return told ? header : Bytes{};
    }
    case HeaderLie::kUnparsable:
      if (header.size() < 64) return {};
      // The size stored at the front of the header still counts the whole, so a reader finds it
      // running past the end.
      header.resize(header.size() / 2);
      return header;
  }
  return {};
}

Bytes ForgeHeaderAnswer(const Bytes& body, HeaderLie lie) {
  CGetHeadersResponse a;
  // A body that does not parse goes back unchanged.
  if (!a.ReadFrom(body.data(), body.data() + body.size())) return body;
  for (size_t i = 0; i < a.Headers.Count(); ++i) {
    const auto& data = a.Headers[i].Data.Value();
    const Bytes forged = ForgeHeader(Bytes(data.Data(), data.Data() + data.Size()), lie);
    if (!forged.empty()) a.Headers[i].Data.Assign(forged.data(), forged.size());
  }
  return BodyOf(a);
}

// The caller keeps the counter behind nextHeaderId between calls; it moves on by one for each
// added package, so later answers get fresh ids too. A body that does not parse or holds no
// package comes back unchanged.
Bytes AddFreshHeaderPackages(const Bytes& body, uint32_t* nextHeaderId, size_t count, size_t size, size_t most) {
  CGetPackagesResponse a;
  if (!a.ReadFrom(body.data(), body.data() + body.size()) || a.Packages.Count() == 0) return body;
  const uint32_t id = a.Packages[0].PackageId.Get();
  const Bytes noise = Noise(size, id);
  // An estimate, not a measured length: with a body of 1000 bytes, size 100 and most 1400, the
  // count goes to 1164 and 1328 and stops before 1492, so two are added.
  size_t length = body.size();
  // Each item costs its data and a few dozen bytes of fields.
  for (size_t i = 0; i < count && length + size + 64 <= most; ++i, length += size + 64) {
    CPackageItemRecord& r = a.Packages.Add();
    r.PackageId.Set(id);
    r.HeaderId.Set((*nextHeaderId)++);
    r.StartTime.Set(0);
    r.EndTime.Set(40);
    r.Data.Assign(noise.data(), noise.size());
  }
  return BodyOf(a);
}

bool CHeaderLiar::Open(uint32_t firstId, Bytes header, bool noise, uint32_t from) {
  m_firstId = firstId;
  m_header = std::move(header);
  m_noise = noise;
  m_from = from;
  // Opened last, because Serve reads these fields without a lock once a connection comes in.
  return CServingListener::Open(from);
}

void CHeaderLiar::Dial(uint16_t port) {
  // One dialer at a time: a second call does nothing, whatever its port.
  if (m_dialer.joinable()) return;
  m_dialer = std::thread([this, port] {
    // Only a status request ends the redialing, and one that came through the listener counts as
    // well. A call that is taken and dropped unasked is tried again.
    while (!m_stop && m_asked[0].load() == 0) {
      const int fd = peersocket::ConnectFrom(m_from, port);
      if (fd >= 0) {
        // Blocks this thread until the connection ends. Serve leaves the socket open, so it is
        // closed here.
        Serve(fd);
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
  });
}

void CHeaderLiar::Close() {
  // The flag must go up before the join, since it ends both the redial loop and a Serve running
  // inside it.
  m_stop = true;
  if (m_dialer.joinable()) m_dialer.join();
  CServingListener::Close();
}

void CHeaderLiar::Serve(int fd) {
  peersocket::NoDelay(fd);
  Bytes in;
  const size_t packet = static_cast<size_t>(DemoMediaSpec().packetSize);
  while (!m_stop) {
    const bool open = TakeSampleRequests(fd, &in, kPollMs / 2, [&](const peerframe::Header& h, const Bytes& body) {
      // The index fits the three counters only for codes 62 to 64, so TakeSampleRequests must pass
      // on no others. The old count also seeds the noise, which makes each package answer differ
      // from the last.
      const size_t turn = m_asked[h.code - 62]++;
      Bytes answer;
      if (h.code == 62) answer = HoldingStatus(body, m_firstId, 128, {1});
      if (h.code == 63) answer = OneHeader(body, 1, m_header);
      if (h.code == 64 && !m_noise) answer = NoPackages(body);
      if (h.code == 64 && m_noise) answer = PackagesOf(body, m_firstId, 64, Noise(packet, static_cast<uint32_t>(turn)));
      return peersocket::SendAll(fd, Reply(h, answer), kSendMs);
    });
    if (!open) return;
  }
}

bool CLyingSource::Open(uint32_t firstId) {
  m_firstId = firstId;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  // The port stays zero, so the system picks a free one; getsockname then writes it into the same
  // structure.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    ::close(fd);
    return false;
  }
  m_listen = fd;
  m_port = ntohs(a.sin_port);
  // Started last, as the thread uses m_listen at once.
  m_acceptor = std::thread([this] { AcceptLoop(); });
  return true;
}

void CLyingSource::Close() {
  m_stop = true;
  // The acceptor goes first because it adds to m_servers; once it is joined, no accepted
  // connection can add a thread.
  if (m_acceptor.joinable()) m_acceptor.join();
  std::vector<std::thread> servers;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // The threads are taken out under the lock but joined without it: Serve takes m_lock through
    // Edge and PickLie, so joining while holding it could deadlock.
    servers.swap(m_servers);
  }
  for (std::thread& t : servers) t.join();
  if (m_listen >= 0) ::close(m_listen);
  m_listen = -1;
}

void CLyingSource::SetEdge(std::function<uint32_t()> edge) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_edge = std::move(edge);
}

uint32_t CLyingSource::Edge() {
  std::function<uint32_t()> edge;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Copied so that the callback runs outside the lock and may take its time or call back into
    // this object. Whatever it captures must live until Close has returned.
    edge = m_edge;
  }
  return edge ? edge() : m_firstId + 512;
}

void CLyingSource::Dial(uint16_t port, size_t count) {
  std::lock_guard<std::mutex> hold(m_lock);
  // One thread per connection, kept beside the accepted ones for Close to join. Dial must not run
  // once Close has begun: a thread added after the swap would never be joined.
  for (size_t i = 0; i < count; ++i) m_servers.emplace_back([this, port] { Redial(port); });
}

void CLyingSource::Redial(uint16_t port) {
  while (!m_stop) {
    const int fd = peersocket::Connect(port);
    if (fd >= 0) {
      ++m_connections;
      Serve(fd);
    }
    // Waits half a second between calls, in slices, so that Close is held up by one slice at most.
    for (int i = 0; i < 5 && !m_stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
}

void CLyingSource::SetPackageLies(std::vector<PackageLie> lies) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_lies = std::move(lies);
}

PackageLie CLyingSource::PickLie(uint32_t turn) {
  std::lock_guard<std::mutex> hold(m_lock);
  // The turn counts requests of all codes, so package requests need not walk the list in order:
  // with two lies, turns 4 and 6 both get the first.
  return m_lies.empty() ? PackageLie::kFarOff : m_lies[turn % m_lies.size()];
}

size_t CLyingSource::Asked(uint16_t code) const {
  return code >= 62 && code <= 64 ? m_asked[code - 62].load() : 0;
}

void CLyingSource::AcceptLoop() {
  while (!m_stop) {
    pollfd p{m_listen, POLLIN, 0};
    // A timeout and a failed poll both lead back to the check of m_stop.
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const int fd = ::accept(m_listen, nullptr, nullptr);
    if (fd < 0) continue;
    ++m_connections;
    std::lock_guard<std::mutex> hold(m_lock);
    m_servers.emplace_back([this, fd] { Serve(fd); });
  }
}

// Owns the socket and closes it on the way out, unlike CHeaderLiar::Serve.
void CLyingSource::Serve(int fd) {
  peersocket::NoDelay(fd);
  Bytes in;
  uint8_t chunk[65536];
  while (!m_stop) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    // TCP keeps no message borders, so bytes gather here until a whole frame is present; one read
    // may also bring several.
    in.insert(in.end(), chunk, chunk + n);
    bool broken = false;
    while (in.size() >= peerframe::kHeaderSize) {
      peerframe::Header h;
      // After a bad header or an oversized length the start of the next frame cannot be found, so
      // the connection is given up.
      if (!peerframe::Decode(in.data(), &h) || h.bodyLength > peerframe::kMaxBody) {
        broken = true;
        break;
      }
      if (in.size() < peerframe::kHeaderSize + h.bodyLength) break;
      const Bytes body(in.begin() + peerframe::kHeaderSize, in.begin() + peerframe::kHeaderSize + h.bodyLength);
      in.erase(in.begin(), in.begin() + peerframe::kHeaderSize + h.bodyLength);
      // The frame is already out of the buffer, so skipping it loses nothing that follows, and it
      // uses up no turn.
      if (h.reply != 0 || h.kind != peerframe::kKindData) continue;
      const uint32_t turn = m_turn++;
      Bytes answer;
      if (h.code == 62) {
        // Even turns give case 2 and odd ones half their value: turn 7 gives case 3, the short
        // bitmap.
        ++m_asked[0];
        // Every other status is the plausible one, so the viewer asks on.
        answer = StatusLie(body, turn % 2 == 0 ? 2 : turn / 2, m_firstId, Edge());
      } else if (h.code == 63) {
        ++m_asked[1];
        answer = HeadersLie(body, turn);
      } else if (h.code == 64) {
        ++m_asked[2];
        answer = PackagesLie(body, turn, PickLie(turn));
      } else {
        continue;
      }
      // Some answers are lied about on the wire too.
      switch ((turn / 3) % 7) {
        // Each wire lie lasts three turns in a cycle of 21: turns 9 to 11 get silence, 12 to 14 a
        // cut body, 15 to 17 another code, the rest go out whole.
        case 3:  // never answered
          continue;
        case 4:  // cut short
          answer.resize(answer.size() / 2);
          break;
        case 5: {  // under another code
          peerframe::Header other = h;
          // The body stays the one built for the code asked; only the code in the frame changes,
          // 64 to 62 and the other two to 64.
          other.code = static_cast<uint16_t>(h.code == 64 ? 62 : 64);
          if (!peersocket::SendAll(fd, Reply(other, answer), kSendMs)) broken = true;
          continue;
        }
        default:
          break;
      }
      if (!peersocket::SendAll(fd, Reply(h, answer), kSendMs)) {
        broken = true;
        break;
      }
    }
    if (broken) break;
  }
  ::close(fd);
}

}  // namespace playload
