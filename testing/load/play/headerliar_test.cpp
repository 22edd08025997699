// A peer that lies about the media header: it calls on the viewer's peer
// entry as the play starts, lists the header and the window, and answers a
// header request at once with a forged header (packets 8 bytes larger, the
// video stream renumbered, or the video codec renamed); package requests
// it answers with nothing. The honest source is the one media server the
// channel server lists. Each lie is told in two orders:
// - the liar is asked first: the honest source speaks only once the liar
//   was asked for the header;
// - through the hedge: the honest source speaks at once but answers the
//   header request 10 s late, and the liar calls only once the viewer has
//   asked the honest source for the header, so the liar is asked for it as
//   the other party that lists it.
// The viewer must play on the honest header (the one the packages fit; the
// one the named source gives where the packages fit both) within the usual
// start time plus the hedge (plus the late answer where the header comes
// late), and hold exactly the honest header, so the local stream carries
// the real codec (ffprobe reads it from the local URL). Each case prints
// how long the viewer took to play.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/wmf/asfobjects.h"
#include "platform/wmf/tests/asfbytes.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/session/samples/samplefetchmessages.h"
#include "stravon/session/samples/samplestatusmessages.h"
#include "testing/load/play/peerwire.h"
#include "testing/load/play/playstage.h"
#include "testing/load/play/servinglistener.h"
#include "testing/load/transport/peersocket.h"
#include "tools/mediagen/mediagen.h"

using namespace playload;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollMs = 50;
constexpr unsigned kSendMs = 5000;
// The longest the honest source is held back, whatever the case does.
constexpr unsigned kMostHoldMs = 15000;
constexpr uint32_t kGateAddress = 0x7F000007u;
// How late the honest source answers the header where the liar is asked
// through the hedge.
constexpr unsigned kHeaderLateMs = 10000;
constexpr int kProbeMs = 30000;

enum class Lie { kPacketSize, kRenumbered, kCodec };
enum class Order { kLiarFirst, kThroughTheHedge };

// The ASF objects a lie edits.
namespace asf = wmf::asf;
using wmftest::FindAsfGuid;

// The honest header with the lie told in it (empty when it cannot be told).
Bytes Forge(Bytes header, Lie lie) {
  switch (lie) {
    case Lie::kPacketSize: {
      const std::vector<size_t> at = FindAsfGuid(header, asf::kFilePropertiesObject);
      if (at.empty() || at[0] + asf::kMaxPacketSizeAt + 4 > header.size()) return {};
      uint8_t* const fp = header.data() + at[0];
      asf::PutLe32(fp + asf::kMinPacketSizeAt, asf::Le32(fp + asf::kMinPacketSizeAt) + 8);
      asf::PutLe32(fp + asf::kMaxPacketSizeAt, asf::Le32(fp + asf::kMaxPacketSizeAt) + 8);
      return header;
    }
    case Lie::kRenumbered: {
      uint8_t video = 0;
      for (size_t at : FindAsfGuid(header, asf::kStreamPropertiesObject)) {
        if (at + asf::kStreamFlagsAt + 2 > header.size()) continue;
        if (!asf::Is(header.data() + at + asf::kStreamTypeAt, asf::kVideoMedia)) continue;
        uint8_t& flags = header[at + asf::kStreamFlagsAt];
        video = flags & 0x7F;
        flags = static_cast<uint8_t>((flags & 0x80) | 9);
      }
      if (video == 0) return {};
      for (size_t at : FindAsfGuid(header, asf::kExtendedStreamPropertiesObject)) {
        const size_t number = at + asf::kExtendedStreamNumberAt;
        if (number + 2 <= header.size() && header[number] == video) header[number] = 9;
      }
      return header;
    }
    case Lie::kCodec: {
      bool told = false;
      for (size_t i = 0; i + 4 <= header.size(); ++i)
        if (std::memcmp(header.data() + i, "WMV2", 4) == 0) {
          std::memcpy(header.data() + i, "ZQX7", 4);
          told = true;
        }
      return told ? header : Bytes{};
    }
  }
  return {};
}

template <class Answer>
void Echo(const CMsgRequestHeader& asked, Answer* answer) {
  answer->Result.Set(0);
  answer->PermissionName.SetText(asked.PermissionName.Value().View());
  answer->RequesterId.Set(asked.RequesterId.Get());
  answer->SessionText.SetText(asked.SessionText.Value().View());
  answer->SessionNumber.Set(asked.SessionNumber.Get());
}

