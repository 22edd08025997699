/*
 * Takes finished operations off the completion port in batches and routes each to the object it
 * belongs to. DequeueCompletion turns a packet's OVERLAPPED back into its COpContext, and Handle
 * switches on the operation stored there to call the sock, the listener or the response sink.
 * Handle also settles who frees the context: a receive context stays with its sock, an accept with
 * both listener and sock goes to the listener, and the others are freed at the end of Handle.
 */
#include "wirespan/completion.h"

#include "platform/net/winsock.h"
#include "wirespan/iocport.h"
#include "wirespan/listener.h"
#include "wirespan/opcontext.h"
#include "wirespan/sock.h"

namespace {

CSock* SockOf(COpContext* ctx) { return static_cast<CSock*>(ctx->sock.Get()); }

void Handle(COpContext* ctx, bool failed, uint32_t bytes) {
  switch (ctx->op) {
    case OP_RECEIVE:
      // The receive context belongs to its sock and is reused.
      if (ctx->sock) SockOf(ctx)->OnReceiveCompleted(ctx, failed, bytes);
      return;
    case OP_SEND:
      if (ctx->sock) SockOf(ctx)->OnSendCompleted(ctx, failed, bytes);
      break;
    case OP_ACCEPT:
      // The listener frees the context (or keeps nothing of it).
      if (ctx->listener && ctx->sock) {
        static_cast<CListener*>(ctx->listener.Get())->OnAcceptCompleted(failed, ctx);
        return;
      }
      // An accept that lacks its listener or sock has nobody to take the context over, so it goes
      // on to the free below.
      break;
    case OP_CONNECT_CHECK:
      if (ctx->sock) SockOf(ctx)->OnConnectCheck(ctx, failed);
      break;
    case OP_CLOSE:
      if (ctx->sock) SockOf(ctx)->Close();
      break;
    case OP_TIMEOUT:
      if (ctx->sink) ctx->sink->OnTimeout(ctx->comm.Get(), ctx->sequence);
      break;
    default:
      break;
  }
  COpContext::Free(ctx);
}

}  // namespace

HRESULT DequeueCompletion(uint32_t waitMs, bool* handled) {
  if (handled != nullptr) *handled = false;
  HANDLE port = GetCompletionPort();
  if (port == nullptr) return WIRE_NO_PORT;
  OVERLAPPED_ENTRY entries[kCompletionBatch];
  ULONG taken = 0;
  if (!GetQueuedCompletionStatusEx(port, entries, kCompletionBatch, &taken, waitMs, FALSE)) {
    const DWORD error = GetLastError();
    // A closed port answers at once: the worker must end, not spin.
    if (error == ERROR_INVALID_HANDLE || error == ERROR_ABANDONED_WAIT_0) return WIRE_NO_PORT;
    return 0;
  }
  if (handled != nullptr) *handled = taken != 0;
  for (ULONG i = 0; i < taken; ++i) {
    const OVERLAPPED_ENTRY& e = entries[i];
    // A packet without an OVERLAPPED carries no context to handle, yet it still counts as taken,
    // so `handled` is true even for a batch of nothing else.
    if (e.lpOverlapped == nullptr) continue;
    Handle(COpContext::FromOverlapped(e.lpOverlapped), e.Internal != 0, e.dwNumberOfBytesTransferred);
  }
  return 0;
}
