#include "testing/load/play/lyingsource.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "stravon/session/samples/samplefetchmessages.h"
#include "stravon/session/samples/samplestatusmessages.h"
#include "testing/load/play/peerwire.h"
#include "testing/load/transport/peersocket.h"
#include "tools/demo/play/demomedia.h"

namespace playload {

namespace {

constexpr int kPollMs = 100;
constexpr unsigned kSendMs = 5000;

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
  EchoRequest(asked, &a);
  const Bytes ones(0xFFFF, 0xFF);
  switch (turn % 5) {
    case 0:  // a window of 2^32-1 ids, every one held
      a.Status.Window.Set(MsgPackRange(firstId, 0xFFFFFFFFu));
      a.Status.Bitmap.Assign(ones.data(), ones.size());
      break;
    case 1:  // a window that wraps past the last id, coded, the code noise
      a.Status.Window.Set(MsgPackRange(0xFFFFFF00u, 0x7FFFFFFFu));
      a.Status.Coded.Set(1);
      a.Status.Bitmap.Assign(Noise(5000, turn).data(), 5000);
      break;
    case 2: {  // a plausible window at the live edge and past it, under many headers
      a.Status.Window.Set(MsgPackRange(edge - 256, 512));
      a.Status.Bitmap.Assign(ones.data(), 64);
      std::vector<uint32_t> ids(0xFFFF);
      for (uint32_t i = 0; i < ids.size(); ++i) ids[i] = i + 1;
      a.Status.HeaderIds.Value().Assign(ids.data(), ids.size());
      break;
    }
    case 3:  // a bitmap shorter than its window
      a.Status.Window.Set(MsgPackRange(firstId, 1u << 20));
      a.Status.Bitmap.Assign(ones.data(), 3);
      a.Status.HeaderIds.Value().Push(1);
      break;
    default:  // a result that is not zero, with a window
      EchoRequest(asked, &a, 5);
      a.Status.Window.Set(MsgPackRange(firstId, 512));
      a.Status.Bitmap.Assign(ones.data(), 64);
      break;
  }
  return BodyOf(a);
}

Bytes HeadersLie(const Bytes& body, uint32_t turn) {
  CGetHeadersRequest asked;
  asked.ReadFrom(body.data(), body.data() + body.size());
  const uint32_t id = asked.HeaderIds.Value().Size() > 0 ? asked.HeaderIds.Value()[0] : 1;
  CGetHeadersResponse a;
  EchoRequest(asked, &a);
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
      for (uint32_t i = 0; i < 30000; ++i) {
        CHeaderItemRecord& r = a.Headers.Add();
        r.HeaderId.Set(id);
        r.Data.Assign(noise.data(), i % 20);
      }
      break;
  }
  return BodyOf(a);
}

Bytes PackagesLie(const Bytes& body, uint32_t turn, PackageLie lie) {
  CGetPackagesRequest asked;
  asked.ReadFrom(body.data(), body.data() + body.size());
  uint32_t first = 0, count = 1;
  if (asked.Runs.Value().Size() > 0) {
    first = MsgRangeFirst(asked.Runs.Value()[0]);
    count = MsgRangeCount(asked.Runs.Value()[0]);
  }
  if (count == 0 || count > 64) count = 64;
  CGetPackagesResponse a;
  EchoRequest(asked, &a);
  const Bytes noise = Noise(0xFFFF, turn);
  // The stream's fixed packet size: noise of it passes the size check.
  const size_t packet = static_cast<size_t>(DemoMediaSpec().packetSize);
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
      for (uint32_t i = 0; i < count; ++i) add(first - 1000 - i, 1, packet);
      break;
    case PackageLie::kRefusedResult:  // a result that is not zero, with the packages
      EchoRequest(asked, &a, 3);
      for (uint32_t i = 0; i < count; ++i) add(first + i, 1, packet);
      break;
  }
  return BodyOf(a);
}

}  // namespace

bool CLyingSource::Open(uint32_t firstId) {
  m_firstId = firstId;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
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
  m_acceptor = std::thread([this] { AcceptLoop(); });
  return true;
}

void CLyingSource::Close() {
  m_stop = true;
  if (m_acceptor.joinable()) m_acceptor.join();
  std::vector<std::thread> servers;
  {
    std::lock_guard<std::mutex> hold(m_lock);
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
    edge = m_edge;
  }
  return edge ? edge() : m_firstId + 512;
}

void CLyingSource::Dial(uint16_t port, size_t count) {
  std::lock_guard<std::mutex> hold(m_lock);
  for (size_t i = 0; i < count; ++i) m_servers.emplace_back([this, port] { Redial(port); });
}

void CLyingSource::Redial(uint16_t port) {
  while (!m_stop) {
    const int fd = peersocket::Connect(port);
    if (fd >= 0) {
      ++m_connections;
      Serve(fd);
    }
    for (int i = 0; i < 5 && !m_stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
}

void CLyingSource::SetPackageLies(std::vector<PackageLie> lies) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_lies = std::move(lies);
}

PackageLie CLyingSource::PickLie(uint32_t turn) {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_lies.empty() ? PackageLie::kFarOff : m_lies[turn % m_lies.size()];
}

size_t CLyingSource::Asked(uint16_t code) const {
  return code >= 62 && code <= 64 ? m_asked[code - 62].load() : 0;
}

void CLyingSource::AcceptLoop() {
  while (!m_stop) {
    pollfd p{m_listen, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const int fd = ::accept(m_listen, nullptr, nullptr);
    if (fd < 0) continue;
    ++m_connections;
    std::lock_guard<std::mutex> hold(m_lock);
    m_servers.emplace_back([this, fd] { Serve(fd); });
  }
}

void CLyingSource::Serve(int fd) {
  peersocket::NoDelay(fd);
  Bytes in;
  uint8_t chunk[65536];
  while (!m_stop) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    in.insert(in.end(), chunk, chunk + n);
    bool broken = false;
    while (in.size() >= peerframe::kHeaderSize) {
      peerframe::Header h;
      if (!peerframe::Decode(in.data(), &h) || h.bodyLength > peerframe::kMaxBody) {
        broken = true;
        break;
      }
      if (in.size() < peerframe::kHeaderSize + h.bodyLength) break;
      const Bytes body(in.begin() + peerframe::kHeaderSize, in.begin() + peerframe::kHeaderSize + h.bodyLength);
      in.erase(in.begin(), in.begin() + peerframe::kHeaderSize + h.bodyLength);
      if (h.reply != 0 || h.kind != peerframe::kKindData) continue;
      const uint32_t turn = m_turn++;
      Bytes answer;
      if (h.code == 62) {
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
        case 3:  // never answered
          continue;
        case 4:  // cut short
          answer.resize(answer.size() / 2);
          break;
        case 5: {  // under another code
          peerframe::Header other = h;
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