// The liar: calls on the viewer's peer entry (once Dial is given its port)
// and serves the forged header on that connection.
class CHeaderLiar {
 public:
  ~CHeaderLiar() { Close(); }
  void Open(uint32_t firstId, Bytes forged) {
    m_firstId = firstId;
    m_forged = std::move(forged);
  }
  void Dial(uint16_t port) {
    if (m_thread.joinable()) return;
    // Calls again until the viewer has asked something (it may turn a
    // caller away until it is in the channel).
    m_thread = std::thread([this, port] {
      while (!m_stop && m_asked[0].load() == 0) {
        const int fd = peersocket::Connect(port);
        if (fd >= 0) {
          Serve(fd);
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * kPollMs));
      }
    });
  }
  void Close() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  bool Dialed() const { return m_thread.joinable(); }
  size_t Asked(uint16_t code) const { return code >= 62 && code <= 64 ? m_asked[code - 62].load() : 0; }

 private:
  Bytes Status(const Bytes& body) const { return SampleStatusAnswer(body, m_firstId, 128, 16); }
  Bytes Header(const Bytes& body) const {
    CGetHeadersRequest asked;
    asked.ReadFrom(body.data(), body.data() + body.size());
    CGetHeadersResponse a;
    Echo(asked, &a);
    CHeaderItemRecord& r = a.Headers.Add();
    r.HeaderId.Set(1);
    r.Data.Assign(m_forged.data(), m_forged.size());
    return BodyOf(a);
  }
  static Bytes NoPackages(const Bytes& body) {
    CGetPackagesRequest asked;
    asked.ReadFrom(body.data(), body.data() + body.size());
    CGetPackagesResponse a;
    Echo(asked, &a);
    return BodyOf(a);
  }
  void Serve(int fd) {
    peersocket::NoDelay(fd);
    Bytes in;
    while (!m_stop) {
      const bool open = TakeSampleRequests(fd, &in, kPollMs, [&](const peerframe::Header& h, const Bytes& body) {
        ++m_asked[h.code - 62];
        const Bytes answer = h.code == 62 ? Status(body) : h.code == 63 ? Header(body) : NoPackages(body);
        return peersocket::SendAll(fd, Reply(h, answer), kSendMs);
      });
      if (!open) return;
    }
  }

  uint32_t m_firstId = 0;
  Bytes m_forged;
  std::atomic<bool> m_stop{false};
  std::atomic<size_t> m_asked[3] = {};
  std::thread m_thread;
};

// Holds each connection to the honest source until `released()` (at most
// kMostHoldMs), then joins it to the source; the source's answers to
// header requests pass on `headerLateMs` late, all else at once. Notes
// when the viewer first asks the source for a header.
class CGate : public CServingListener {
 public:
  ~CGate() override { Close(); }
  bool Open(uint16_t target, std::function<bool()> released, unsigned headerLateMs) {
    m_target = target;
    m_released = std::move(released);
    m_headerLateMs = headerLateMs;
    return CServingListener::Open(kGateAddress);
  }
  bool HeaderAsked() const { return m_headerAsked.load(); }

 private:
  // Passes the whole messages at the front of `*in` on to `out` (or, for
  // answers to header requests, to `*later`); false when `out` is gone.
  bool PassOn(Bytes* in, int out, bool fromSource, std::vector<std::pair<Clock::time_point, Bytes>>* later) {
    while (in->size() >= peerframe::kHeaderSize) {
      peerframe::Header h;
      if (!peerframe::Decode(in->data(), &h) || h.bodyLength > peerframe::kMaxBody) {
        // Not a message the case reads: passed on as it came.
        const bool sent = peersocket::SendAll(out, in->data(), in->size(), kSendMs);
        in->clear();
        return sent;
      }
      const size_t whole = peerframe::kHeaderSize + h.bodyLength;
      if (in->size() < whole) break;
      const Bytes message(in->begin(), in->begin() + static_cast<std::ptrdiff_t>(whole));
      in->erase(in->begin(), in->begin() + static_cast<std::ptrdiff_t>(whole));
      const bool header = h.kind == peerframe::kKindData && h.code == 63;
      if (header && !fromSource && h.reply == 0) m_headerAsked = true;
      if (header && fromSource && h.reply != 0 && m_headerLateMs != 0) {
        later->emplace_back(Clock::now() + std::chrono::milliseconds(m_headerLateMs), message);
        continue;
      }
      if (!peersocket::SendAll(out, message, kSendMs)) return false;
    }
    return true;
  }
  void Serve(int fd) override {
    const auto most = Clock::now() + std::chrono::milliseconds(kMostHoldMs);
    while (!m_stop && Clock::now() < most && !m_released())
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    if (m_stop) return;
    const int out = peersocket::Connect(m_target);
    if (out < 0) return;
    peersocket::NoDelay(fd);
    peersocket::NoDelay(out);
    std::vector<uint8_t> chunk(65536);
    Bytes pending[2];
    std::vector<std::pair<Clock::time_point, Bytes>> later;
    bool open = true;
    while (!m_stop && open) {
      const auto now = Clock::now();
      for (auto it = later.begin(); open && it != later.end();) {
        if (it->first > now) {
          ++it;
          continue;
        }
        open = peersocket::SendAll(fd, it->second, kSendMs);
        it = later.erase(it);
      }
      pollfd p[2] = {{fd, POLLIN, 0}, {out, POLLIN, 0}};
      if (!open || ::poll(p, 2, kPollMs) <= 0) continue;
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
    ::close(out);
  }

  uint16_t m_target = 0;
  std::function<bool()> m_released;
  unsigned m_headerLateMs = 0;
  std::atomic<bool> m_headerAsked{false};
};

class BesideAHeaderLiar : public PlayStage, public ::testing::WithParamInterface<std::tuple<Lie, Order>> {
 protected:
  Lie TheLie() const { return std::get<0>(GetParam()); }
  bool ThroughTheHedge() const { return std::get<1>(GetParam()) == Order::kThroughTheHedge; }
  std::vector<ListedServer> ListedEndPoints(uint16_t source) override {
    m_forged = Forge(SourceHeader(), TheLie());
    liar.Open(spec.firstId, m_forged);
    const bool opened = ThroughTheHedge() ? gate.Open(source, [] { return true; }, kHeaderLateMs)
                                          : gate.Open(source, [this] { return liar.Asked(63) > 0; }, 0);
    if (m_forged.empty() || !opened) {
      ADD_FAILURE() << "the lie cannot be told or the gate cannot listen";
      return PlayStage::ListedEndPoints(source);
    }
    return {{kGateAddress, gate.Port()}};
  }
  void WhileStarting() override {
    if (liar.Dialed() || (ThroughTheHedge() && !gate.HeaderAsked())) return;
    const uint16_t port = EntryPort();
    if (port != 0) liar.Dial(port);
  }
  unsigned PlayWaitMs() override { return 45000; }
  void TearDown() override {
    PlayStage::TearDown();
    liar.Close();
    gate.Close();
  }
  // The codec of the video stream ffprobe reads from the local URL.
  std::string ServedVideoCodec() {
    const std::string url = "http://127.0.0.1:" + std::to_string(PlayerPort()) + PlayerPath();
    const mediagen::ProcessResult r =
        mediagen::RunProcess({"ffprobe", "-v", "error", "-analyzeduration", "1000000", "-select_streams", "v",
                              "-show_entries", "stream=codec_name", "-of", "csv=p=0", url},
                             kProbeMs);
    return r.exitCode == 0 ? r.out : "(ffprobe ended with " + std::to_string(r.exitCode) + ")";
  }

