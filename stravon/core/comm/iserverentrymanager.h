// IServerEntryManager: a play channel's local listening entries, through
// which other peers reach this node; every connection accepted on them is
// handed to one event sink (the play channel's communication manager).
#pragma once

#include <cstdint>

#include "shared/endpoint.h"
#include "shared/icomm.h"

struct IServerEntryManager : IQKUnknown {
  QK_INTERFACE(IServerEntryManager)

  // The receiver of accepted connections (reference added, the previous one
  // released after the swap); null detaches.
  virtual HRESULT SetEventSink(ICommEvent* sink) = 0;
  // Listens on `address` (port 0 and address 0 mean any) and writes the
  // address actually bound. E_ACCESSDENIED when an entry of the type is
  // already bound to exactly that address; a failed listen's code otherwise.
  virtual HRESULT OpenEntry(int32_t connectionType, const IpEndPoint& address, IpEndPoint* bound) = 0;
  // Closes the first entry of the type bound to `address`; S_FALSE when none.
  virtual HRESULT CloseEntry(int32_t connectionType, const IpEndPoint& address) = 0;
  virtual HRESULT GetEntryCount(uint32_t* count) = 0;
  // Entries in the order they were opened; every out pointer may be null.
  // E_UNEXPECTED when index >= count.
  virtual HRESULT GetEntry(uint32_t index, int32_t* connectionType, IpEndPoint* address, IpEndPoint* bound) = 0;
  // Closes every entry and detaches the sink.
  virtual HRESULT CloseAll() = 0;

 protected:
  ~IServerEntryManager() = default;
};
