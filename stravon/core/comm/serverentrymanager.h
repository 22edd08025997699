// CServerEntryManager: a play channel's local listening entries. It listens
// through the global core's communication center and, as the listeners'
// event receiver, gives every accepted connection traits of its own before
// handing it to the event sink (the play channel's communication manager).
//
// The entry list is used under the kernel lock; the events arrive on the
// I/O worker without it and use only the sink, which a small lock of its
// own guards: an event takes a reference under it and calls the sink after
// leaving it, and a replaced sink is released after the lock is left.
//
// A null sink (the play channel stopped) refuses new connections, but the
// closes of connections already handed over still reach the last sink that
// took them, until CloseAll or another sink: a stopped channel's manager
// keeps no dead connection to lend after the channel starts again.
#pragma once

#include <mutex>
#include <vector>

#include "shared/icommunicationcenter.h"
#include "shared/qkptr.h"
#include "stravon/core/comm/iserverentrymanager.h"

// One listening entry.
struct ServerEntry {
  int32_t ConnectionType;
  IpEndPoint Address;       // as asked for (port 0 and address 0: any)
  IpEndPoint BoundAddress;  // as bound
};

class CServerEntryManager : public IServerEntryManager, public ICommEvent {
 public:
  QK_CLASS(CServerEntryManager)
  QK_COUNTED_ACROSS_INTERFACES

  // Answers IServerEntryManager and IQKUnknown only; the ICommEvent side is
  // handed to the communication center directly.
  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT SetEventSink(ICommEvent* sink) override;
  HRESULT OpenEntry(int32_t connectionType, const IpEndPoint& address, IpEndPoint* bound) override;
  HRESULT CloseEntry(int32_t connectionType, const IpEndPoint& address) override;
  HRESULT GetEntryCount(uint32_t* count) override;
  HRESULT GetEntry(uint32_t index, int32_t* connectionType, IpEndPoint* address, IpEndPoint* bound) override;
  HRESULT CloseAll() override;

  HRESULT OnAttached(IComm* comm) override;
  HRESULT OnDetached(IComm* comm, int32_t reason) override;

  // The center to listen through (reference added); set once after
  // creation.
  HRESULT SetCommunicationCenter(ICommunicationCenter* center);

 protected:
  CServerEntryManager() = default;
  ~CServerEntryManager();

 private:
  CQKPtr<ICommEvent> Sink();
  CQKPtr<ICommEvent> CloseSink();
  CQKPtr<ICommunicationCenter> Center();

  std::mutex m_lock;  // entries and center
  CQKPtr<ICommunicationCenter> m_center;
  std::vector<ServerEntry> m_entries;

  std::mutex m_sinkLock;
  CQKPtr<ICommEvent> m_sink;
  CQKPtr<ICommEvent> m_closeSink;  // the last non-null sink
};

// A new manager listening through `center`.
CQKPtr<CServerEntryManager> CreateServerEntryManager(ICommunicationCenter* center);