  CHeaderLiar liar;
  CGate gate;
  Bytes m_forged;
};

const char* NameOf(Lie lie) {
  switch (lie) {
    case Lie::kPacketSize: return "PacketsEightBytesLarger";
    case Lie::kRenumbered: return "VideoStreamRenumbered";
    case Lie::kCodec: return "VideoCodecRenamed";
  }
  return "";
}

TEST_P(BesideAHeaderLiar, TheViewerPlaysOnTheHonestHeader) {
  std::printf("with a peer forging the header (%s) asked %s, the viewer played after %u ms; the liar was asked 62 x "
              "%zu, 63 x %zu, 64 x %zu\n",
              NameOf(TheLie()),
              ThroughTheHedge() ? "through the hedge (the honest source answering the header 10 s late)"
                                : "first and the honest source after it",
              PlayMs(), liar.Asked(62), liar.Asked(63), liar.Asked(64));
  RecordProperty("play_ms", std::to_string(PlayMs()));
  // The liar was asked for the header, or the case shows nothing.
  ASSERT_GE(liar.Asked(63), 1u);
  const Bytes honest = SourceHeader();
  ASSERT_FALSE(honest.empty());
  EXPECT_NE(m_forged, honest);
  // The header the local stream is built on is the honest one.
  EXPECT_TRUE(ViewerHeader() == honest) << "the viewer holds " << ViewerHeader().size() << " header bytes, "
                                        << (ViewerHeader() == m_forged ? "the forged ones" : "not the honest ones");
  // Not held up by the lie until a request times out (beyond the honest
  // header's delay). The usual start plus the hedge is what it takes
  // (printed above: about 6 s asked first, 18 s through the hedge).
  const unsigned bound = static_cast<unsigned>(g_kernParameters.RequestTimeout_LongTime.Get()) +
                         (ThroughTheHedge() ? kHeaderLateMs : 0);
  EXPECT_LT(PlayMs(), bound);
  // The local stream carries the real video codec.
  EXPECT_EQ(ServedVideoCodec(), "wmv2\n");
  EXPECT_TRUE(KeepsPlaying(50, 30000));
}

INSTANTIATE_TEST_SUITE_P(Lies, BesideAHeaderLiar,
                         ::testing::Combine(::testing::Values(Lie::kPacketSize, Lie::kRenumbered, Lie::kCodec),
                                            ::testing::Values(Order::kLiarFirst, Order::kThroughTheHedge)),
                         [](const ::testing::TestParamInfo<std::tuple<Lie, Order>>& info) {
                           return std::string(NameOf(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) == Order::kThroughTheHedge ? "_ThroughTheHedge"
                                                                                      : "_LiarAskedFirst");
                         });

}  // namespace
