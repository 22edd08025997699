// The play-channel tests' setting over the real factory module, started by
// the kernel from the bin folder: a global core built from it and a channel
// core registered as its channel object would, whose information names
// `ServerPort()` on loopback (nothing listens there unless a test opens a
// server).
#pragma once

#include <functional>

#include "stravon/core/entity/tests/corefixture.h"
#include "stravon/session/play/playchannel.h"
#include "testing/waitfor.h"

namespace playtest {

class OnKernel : public entitytest::OnFabrion {
 protected:
  virtual uint16_t ServerPort() { return 9; }

  void SetUp() override { StartFabrionAndGlobal(); }
  // The channel core, once the test's servers are open.
  void MakeChannel() {
    MakeChannelCore(ServerPort());
    if (HasFatalFailure()) return;
    channel->AddUser();  // as the channel object does
  }
  void TearDown() override {
    if (channel) channel->ReleaseUser();
    channel = nullptr;
    StopGlobalAndFabrion();
  }

  // Waits (at most 20 s of real time) for `done`; the factory module's
  // worker ticks the kernel meanwhile.
  static bool WaitFor(const std::function<bool()>& done) { return ::WaitFor(done, 20000, 10); }
};

}  // namespace playtest
