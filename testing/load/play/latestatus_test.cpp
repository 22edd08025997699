// A party that lists only ids far past the viewer's window (a node serving
// a window well ahead of the channel's start) beside the honest source,
// whose first sample status comes 9 s late: the viewer must wait for that
// status rather than end the play because the only status it has lists
// nothing within reach, and then play from the honest source.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "shared/imediaheader.h"
#include "shared/itessory.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "testing/load/play/playstage.h"

using namespace playload;

namespace {

constexpr uint16_t kStatusCode = 62;
constexpr unsigned kLateMs = 9000;
constexpr uint32_t kOtherLoopback = 0x7F000002u;

// The honest source, answering its first sample status kLateMs after it
// came; everything else at once.
class CLateStatusPeer : public CSourcePeer {
 public:
  HRESULT OnRequest(IComm* comm, IMessage* request, bool* handled) override {
    uint16_t code = 0;
    request->GetCode(&code);
    {
      std::lock_guard<std::mutex> hold(m_heldLock);
      if (code == kStatusCode && !m_heldOne) {
        m_heldOne = true;
        m_held = {CQKPtr<IComm>(comm), CQKPtr<IMessage>(request),
                  std::chrono::steady_clock::now() + std::chrono::milliseconds(kLateMs)};
        m_answerer = std::thread([this] { AnswerLate(); });
        *handled = true;
        return S_OK;
      }
    }
    return CSourcePeer::OnRequest(comm, request, handled);
  }
  // Ends the late answer (given or not); before the peer is let go.
  void Finish() {
    m_stop = true;
    std::thread answerer;
    {
      std::lock_guard<std::mutex> hold(m_heldLock);
      answerer.swap(m_answerer);
    }
    if (answerer.joinable()) answerer.join();
  }
  bool HeldOne() {
    std::lock_guard<std::mutex> hold(m_heldLock);
    return m_heldOne;
  }

 protected:
  ~CLateStatusPeer() = default;

 private:
  struct Held {
    CQKPtr<IComm> comm;
    CQKPtr<IMessage> request;
    std::chrono::steady_clock::time_point due;
  };
  void AnswerLate() {
    Held held;
    {
      std::lock_guard<std::mutex> hold(m_heldLock);
      held = m_held;
    }
    while (!m_stop && std::chrono::steady_clock::now() < held.due)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (m_stop) return;
    bool handled = false;
    CSourcePeer::OnRequest(held.comm.Get(), held.request.Get(), &handled);
    std::printf("the honest source answered its first sample status %u ms late\n", kLateMs);
  }

  std::mutex m_heldLock;
  bool m_heldOne = false;
  Held m_held;
  std::thread m_answerer;
  std::atomic<bool> m_stop{false};
};

class BesideAPartyFarAhead : public PlayStage {
 protected:
  CQKPtr<CSourcePeer> MakeSourcePeer() override {
    m_late = CreatePooled<CLateStatusPeer>();
    return CQKPtr<CSourcePeer>(m_late.Get());
  }
  // The honest source and, on another loopback address, the party far
  // ahead: a node whose window holds the source's first packages under ids
  // four windows on.
  std::vector<ListedServer> ListedEndPoints(uint16_t source) override {
    std::vector<ListedServer> listed{{0x7F000001u, source}};
    if (MakeFarAhead()) listed.push_back({kOtherLoopback, m_ahead->Port()});
    return listed;
  }
  void TearDown() override {
    if (m_late) m_late->Finish();
    PlayStage::TearDown();
    if (m_ahead) m_ahead->Close();
    if (m_aheadOwner) m_aheadOwner->Set(nullptr, L"", 0);
    m_ahead = nullptr;
    m_aheadOwner = nullptr;
    m_late = nullptr;
  }

  bool MakeFarAhead() {
    CQKPtr<ITessory> tessory = GetTessory();
    CQKPtr<IConnecter> connecter = GetConnecter();
    if (!tessory || !connecter) return false;
    CQKPtr<ISampleManager> window;
    const uint32_t far = spec.firstId + 4 * spec.windowSize;
    if (FAILED(tessory->CreateSampleManager(window.Put())) || FAILED(window->SetWindow(spec.windowSize, spec.blockSize)) ||
        FAILED(window->Restart(far, 1)))
      return false;
    if (!CopyFromSource(tessory.Get(), window.Get(), far)) return false;
    m_aheadOwner = CreatePooled<CSourceOwner>();
    m_aheadOwner->Set(window.Get(), kSessionText, kSessionNumber);
    m_ahead = CreatePooled<CSourcePeer>();
    return SUCCEEDED(m_ahead->Open(connecter.Get(), m_aheadOwner.Get(), 0, kOtherLoopback));
  }

  CQKPtr<CLateStatusPeer> m_late;
  CQKPtr<CSourceOwner> m_aheadOwner;
  CQKPtr<CSourcePeer> m_ahead;

 private:
  bool CopyFromSource(ITessory* tessory, ISampleManager* window, uint32_t far);
};

// The source's header and first packages, the packages under ids from
// `far` on.
bool BesideAPartyFarAhead::CopyFromSource(ITessory* tessory, ISampleManager* window, uint32_t far) {
  CQKPtr<ISampleManager> source = SourceWindow();
  CQKPtr<IMediaHeader> header;
  if (!source || FAILED(source->GetHeader(1, header.Put())) || FAILED(window->AddHeader(header.Get()))) return false;
  for (uint32_t i = 0; i < spec.initialCount; ++i) {
    CQKPtr<IMediaPackage> package;
    if (FAILED(source->GetPackage(spec.firstId + i, package.Put()))) return false;
    uint32_t start = 0, end = 0;
    CQKPtr<IQKUnknown> data;
    if (FAILED(package->GetStartTime(&start)) || FAILED(package->GetEndTime(&end)) ||
        FAILED(package->GetData(data.Put())))
      return false;
    CQKPtr<IMediaPackage> moved;
    if (FAILED(tessory->CreateMediaPackage(far + i, 1, start, end, data.Get(), moved.Put())) ||
        FAILED(window->AddPackage(moved.Get())))
      return false;
  }
  return true;
}

TEST_F(BesideAPartyFarAhead, WaitsForTheLateStatusAndPlays) {
  std::printf("playing %u ms after the channel address was given\n", PlayMs());
  EXPECT_TRUE(m_late->HeldOne()) << "the honest source's first status was not held";
  EXPECT_GT(m_ahead->Answered(kStatusCode), 0u) << "the party far ahead was never asked its status";
  EXPECT_TRUE(KeepsPlaying(50, 30000));
  EXPECT_FALSE(ViewerFailed()) << "error 0x" << std::hex << ViewerErrorCode();
}

}  // namespace
