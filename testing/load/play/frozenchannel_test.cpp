// The channel freezes: its channel server and its only source stop
// answering but keep their sockets open (their process stopped, as
// `kill -STOP` does). The viewer must end the play with "connection lost"
// within the lost rule's span, although no connection ever closes. The
// test clock is moved on where the viewer measures, so the case takes
// seconds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "platform/win32/tick.h"
#include "shared/playerrors.h"
#include "stravon/session/play/playendrule.h"
#include "testing/load/play/playstage.h"

using namespace playload;

namespace {

// The honest source, which takes every request and answers none once
// frozen.
class CFreezingSource : public CSourcePeer {
 public:
  HRESULT OnRequest(IComm* comm, IMessage* request, bool* handled) override {
    if (frozen) {
      *handled = true;
      return S_OK;
    }
    return CSourcePeer::OnRequest(comm, request, handled);
  }
  std::atomic<bool> frozen{false};

 protected:
  ~CFreezingSource() = default;
};

class FrozenChannel : public PlayStage {
 protected:
  CQKPtr<CSourcePeer> MakeSourcePeer() override {
    m_source = CreatePooled<CFreezingSource>();
    return CQKPtr<CSourcePeer>(m_source.Get());
  }
  void TearDown() override {
    PlayStage::TearDown();
    m_source = nullptr;
  }
  // The channel server takes every request and answers none; the source
  // too.
  void Freeze() {
    fakeservers::Script silent;
    silent.reply = fakeservers::Reply::kNone;
    for (uint16_t code = 0; code < 256; ++code) server->SetScript(code, silent);
    m_source->frozen = true;
  }

  CQKPtr<CFreezingSource> m_source;
};

TEST_F(FrozenChannel, AChannelWhoseServerAndSourceFreezeEndsAsLost) {
  ASSERT_TRUE(KeepsPlaying(25, 20000));
  Freeze();
  const uint32_t frozen = GetTickCount();
  // The test clock moves a second at a time, the viewer's loop running a
  // little between steps, up to well past the span.
  constexpr uint32_t kStepMs = 1000;
  constexpr uint32_t kBoundMs = kPlayLostMs + 10000;
  uint32_t moved = 0;
  while (!ViewerFailed() && moved < kBoundMs) {
    AdvanceClock(kStepMs);
    moved += kStepMs;
    PumpUntil([&] { return ViewerFailed(); }, 150);
  }
  PumpUntil([&] { return ViewerFailed(); }, 2000);
  const uint32_t took = GetTickCount() - frozen;
  std::printf("the frozen channel ended %u ms of the viewer's clock after it froze (error 0x%08X)\n", took,
              ViewerErrorCode());
  ASSERT_TRUE(ViewerFailed()) << "still on " << took << " ms after it froze; " << Play().Describe();
  EXPECT_EQ(PLAYERR_CONNECTION_LOST, ViewerErrorCode());
}

}  // namespace
