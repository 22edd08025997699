// COpContext: the record of one operation posted to the completion port.
// Its OVERLAPPED comes first, so the packet's OVERLAPPED leads back to it.
// What it references depends on the operation: receive and send {sock,
// message}, a gathered send {sock, messages}; accept {sock, listener, message}; connect check and close
// {sock}; time-out {sequence, comm, response sink}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/net/iocp.h"
#include "shared/icomm.h"
#include "shared/qkptr.h"
#include "wirespan/isock.h"

struct COpContext {
  OVERLAPPED ov;  // zeroed before every post
  uint32_t op;
  CQKPtr<ISock> sock;  // always a CSock
  CQKPtr<IQKUnknown> listener;  // always a CListener
  CQKPtr<IMessage> message;
  std::vector<CQKPtr<IMessage>> messages;  // a send of several messages in one call
  uint64_t charged = 0;  // a send's bytes charged to the send budget, given back when it completes
  uint32_t sequence = 0;
  CQKPtr<IComm> comm;
  CQKPtr<IResponseSink2> sink;
  bool counted;  // made by Make

  // A context for `op`, fresh or one this thread freed before (counted
  // until freed).
  static COpContext* Make(uint32_t op);
  // A context that lives with its owner (the receive context of a socket),
  // not counted.
  static COpContext* MakeOwned(uint32_t op);
  // Drops what the context references; a counted one is kept for this
  // thread's next Make (up to a few dozen), an owned one is deleted.
  static void Free(COpContext* ctx);
  // The context a dequeued OVERLAPPED belongs to.
  static COpContext* FromOverlapped(OVERLAPPED* ov) { return reinterpret_cast<COpContext*>(ov); }
  void ZeroOverlapped();

  // Contexts made by Make and not yet freed (for tests: back to zero when
  // everything has settled).
  static size_t LiveCount();

  // Deletes a context taken from a thread's cache (at the thread's end).
  static void Destroy(COpContext* ctx);

 private:
  COpContext(uint32_t o, bool isCounted);
  ~COpContext();
};
