// A relay to the honest source, message by message: it takes the viewer's
// connections on its own loopback address (a media server the channel
// server lists), and it can also call on the viewer's peer entry from that
// address (a peer that relays the source). Each connection is joined to one
// of its own to the source. A case holds each connection until it is
// released, lets the source's header answers pass on late on the process
// clock (the one the viewer measures its waits by), and rewrites the
// source's header or package answers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/load/play/peerwire.h"
#include "testing/load/play/servinglistener.h"

namespace playload {

class CSourceRelay : public CServingListener {
 public:
  // What the relay does to an answer's body (the source's, as it came).
  using Rewrite = std::function<Bytes(const Bytes& body)>;
  struct Rules {
    // Each connection waits for this before it is joined (at most
    // kMostHoldMs); none: joined at once.
    std::function<bool()> released;
    // Never joined: the source says nothing on this path.
    bool silent = false;
    // Dial calls again whenever a call ends (a peer that comes back).
    bool redial = false;
    // The source's header answers pass on this many milliseconds of the
    // process clock after they came (0: at once).
    uint32_t headerLateMs = 0;
    Rewrite headers;   // the source's header answers (63)
    Rewrite packages;  // the source's package answers (64)
  };
  static constexpr unsigned kMostHoldMs = 20000;

  ~CSourceRelay() override { Close(); }
  // Listens on `address` (host order) and relays to 127.0.0.1:`source`.
  bool Open(uint32_t address, uint16_t source, Rules rules);
  // Also calls on the viewer's peer entry `port` from the same address
  // (again, until a call was asked something, or with `redial` always).
  void Dial(uint16_t port);
  // Stops, then joins every thread.
  void Close();
  bool Dialed() const { return m_dialer.joinable(); }
  // Whether a header answer is held back now.
  bool HoldsHeader() const { return m_held.load() != 0; }
  // Requests of `code` the viewer sent through, and answers of `code` the
  // source sent back.
  size_t Asked(uint16_t code) const { return code >= 62 && code <= 64 ? m_asked[code - 62].load() : 0; }
  size_t Answered(uint16_t code) const { return code >= 62 && code <= 64 ? m_answered[code - 62].load() : 0; }

 private:
  void Serve(int fd) override;
  void Join(int fd);
  // Passes the whole messages at the front of `*in` on to `out`; answers
  // to header requests that must wait go to `*later` instead. False when
  // `out` is gone.
  bool PassOn(Bytes* in, int out, bool fromSource, std::vector<std::pair<uint32_t, Bytes>>* later);

  uint16_t m_source = 0;
  uint32_t m_address = 0;
  Rules m_rules;
  std::atomic<size_t> m_held{0};
  std::atomic<size_t> m_asked[3] = {};
  std::atomic<size_t> m_answered[3] = {};
  std::thread m_dialer;
};

}  // namespace playload
