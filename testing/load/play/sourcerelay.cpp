/*
 * Joins a viewer socket, accepted through Serve or opened by Dial, to a fresh connection to the
 * source, and moves framed messages between them. Join polls both sockets and buffers what
 * arrives; PassOn cuts whole messages from that buffer, counts them, and applies the rules to the
 * source's answers. Held header answers wait in a list local to the Join, while m_held totals them
 * over all connections. m_rules is set before any thread starts and read without a lock.
 */
#include "testing/load/play/sourcerelay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/win32/tick.h"
#include "testing/load/transport/peersocket.h"

namespace playload {

namespace {

constexpr int kRelayPollMs = 20;
constexpr unsigned kRelaySendMs = 5000;

}  // namespace

bool CSourceRelay::Open(uint32_t address, uint16_t source, Rules rules) {
  m_address = address;
  m_source = source;
  m_rules = std::move(rules);
  return CServingListener::Open(address);
}

void CSourceRelay::Dial(uint16_t port) {
  if (m_dialer.joinable()) return;
  m_dialer = std::thread([this, port] {
    // Slot 0 counts requests of code 62, so without redial the calls end once one such request has
    // gone through on any connection.
    while (!m_stop && (m_rules.redial || m_asked[0].load() == 0)) {
      const int fd = peersocket::ConnectFrom(m_address, port);
      if (fd >= 0) Join(fd);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(5 * kRelayPollMs));
    }
  });
}

void CSourceRelay::Close() {
  // Raised before the join, since the dialer may be deep inside Join, whose loops watch the same
  // flag.
  m_stop = true;
  if (m_dialer.joinable()) m_dialer.join();
  CServingListener::Close();
}

void CSourceRelay::Serve(int fd) { Join(fd); }

bool CSourceRelay::PassOn(Bytes* in, int out, bool fromSource, std::vector<std::pair<uint32_t, Bytes>>* later) {
  while (in->size() >= peerframe::kHeaderSize) {
    peerframe::Header h;
    if (!peerframe::Decode(in->data(), &h) || h.bodyLength > peerframe::kMaxBody) {
      // Not a message the case reads: passed on as it came.
      const bool sent = peersocket::SendAll(out, in->data(), in->size(), kRelaySendMs);
      in->clear();
      return sent;
    }
    const size_t whole = peerframe::kHeaderSize + h.bodyLength;
    // An unfinished message stays in the buffer until a later receive completes it.
    if (in->size() < whole) break;
    Bytes message(in->begin(), in->begin() + static_cast<std::ptrdiff_t>(whole));
    in->erase(in->begin(), in->begin() + static_cast<std::ptrdiff_t>(whole));
    const bool sample = h.kind == peerframe::kKindData && h.code >= 62 && h.code <= 64;
    // Codes 62 to 64 map to slots 0 to 2, so a request with code 63 raises m_asked[1].
    if (sample && !fromSource && h.reply == 0) ++m_asked[h.code - 62];
    if (sample && fromSource && h.reply != 0) {
      ++m_answered[h.code - 62];
      const Rewrite& rewrite = h.code == 63 ? m_rules.headers : h.code == 64 ? m_rules.packages : Rewrite();
      if (rewrite) message = Reply(h, rewrite(Bytes(message.begin() + peerframe::kHeaderSize, message.end())));
      if (h.code == 63 && m_rules.headerLateMs != 0) {
        // Later messages are not queued behind a held answer, so a package answer can overtake it.
        later->emplace_back(GetTickCount(), std::move(message));
        ++m_held;
        continue;
      }
    }
    if (!peersocket::SendAll(out, message, kRelaySendMs)) return false;
  }
  return true;
}

void CSourceRelay::Join(int fd) {
  const auto most = Clock::now() + std::chrono::milliseconds(kMostHoldMs);
  // The time limit applies to released alone; a silent relay stays here until m_stop.
  while (!m_stop && (m_rules.silent || (m_rules.released && Clock::now() < most && !m_rules.released())))
    std::this_thread::sleep_for(std::chrono::milliseconds(kRelayPollMs));
  if (m_stop) return;
  const int out = peersocket::Connect(m_source);
  if (out < 0) return;
  peersocket::NoDelay(fd);
  peersocket::NoDelay(out);
  std::vector<uint8_t> chunk(65536);
  // Index 0 is the viewer's side and 1 the source's, so 1 - i names the opposite socket.
  Bytes pending[2];
  std::vector<std::pair<uint32_t, Bytes>> later;  // (process tick when it came, the answer)
  bool open = true;
  while (!m_stop && open) {
    for (auto it = later.begin(); open && it != later.end();) {
      if (!IsTimeElapsed(it->first, m_rules.headerLateMs)) {
        ++it;
        continue;
      }
      open = peersocket::SendAll(fd, it->second, kRelaySendMs);
      it = later.erase(it);
      --m_held;
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {out, POLLIN, 0}};
    if (!open || ::poll(p, 2, kRelayPollMs) <= 0) continue;
    for (int i = 0; i < 2 && open; ++i) {
      if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::recv(p[i].fd, chunk.data(), chunk.size(), 0);
      if (n <= 0) {
        open = false;
        continue;
      }
      pending[i].insert(pending[i].end(), chunk.begin(), chunk.begin() + n);
      open = PassOn(&pending[i], p[1 - i].fd, i == 1, &later);
    }
  }
  // Answers dropped with the connection leave the shared count too, or HoldsHeader would stay
  // true.
  m_held -= later.size();
  ::close(out);
}

}  // namespace playload
