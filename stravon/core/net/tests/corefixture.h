// Cores for the header and net-task tests: a global core, a channel core
// with channel information and a play-channel core over it.
#pragma once

#include <gtest/gtest.h>

#include "shared/buffer.h"
#include "shared/pooled.h"
#include "stravon/core/net/entitycore.h"
#include "stravon/core/net/globalcore.h"
#include "stravon/core/net/playchannelcore.h"
#include "stravon/info/channelinformation.h"
#include "stravon/info/permissiondata.h"
#include "stravon/info/stationinformation.h"

namespace nettest {

// Builds the cores from the global core upwards and closes them in reverse. The checks are EXPECTs
// because gtest's ASSERT macros return from the enclosing function, which does not compile in a
// constructor.
struct Cores {
  CQKPtr<CGlobalCore> global;
  CQKPtr<CChannelCore> channel;
  CQKPtr<CStationCore> station;
  CQKPtr<CPlayChannelCore> play;
  CQKPtr<IChannelInformation> channelInfo;
  CQKPtr<IStationInformation> stationInfo;

  Cores() {
    global = CreatePooled<CGlobalCore>();
    // Built without a communication center; EntityCoreTest builds the global core again with one.
    EXPECT_EQ(global->Build(nullptr, nullptr), S_OK);
    EXPECT_EQ(CreateChannelInformation(channelInfo.Put()), S_OK);
    EXPECT_EQ(CreateStationInformation(stationInfo.Put()), S_OK);
    channel = CreatePooled<CChannelCore>();
    EXPECT_EQ(channel->Init(global.Get(), channelInfo.Get()), S_OK);
    station = CreatePooled<CStationCore>();
    EXPECT_EQ(station->Init(global.Get(), stationInfo.Get()), S_OK);
    play = CreatePooled<CPlayChannelCore>();
    // InitIdentity alone gives the play core an identity and its two cores but no managers, so the
    // getters for those return S_OK with null.
    EXPECT_EQ(play->InitIdentity(channel.Get(), true), S_OK);
  }
  ~Cores() {
    // The play core goes first because it holds references to the channel and global cores; the
    // checks allow for a test that has reset a pointer.
    if (play) play->Close();
    if (channel) channel->Close();
    if (station) station->Close();
    if (global) global->Teardown();
  }
};

// Permission data with a name, four values and optionally a buffer.
inline CQKPtr<IPermissionData> MakePermission(const wchar_t* name, const uint32_t (&values)[4],
                                              const std::vector<uint8_t>& buffer) {
  CQKPtr<IPermissionData> p;
  EXPECT_EQ(CreatePermissionData(p.Put()), S_OK);
  p->SetName(name);
  p->SetValues(values);
  // An empty vector leaves the buffer unset instead of attaching one of zero length.
  if (!buffer.empty()) {
    CQKPtr<IBuffer> b;
    EXPECT_EQ(MakeBuffer(buffer.data(), static_cast<uint32_t>(buffer.size()), b.Put()), S_OK);
    p->SetBuffer(b.Get());
  }
  return p;
}

}  // namespace nettest
