// The entity cores a play-channel part runs over, for tests: the test's
// factory front kept as the kernel's, fake network links, a fake thread body
// the test ticks by hand, a global core over it, a channel core with its
// session values and a play-channel core over that channel.
#pragma once

#include <cstdint>

#include "shared/ifabrion.h"
#include "shared/pooled.h"
#include "stravon/core/heartbeat/tests/fakebody.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "stravon/core/net/entitycore.h"
#include "stravon/core/net/globalcore.h"
#include "stravon/core/net/netlinks.h"
#include "stravon/core/net/playchannelcore.h"
#include "stravon/core/net/tests/fakenet.h"
#include "stravon/info/channelinformation.h"

namespace testfakes {

struct CCoreChain {
  // Builds the chain; the first failure is given back.
  HRESULT BuildChain(IFabrion* front, const wchar_t* sessionText, uint32_t sessionNumber) {
    HRESULT hr = KeepFabrion(front);
    if (FAILED(hr)) return hr;
    SetNetLinks(nettest::MakeFakeConnecter().Get(), nullptr);
    body = CreatePooled<hbtest::CFakeBody>();
    global = CreatePooled<CGlobalCore>();
    if (FAILED(hr = global->Build(body.Get(), nullptr))) return hr;
    if (FAILED(hr = CreateChannelInformation(channelInfo.Put()))) return hr;
    channel = CreatePooled<CChannelCore>();
    if (FAILED(hr = channel->Init(global.Get(), channelInfo.Get()))) return hr;
    channel->SetSessionValues(sessionText, sessionNumber);
    core = CreatePooled<CPlayChannelCore>();
    return core->InitIdentity(channel.Get(), true);
  }
  // Closes the play-channel and channel cores and tears the global one down.
  void CloseChain() {
    core->Close();
    channel->Close();
    global->Teardown();
  }

  CQKPtr<hbtest::CFakeBody> body;
  CQKPtr<CGlobalCore> global;
  CQKPtr<IChannelInformation> channelInfo;
  CQKPtr<CChannelCore> channel;
  CQKPtr<CPlayChannelCore> core;
};

}  // namespace testfakes
