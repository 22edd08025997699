// The entity-core tests over the real factory module, started by the
// kernel from the bin folder: a global core built from it and a channel
// core whose information names a loopback server. The steps are there on
// their own for fixtures that make the channel core later or hold it as a
// channel object does.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/net/winsock.h"
#include "platform/win32/text.h"
#include "shared/pooled.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "stravon/core/net/entitycore.h"
#include "stravon/core/net/globalcore.h"
#include "stravon/core/testing/kernparameters_testing.h"
#include "stravon/info/channelinformation.h"
#include "testing/binfolder.h"

namespace entitytest {

class OnFabrion : public ::testing::Test {
 protected:
  void SetUp() override {
    StartFabrionAndGlobal();
    if (HasFatalFailure()) return;
    MakeChannelCore(9);  // nothing is sent there
  }
  void TearDown() override {
    if (channel) channel->Close();
    channel = nullptr;
    StopGlobalAndFabrion();
  }

  // Starts the factory module from the bin folder and builds the global
  // core over it.
  void StartFabrionAndGlobal() {
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    ResetKernParametersForTest();
    SetKernelModuleFolder(BinFolder());
    ASSERT_EQ(S_OK, StartFabrion());
    global = CreatePooled<CGlobalCore>();
    ASSERT_EQ(S_OK, global->Build());
  }
  // The channel core, its information naming 127.0.0.1:`port`.
  void MakeChannelCore(uint16_t port) {
    ASSERT_EQ(S_OK, CreateChannelInformation(info.Put()));
    const ModeEndPoint at{EPM_TCP, 0x7F000001u, port};
    info->SetEndPoint(&at);
    channel = CreatePooled<CChannelCore>();
    ASSERT_EQ(S_OK, channel->Init(global.Get(), info.Get()));
  }
  // Tears the global core down and stops the factory module.
  void StopGlobalAndFabrion() {
    if (global) global->Teardown();
    global = nullptr;
    EXPECT_EQ(S_OK, StopFabrion());
    ResetKernParametersForTest();
    WSACleanup();
  }

  CQKPtr<CGlobalCore> global;
  CQKPtr<IChannelInformation> info;
  CQKPtr<CChannelCore> channel;
};

}  // namespace entitytest
