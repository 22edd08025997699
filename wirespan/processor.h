// CProcessor: what sits between a connection's socket and the connection.
// It decides what each received message and each control event means,
// calls the connection and the client's event sink, answers keep-alive
// requests, and carries the socket's connect-poll timer on the task pool.
//
// Only data (kind 0) and keep-alive (kind 2) messages are taken from the
// wire; control events (kind 1) are made inside the process and come
// through HandleMessage only.
//
// Locking: the processor's lock guards its four links; the connection, the
// sink and the socket are called outside it on references taken under it.
#pragma once

#include <mutex>

#include "shared/qkptr.h"
#include "wirespan/iprocessor.h"
#include "wirespan/isock.h"
#include "wirespan/managedpart.h"
#include "wirespan/objectmanager.h"

class CProcessor : public IProcessor, public IProcessorLink, public CManagedPart {
 public:
  QK_MANAGED_COUNT

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // IProcessor
  HRESULT SetTarget(IQKUnknown* target) override;
  HRESULT GetTarget(IQKUnknown** out) override;
  HRESULT SetSock(ISock* sock) override;
  HRESULT HandleMessage(IMessage* msg) override;
  HRESULT HandleDeferred(IMessage* msg) override;
  HRESULT SendMessage(IMessage* msg) override;
  HRESULT HandleReceived(IMessage* msg) override;

  // IProcessorLink
  HRESULT SetComm(IQKUnknown* comm) override;
  HRESULT SetEventSink(ICommEvent* sink) override;
  HRESULT Unlink() override;

  // IManaged hooks
  HRESULT OnReuse() override { return S_OK; }
  HRESULT OnRecycle() override { return Unlink(); }
  HRESULT OnBroadcast(int32_t, int32_t) override { return S_OK; }

 private:
  struct Links {
    CQKPtr<IComm> comm;
    CQKPtr<ICommLink> commLink;
    CQKPtr<ISock> sock;
    CQKPtr<ICommEvent> sink;
    CQKPtr<IQKUnknown> target;
  };
  Links Snapshot();
  HRESULT HandleControl(IMessage* msg, uint16_t code);
  // Data and keep-alive messages.
  HRESULT HandlePeerMessage(IMessage* msg, int32_t kind);
  static HRESULT PostClose(ISock* sock);

  std::mutex m_lock;
  Links m_links;
};

using CProcessorManager = CObjectManagerFor<CProcessor, 100>;

// Reads the {timerId, periodMs} body of a timer message; false when the
// message is not one (wrong kind or code, short body).
bool ReadTimerMessage(IMessage* msg, uint32_t* timerId, uint32_t* periodMs);
