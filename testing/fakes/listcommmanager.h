// A communication manager for tests whose lists are plain vectors the test
// fills. It records the peers offered to it, counts replenishments, when
// asked to moves connections between its lists as the manager would, and can
// report counts above its lists' sizes.
#pragma once

#include <cstdint>
#include <vector>

#include "stravon/core/comm/icommunicationmanager.h"
#include "stravon/core/comm/icommunicationserved.h"
#include "shared/qkptr.h"

namespace testfakes {

class CListCommManager : public ICommunicationManager, public ICommunicationServed {
 public:
  QK_COUNTED_ACROSS_INTERFACES
  using List = std::vector<CQKPtr<IComm>>;

  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommunicationManager, ICommunicationServed>(this, iid, out);
  }
  // Records the connections whose parties delivered samples.
  HRESULT NoteServed(IComm* comm) override {
    served.push_back(comm);
    return S_OK;
  }
  HRESULT GetCommEvent(ICommEvent**) override { return E_NOTIMPL; }
  HRESULT Replenish(bool* more) override {
    ++replenishes;
    *more = needMore;
    return S_OK;
  }
  HRESULT AddPendingPeer(int32_t, const IpEndPoint& address, uint32_t, bool, ICommunicationTraits*) override {
    added.push_back(address);
    return S_OK;
  }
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
  // Whether use, free and re-activation move the connection from list to
  // list (E_UNEXPECTED when it is not where the move starts); without it
  // they only succeed.
  bool movesLists = false;
  bool needMore = false;
  int replenishes = 0;
  std::vector<IpEndPoint> added;
  std::vector<uint32_t> reactivateDelays;
  std::vector<IComm*> served;
  // Added to every list's count (a list that shrank after its count was
  // read).
  uint32_t extraCount = 0;

 private:
  HRESULT Count(const List& l, uint32_t* n) const {
    *n = static_cast<uint32_t>(l.size()) + extraCount;
    return S_OK;
  }
  static HRESULT Item(const List& l, uint32_t i, IComm** out) {
    if (i >= l.size()) return E_UNEXPECTED;
    *out = CQKPtr<IComm>(l[i].Get()).Detach();
    return S_OK;
  }
  HRESULT Move(IComm* comm, List* from, List* to) {
    if (!movesLists) return S_OK;
    for (auto it = from->begin(); it != from->end(); ++it)
      if (it->Get() == comm) {
        to->push_back(*it);
        from->erase(it);
        return S_OK;
      }
    return E_UNEXPECTED;
  }
};

}  // namespace testfakes
