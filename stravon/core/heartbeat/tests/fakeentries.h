// A server entry list for the heartbeat tests: entries as given, nothing
// listens.
#pragma once

#include <vector>

#include "shared/pooled.h"
#include "stravon/core/comm/iserverentrymanager.h"

namespace hbtest {

// `address` is the end point asked for and `bound` the one obtained: {16, {0, 0}, {0, 40001}}
// asked for port 0 and got 40001.
struct FakeEntry {
  int32_t type;
  IpEndPoint address;
  IpEndPoint bound;
};

class CFakeEntries : public IServerEntryManager {
 public:
  std::vector<FakeEntry> entries;
  bool failCount = false;
  // -1 fails no entry, since the range check comes first.
  int failIndex = -1;  // GetEntry of this index fails

  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IServerEntryManager>(this, iid, out);
  }
  HRESULT SetEventSink(ICommEvent*) override { return S_OK; }
  HRESULT OpenEntry(int32_t type, const IpEndPoint& address, IpEndPoint* bound) override {
    // The asked address is stored as the bound one too, so port 0 stays 0. A test that needs the
    // two to differ gives its entries to MakeFakeEntries.
    entries.push_back({type, address, address});
    if (bound) *bound = address;
    return S_OK;
  }
  HRESULT CloseEntry(int32_t, const IpEndPoint&) override { return S_FALSE; }
  HRESULT GetEntryCount(uint32_t* count) override {
    // `*count` is left unwritten on this failure.
    if (failCount) return E_FAIL;
    *count = static_cast<uint32_t>(entries.size());
    return S_OK;
  }
  HRESULT GetEntry(uint32_t index, int32_t* type, IpEndPoint* address, IpEndPoint* bound) override {
    // Fails before any output is written. On success each output pointer may be null.
    if (index >= entries.size() || static_cast<int>(index) == failIndex) return E_UNEXPECTED;
    if (type) *type = entries[index].type;
    if (address) *address = entries[index].address;
    if (bound) *bound = entries[index].bound;
    return S_OK;
  }
  HRESULT CloseAll() override {
    entries.clear();
    return S_OK;
  }
};

// The list is taken by value, so the caller's own vector is unaffected by later changes.
inline CQKPtr<CFakeEntries> MakeFakeEntries(std::vector<FakeEntry> entries) {
  CQKPtr<CFakeEntries> made = CreatePooled<CFakeEntries>();
  made->entries = std::move(entries);
  return made;
}

}  // namespace hbtest
