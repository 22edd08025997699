// The source peer of the play (product code of the demo, built on the
// kernel's peer answering): a node on loopback that holds a filled sample
// window and answers what other nodes of the channel ask it (peer list,
// sample status, media headers and packages) through the kernel's own peer
// answering, under the channel session the channel server hands out.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "shared/icomm.h"
#include "shared/iconnecter.h"
#include "shared/isamplemanager.h"
#include "shared/pooled.h"
#include "shared/qkptr.h"
#include "stravon/core/comm/icommunicationowner.h"
#include "stravon/session/answer/answeringpeer.h"
#include "stravon/session/answer/ipeeranswerowner.h"

// What the answering needs of a play channel: the window and the session.
class CSourceOwner : public ICommunicationOwner, public IPeerAnswerOwner {
 public:
  QK_COUNTED_ACROSS_INTERFACES
  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT GetSampleManager(ISampleManager** out) override;
  // This node keeps no connections of its own to list.
  HRESULT GetCommunicationManager(ICommunicationManager** out) override;
  HRESULT GetServerEntryManager(IServerEntryManager** out) override;
  HRESULT GetThreadBody(IThreadBody** out) override;
  HRESULT GetCommunicationCenter(ICommunicationCenter** out) override;
  bool IsBehindNat() override { return false; }
  bool IsLocalAddress(uint32_t address) override { return (address >> 24) == 127; }
  int32_t GetChannelState() override { return PLAYCHANNEL_IN_CHANNEL; }
  HRESULT GetChannelSession(std::wstring* text, uint32_t* number) override;
  void CountServedPackages(uint32_t count) override { m_served += count; }
  // Packages this node has sent to peers.
  uint64_t Served() const { return m_served.load(); }

  void Set(ISampleManager* samples, const std::wstring& sessionText, uint32_t sessionNumber);

 protected:
  ~CSourceOwner() = default;

 private:
  std::mutex m_lock;
  CQKPtr<ISampleManager> m_samples;
  std::wstring m_text;
  uint32_t m_number = 0;
  std::atomic<uint64_t> m_served{0};
};

// The peer itself: the kernel's answering peer, listening on loopback for
// the owner it is opened with.
using CSourcePeer = CAnsweringPeer;
