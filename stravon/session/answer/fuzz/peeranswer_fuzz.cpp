// A peer's request of any of the four answered codes, with any body,
// answered from the fixture window and a few listed connections. The first
// input byte picks the code (47, 62, 63, 64 or one this node does not
// answer); the rest is the body. Every answer sent must fit one message.
#include <cstdint>
#include <cstdlib>

#include "stravon/core/kernel/kernelfabrion.h"
#include "stravon/session/answer/peeranswer.h"
#include "stravon/session/answer/tests/answerfakes.h"
#include "tessory/tessory.h"

using namespace answertest;

namespace {

struct Node {
  Node() {
    front = CreatePooled<CAnswerFront>();
    front->connecter = CQKPtr<IConnecter>(CreatePooled<CReplyConnecter>().Get());
    KeepFabrion(front.Get());
    CQKPtr<ISampleManager> samples;
    if (FAILED(MakeFixtureWindow(front->tessory.Get(), samples.Put()))) std::abort();
    manager = CreatePooled<CListManager>();
    const PeerTraits traits{0, 1, 0, {}};
    manager->usingList.emplace_back(MakeListedComm(0, 16, traits, IpEndPoint{0x0A000001u, 1000}).Get());
    manager->freeList.emplace_back(MakeListedComm(1, 16, traits, IpEndPoint{0x0A000002u, 1001}).Get());
    owner = CreatePooled<CAnswerOwner>();
    owner->SetSampleManager(samples.Get());
    owner->SetCommunicationManager(manager.Get());
  }
  CQKPtr<CAnswerFront> front;
  CQKPtr<CListManager> manager;
  CQKPtr<CAnswerOwner> owner;
};

constexpr uint16_t kCodes[] = {47, 62, 63, 64, 48};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Node node;
  if (size == 0) return 0;
  const uint16_t code = kCodes[data[0] % (sizeof(kCodes) / sizeof(kCodes[0]))];
  const Bytes body(data + 1, data + size);
  CQKPtr<IMessage> request = MakeRequest(code, body);
  CQKPtr<CSendingComm> comm = CreatePooled<CSendingComm>();
  bool handled = false;
  OnPeerRequest(node.owner.Get(), comm.Get(), request.Get(), &handled);
  for (const auto& sent : comm->Sends())
    if (BodyOf(sent.Get()).size() > MESSAGE_MAX_BODY) std::abort();
  return 0;
}
