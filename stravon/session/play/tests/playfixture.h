// The play-channel tests' setting over the real factory module, started by
// the kernel from the bin folder: a global core built from it and a channel
// core registered as its channel object would, whose information names
// `ServerPort()` on loopback (nothing listens there unless a test opens a
// server).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/net/winsock.h"
#include "platform/win32/text.h"
#include "shared/pooled.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "stravon/core/net/entitycore.h"
#include "stravon/core/net/globalcore.h"
#include "stravon/core/testing/kernparameters_testing.h"
#include "stravon/info/channelinformation.h"
#include "stravon/session/play/playchannel.h"
#include "testing/waitfor.h"

namespace playtest {

inline std::wstring BinFolder() { return platform::Utf8ToWide(ZEP_BIN_DIR); }

class OnKernel : public ::testing::Test {
 protected:
  virtual uint16_t ServerPort() { return 9; }

  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    ResetKernParametersForTest();
    SetKernelModuleFolder(BinFolder());
    ASSERT_EQ(S_OK, StartFabrion());
    global = CreatePooled<CGlobalCore>();
    ASSERT_EQ(S_OK, global->Build());
  }
  // The channel core, once the test's servers are open.
  void MakeChannel() {
    ASSERT_EQ(S_OK, CreateChannelInformation(info.Put()));
    const ModeEndPoint at{EPM_TCP, 0x7F000001u, ServerPort()};
    info->SetEndPoint(&at);
    channel = CreatePooled<CChannelCore>();
    ASSERT_EQ(S_OK, channel->Init(global.Get(), info.Get()));
    channel->AddUser();  // as the channel object does
  }
  void TearDown() override {
    if (channel) channel->ReleaseUser();
    channel = nullptr;
    if (global) global->Teardown();
    global = nullptr;
    EXPECT_EQ(S_OK, StopFabrion());
    ResetKernParametersForTest();
    WSACleanup();
  }

  // Waits (at most 20 s of real time) for `done`; the factory module's
  // worker ticks the kernel meanwhile.
  static bool WaitFor(const std::function<bool()>& done) { return ::WaitFor(done, 20000, 10); }

  CQKPtr<CGlobalCore> global;
  CQKPtr<IChannelInformation> info;
  CQKPtr<CChannelCore> channel;
};

}  // namespace playtest
