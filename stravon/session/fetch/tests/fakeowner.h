// The play channel as the sample-obtaining part sees it: a communication
// manager whose lists are plain vectors, a sample manager and a center the
// test hands in, and the rejection mark it records.
#pragma once

#include <vector>

#include "shared/icommunicationcenter.h"
#include "shared/isamplemanager.h"
#include "shared/qkptr.h"
#include "stravon/session/fetch/iobtainsampleowner.h"

namespace fetchtest {

// The manager's lists as plain vectors, with the moves the part makes.
class CFakeManager : public ICommunicationManager {
 public:
  using List = std::vector<CQKPtr<IComm>>;

  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommunicationManager>(this, iid, out);
  }
  HRESULT GetCommEvent(ICommEvent**) override { return E_NOTIMPL; }
  HRESULT Replenish(bool* more) override {
    *more = false;
    return S_OK;
  }
  HRESULT AddPendingPeer(int32_t, const IpEndPoint&, uint32_t, bool, ICommunicationTraits*) override { return S_OK; }
  HRESULT HasFreeCapacity(bool* free) override {
    *free = true;
    return S_OK;
  }
  HRESULT GetPendingPeerCount(uint32_t* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetPendingPeer(uint32_t, int32_t*, IpEndPoint*) override { return E_UNEXPECTED; }
  HRESULT GetPreparingCount(uint32_t* n) override { return Count(preparing, n); }
  HRESULT GetPreparing(uint32_t i, IComm** out) override { return Item(preparing, i, out); }
  HRESULT GetUnusedCount(uint32_t* n) override { return Count(unused, n); }
  HRESULT GetUnused(uint32_t i, IComm** out) override { return Item(unused, i, out); }
  HRESULT GetUsingCount(uint32_t* n) override { return Count(usingList, n); }
  HRESULT GetUsing(uint32_t i, IComm** out) override { return Item(usingList, i, out); }
  HRESULT GetFreeCount(uint32_t* n) override { return Count(freeList, n); }
  HRESULT GetFree(uint32_t i, IComm** out) override { return Item(freeList, i, out); }
  HRESULT GetReActivatingCount(uint32_t* n) override { return Count(reactivating, n); }
  HRESULT GetReActivating(uint32_t i, IComm** out) override { return Item(reactivating, i, out); }
  HRESULT UseCommunication(IComm* comm) override { return Move(comm, &unused, &usingList); }
  HRESULT FreeCommunication(IComm* comm) override { return Move(comm, &usingList, &freeList); }
  HRESULT ReactivateCommunication(IComm* comm, uint32_t delayMs) override {
    reactivateDelays.push_back(delayMs);
    return Move(comm, &freeList, &reactivating);
  }
  HRESULT Stop() override { return S_OK; }

  List preparing, unused, usingList, freeList, reactivating;
  std::vector<uint32_t> reactivateDelays;

 private:
  static HRESULT Count(const List& l, uint32_t* n) {
    *n = static_cast<uint32_t>(l.size());
    return S_OK;
  }
  static HRESULT Item(const List& l, uint32_t i, IComm** out) {
    if (i >= l.size()) return E_UNEXPECTED;
    *out = CQKPtr<IComm>(l[i].Get()).Detach();
    return S_OK;
  }
  static HRESULT Move(IComm* comm, List* from, List* to) {
    for (auto it = from->begin(); it != from->end(); ++it)
      if (it->Get() == comm) {
        to->push_back(*it);
        from->erase(it);
        return S_OK;
      }
    return E_UNEXPECTED;
  }
};

class CFakeOwner : public ICommunicationOwner, public IObtainSampleOwner {
 public:
  QK_COUNTED_ACROSS_INTERFACES
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommunicationOwner, IObtainSampleOwner>(this, iid, out);
  }
  HRESULT GetSampleManager(ISampleManager** out) override {
    *out = CQKPtr<ISampleManager>(samples.Get()).Detach();
    return S_OK;
  }
  HRESULT GetCommunicationManager(ICommunicationManager** out) override {
    *out = CQKPtr<ICommunicationManager>(manager.Get()).Detach();
    return S_OK;
  }
  HRESULT GetServerEntryManager(IServerEntryManager** out) override {
    *out = nullptr;
    return S_OK;
  }
  HRESULT GetThreadBody(IThreadBody** out) override {
    *out = nullptr;
    return S_OK;
  }
  HRESULT GetCommunicationCenter(ICommunicationCenter** out) override {
    *out = CQKPtr<ICommunicationCenter>(center.Get()).Detach();
    return S_OK;
  }
  bool IsBehindNat() override { return false; }
  bool IsLocalAddress(uint32_t) override { return false; }
  int32_t GetChannelState() override { return PLAYCHANNEL_IN_CHANNEL; }

  HRESULT GetCommunicationOwner(ICommunicationOwner** out) override {
    *out = CQKPtr<ICommunicationOwner>(static_cast<ICommunicationOwner*>(this)).Detach();
    return S_OK;
  }
  void SetRejectionMark(uint32_t mark) override { rejection = mark; }

  CQKPtr<ISampleManager> samples;
  CQKPtr<CFakeManager> manager;
  CQKPtr<ICommunicationCenter> center;
  uint32_t rejection = 0;
};

}  // namespace fetchtest
