// The enter and leave phase tests' setting: the server conversation fixture
// (real transport, fake channel server on loopback, a channel core and its
// channel session), a play-channel core over the channel core, an owner
// that records what the phases store and a phase owner whose in-channel
// parts do nothing.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/tick.h"
#include "shared/buffer.h"
#include "shared/pooled.h"
#include "stravon/core/comm/icommunicationmanager.h"
#include "stravon/core/heartbeat/tests/fakeentries.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/session/enter/channelentryphases.h"
#include "stravon/session/enter/ienterchannelowner.h"
#include "stravon/session/phase/channelphases.h"
#include "testing/servers/tests/kernelfixture.h"
#include "testing/fakes/commowner.h"
#include "testing/fakes/listcommmanager.h"

namespace entertest {

using fakeservers::Bytes;
using fakeservers::MembersOf;
using fakeservers::Reply;
using fakeservers::Script;
using fakeservers::TheBody;

// A communication manager that records the peers offered to it.
using CPeerRecorder = testfakes::CListCommManager;

// The play channel as the enter and leave phases see it; as a
// communication owner it hands out the peer recorder and the entries and
// reports the state the phases set.
class CEnterOwner : public IEnterChannelOwner, public testfakes::CCommOwner<CPeerRecorder> {
 public:
  QK_COUNTED_ACROSS_INTERFACES
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IEnterChannelOwner, ICommunicationOwner>(this, iid, out);
  }
  CEnterOwner() { state = PLAYCHANNEL_CREATED; }

  // IEnterChannelOwner
  HRESULT IsSessionReady(bool* ready) override {
    if (!session) return E_UNEXPECTED;
    return session->IsReady(ready);
  }
  void SetChannelState(int32_t s) override {
    state = s;
    states.push_back(s);
  }
  void SetChannelRecord(const ChannelRecord& r) override {
    record = r;
    ++recordsStored;
  }
  void SetStartBlock(const StreamStartBlock& b) override {
    block = b;
    ++blocksStored;
  }
  void SetServiceType(uint32_t t) override { serviceType = t; }
  void SetFailureCode(uint32_t code) override { failureCodes.push_back(code); }
  // The causes the phase named, in order.
  std::vector<uint32_t> failureCodes;
  HRESULT StartMedia() override {
    ++starts;
    return startResult;
  }
  HRESULT StopMedia() override {
    ++stops;
    return S_OK;
  }
  HRESULT GetServerEntryManager(IServerEntryManager** out) override {
    return CCommOwner::GetServerEntryManager(out);
  }
  HRESULT GetCommunicationOwner(ICommunicationOwner** out) override {
    *out = CQKPtr<ICommunicationOwner>(static_cast<ICommunicationOwner*>(this)).Detach();
    return S_OK;
  }

  CQKPtr<CChannelSession> session;
  HRESULT startResult = S_OK;
  std::vector<int32_t> states;
  ChannelRecord record{};
  int recordsStored = 0;
  StreamStartBlock block{};
  int blocksStored = 0;
  uint32_t serviceType = 2;
  int starts = 0;
  int stops = 0;
};

// An in-channel part that runs until it is finished.
class CIdlePart : public CPhase {
 public:
  HRESULT OnStart() override { return S_OK; }
  HRESULT OnTick() override { return S_OK; }

 protected:
  ~CIdlePart() override = default;
};

// Makes the enter and leave phases through the hook and idle parts.
class CPhaseMaker : public IChannelPhaseOwner {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IChannelPhaseOwner>(this, iid, out);
  }
  HRESULT AddHandshakeUse() override { return owner->session->AddHandshakeUse(); }
  HRESULT ReleaseHandshakeUse() override { return owner && owner->session ? owner->session->ReleaseHandshakeUse() : S_OK; }
  HRESULT CreatePhase(int32_t kind, CPhase** out) override {
    made.push_back(kind);
    if (kind == CHANNEL_PHASE_ENTER || kind == CHANNEL_PHASE_LEAVE)
      return CreateChannelEntryPhase(kind, owner.Get(), this, out);
    *out = CreatePooled<CIdlePart>().Detach();
    return S_OK;
  }
  CQKPtr<CEnterOwner> owner;
  std::vector<int32_t> made;
};

struct ThawAtEnd {
  ~ThawAtEnd() { platform::testclock::Thaw(); }
};

class EntryFixture : public fakeservers::KernelServers {
 protected:
  void SetUp() override {
    KernelServers::SetUp();
    play = CreatePooled<CPlayChannelCore>();
    ASSERT_EQ(S_OK, play->InitIdentity(channel.Get(), true));
    owner = CreatePooled<CEnterOwner>();
    owner->session = session;
    owner->entries = hbtest::MakeFakeEntries({{16, {0, 0}, {0x7F000001u, 40001}}});
    owner->manager = CreatePooled<CPeerRecorder>();
    maker = CreatePooled<CPhaseMaker>();
    maker->owner = owner;
  }
  void TearDown() override {
    for (auto& p : started)
      if (!p->FinishedFlag()) p->Finish(false);
    started.clear();
    if (owner) owner->session = nullptr;
    if (maker) maker->owner = nullptr;
    if (play) play->Close();
    KernelServers::TearDown();
  }

  // A phase of `kind` made through the hook and attached; `attach` is what
  // the attachment is to return.
  CQKPtr<CPhase> Start(int32_t kind, HRESULT attach = S_OK) {
    CQKPtr<CPhase> phase;
    EXPECT_EQ(S_OK, maker->CreatePhase(kind, phase.Put()));
    if (!phase) return phase;
    EXPECT_EQ(attach, phase->AttachPlayChannel(play.Get()));
    started.push_back(phase);
    return phase;
  }
  // Ticks until `phase` has finished (or 10 s of real time pass).
  bool UntilFinished(CPhase* phase) {
    return TickUntil([&] { return phase->FinishedFlag(); });
  }

  CQKPtr<CPlayChannelCore> play;
  CQKPtr<CEnterOwner> owner;
  CQKPtr<CPhaseMaker> maker;
  std::vector<CQKPtr<CPhase>> started;
};

}  // namespace entertest
