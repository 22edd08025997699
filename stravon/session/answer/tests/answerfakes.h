// Test doubles for answering peers: a play-channel owner with settable
// managers and session, a communication manager that hands out the
// connections a test lists, a listed connection with settable direction,
// traits and target, a connection that keeps the replies sent on it, a
// connecter whose replies are plain messages, a factory front for the
// kernel's hold, and a fixture window of headers and packages.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "shared/ifabrion.h"
#include "shared/isamplemanager.h"
#include "shared/itessory.h"
#include "shared/pooled.h"
#include "stravon/core/comm/icommunicationowner.h"
#include "stravon/core/net/msgheaders.h"
#include "stravon/core/net/tests/fakenet.h"
#include "stravon/session/answer/ipeeranswerowner.h"
#include "testing/fakes/listcommmanager.h"
#include "testing/fakes/tessoryfront.h"

namespace answertest {

using Bytes = std::vector<uint8_t>;

constexpr wchar_t kSessionText[] = L"S-42";
constexpr uint32_t kSessionNumber = 42;

class CAnswerOwner : public ICommunicationOwner, public IPeerAnswerOwner {
 public:
  QK_COUNTED_ACROSS_INTERFACES

  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT GetSampleManager(ISampleManager** out) override;
  HRESULT GetCommunicationManager(ICommunicationManager** out) override;
  HRESULT GetServerEntryManager(IServerEntryManager** out) override;
  HRESULT GetThreadBody(IThreadBody** out) override;
  HRESULT GetCommunicationCenter(ICommunicationCenter** out) override;
  bool IsBehindNat() override { return true; }
  bool IsLocalAddress(uint32_t) override { return false; }
  int32_t GetChannelState() override { return PLAYCHANNEL_IN_CHANNEL; }
  HRESULT GetChannelSession(std::wstring* text, uint32_t* number) override;
  void CountServedPackages(uint32_t count) override { served += count; }

  // Packages the answers told of as sent.
  std::atomic<uint64_t> served{0};

  void SetSampleManager(ISampleManager* samples);
  void SetCommunicationManager(ICommunicationManager* manager);
  void SetSession(const std::wstring& text, uint32_t number);
  // Without a channel core the session cannot be read.
  void SetHasChannel(bool has);
  // Whether QueryInterface offers IPeerAnswerOwner.
  void SetOffersSession(bool offers);

 protected:
  ~CAnswerOwner() = default;

 private:
  std::mutex m_lock;
  CQKPtr<ISampleManager> m_samples;
  CQKPtr<ICommunicationManager> m_manager;
  std::wstring m_text = kSessionText;
  uint32_t m_number = kSessionNumber;
  bool m_hasChannel = true;
  bool m_offersSession = true;
};

// A connection as the communication manager lists it.
class CListedComm : public nettest::CFakeComm {
 public:
  HRESULT SetContext(IQKUnknown* obj) override;
  HRESULT GetContext(IQKUnknown** out) override;
  HRESULT GetDirection(int32_t* direction) override;
  HRESULT GetTargetEndPoint(IpEndPoint* out) override;

  int32_t direction = 0;
  HRESULT targetResult = S_OK;
  IpEndPoint target{0, 0};

 private:
  CQKPtr<IQKUnknown> m_context;
};

// An outgoing (direction 0) or incoming (1) connection to `target` with
// traits of `type` and `traits`.
CQKPtr<CListedComm> MakeListedComm(int32_t direction, int32_t type, const PeerTraits& traits, IpEndPoint target);

// Hands out the connections of its lists.
using CListManager = testfakes::CListCommManager;

// A connecter whose replies are plain messages carrying the request's code
// and sequence.
class CReplyConnecter : public nettest::CFakeConnecter {
 public:
  HRESULT CreateReply(IMessage* request, IMessage** reply) override;
};

// Keeps every message sent on it.
class CSendingComm : public nettest::CFakeComm {
 public:
  HRESULT Send(IMessage* msg) override;
  std::vector<CQKPtr<IMessage>> Sends();
  HRESULT sendResult = S_OK;

 private:
  std::mutex m_lock;
  std::vector<CQKPtr<IMessage>> m_sends;
};

// A front that hands out a utility factory and a connecter.
using CAnswerFront = testfakes::CTessoryFront;

// The fixture window: block size 8, window 64 from id 96; headers 1 and 2
// (data "header-1", "header-2"); packages 96 to 127 except 101, package
// id p of header 1 below 112 and header 2 from 112 on, start time 10 * p,
// end time 10 * p + 10, data "pkg-<p>".
HRESULT MakeFixtureWindow(ITessory* tessory, ISampleManager** out);
constexpr uint32_t kFixtureFirst = 96;
constexpr uint32_t kFixtureEnd = 128;
constexpr uint32_t kFixtureMissing = 101;
std::string FixturePackageData(uint32_t id);
// The fixture window's headers (ids 1 and 2): small ASF headers of one
// wmv2 stream, every packet kFixturePacket bytes; its packages are sound
// packets of them.
constexpr uint32_t kFixturePacket = 64;
std::string FixtureHeaderData(uint32_t id);

// A request body of one of the four codes with the given session.
Bytes RequestBody(uint16_t code, const std::wstring& sessionText, uint32_t sessionNumber,
                  const std::vector<uint32_t>& headerIds = {}, const std::vector<uint64_t>& runs = {});
Bytes Written(const CMsgRecord& record);
// A request message of `code` carrying `body`.
CQKPtr<IMessage> MakeRequest(uint16_t code, const Bytes& body);
Bytes BodyOf(IMessage* msg);

}  // namespace answertest
