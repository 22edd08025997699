// CSock: life cycle, links, close and the messages it makes.
#include "wirespan/sock.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/net/winsock.h"
#include "platform/win32/tick.h"
#include "wirespan/iocport.h"
#include "wirespan/messageheader.h"
#include "wirespan/sendbudget.h"
#include "wirespan/taskpool.h"

// The receive context lives as long as the sock, while a context from COpContext::Make serves one
// posted operation.
CSock::CSock() : m_receive(COpContext::MakeOwned(OP_RECEIVE)) {}

CSock::~CSock() {
  // A posted receive's context holds a reference to this sock, so the destructor does not run
  // while the system still uses m_receive.
  m_socket.CloseHandle();
  COpContext::Free(m_receive);
}

HRESULT CSock::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ISock, ISockControl, ISendBacklog, ITimerSink, IManaged>(this, iid, out);
}

// ---- links and plain state

HRESULT CSock::SetProcessor(IProcessor* processor) {
  CQKPtr<IProcessor> old;
  {
    std::lock_guard<std::recursive_mutex> hold(m_socket.Lock());
    old = std::exchange(m_processor, CQKPtr<IProcessor>(processor));
  }
  return S_OK;  // the old processor is released after the lock is left
}

// The caller gets a counted reference of its own, or null together with S_OK when no processor is
// set.
HRESULT CSock::GetProcessor(IProcessor** out) {
  if (out == nullptr) return E_POINTER;
  *out = Processor().Detach();
  return S_OK;
}

HRESULT CSock::SetMessageFactory(IManager* factory) {
  // Outlives the lock's scope, as in SetProcessor, so a final release runs no factory code under
  // the lock.
  CQKPtr<IManager> old;
  {
    std::lock_guard<std::recursive_mutex> hold(m_socket.Lock());
    old = std::exchange(m_factory, CQKPtr<IManager>(factory));
  }
  return S_OK;
}

// Returns a counted copy, so the caller can use the processor after the lock is left even if
// Detach drops the link meanwhile.
CQKPtr<IProcessor> CSock::Processor() {
  std::lock_guard<std::recursive_mutex> hold(m_socket.Lock());
  return m_processor;
}

CQKPtr<IManager> CSock::Factory() {
  std::lock_guard<std::recursive_mutex> hold(m_socket.Lock());
  return m_factory;
}

HRESULT CSock::GetHandle(uintptr_t* out) {
  if (out == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(m_socket.Lock());
  *out = m_socket.Handle();
  return S_OK;
}

HRESULT CSock::GetDirection(int32_t* out) {
  if (out == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(m_socket.Lock());
  *out = m_direction;
  return S_OK;
}

// Folds the socket states into four values: 0 not connected yet, 1 connected in either direction,
// 3 closed, 4 anything else, such as SOCKET_STATE_NONE after a failed Open.
HRESULT CSock::GetState(int32_t* out) {
  if (out == nullptr) return E_POINTER;
  switch (m_socket.State()) {
    case SOCKET_STATE_CREATED:
    case SOCKET_STATE_ACCEPTING:
    case SOCKET_STATE_CONNECTING:
      *out = 0;
      break;
    case SOCKET_STATE_CONNECTED:
    case SOCKET_STATE_ACCEPTED:
      *out = 1;
      break;
    case SOCKET_STATE_CLOSED:
      *out = 3;
      break;
    default:
      *out = 4;
  }
  return S_OK;
}

HRESULT CSock::GetLocalEndPoint(IpEndPoint* out) {
  if (out == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(m_socket.Lock());
  *out = m_local;
  return S_OK;
}

HRESULT CSock::GetPeerEndPoint(IpEndPoint* out) {
  if (out == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(m_socket.Lock());
  *out = m_peer;
  return S_OK;
}

HRESULT CSock::GetTargetEndPoint(IpEndPoint* out) {
  if (out == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(m_socket.Lock());
  *out = m_target;
  return S_OK;
}

void CSock::SetDirection(int32_t direction) {
  std::lock_guard<std::recursive_mutex> hold(m_socket.Lock());
  m_direction = direction;
}

void CSock::SetTarget(const IpEndPoint& target) {
  std::lock_guard<std::recursive_mutex> hold(m_socket.Lock());
  m_target = target;
}

void CSock::SetAccepting() {
  std::lock_guard<std::recursive_mutex> hold(m_socket.Lock());
  // Without a handle the state stays as it is, so a closed socket does not appear to be waiting
  // again.
  if (m_socket.HasHandle()) m_socket.SetState(SOCKET_STATE_ACCEPTING);
}

uint32_t CSock::QueuedBytes() {
  std::lock_guard<std::recursive_mutex> hold(m_socket.Lock());
  return m_queued;
}

uint32_t CSock::SentBytes() {
  std::lock_guard<std::recursive_mutex> hold(m_socket.Lock());
  return m_sent;
}

// Counts the memory that unsent messages pin, not their length on the wire, so it can differ from
// QueuedBytes() minus SentBytes().
uint64_t CSock::GetUnsentBytes() {
  std::lock_guard<std::recursive_mutex> hold(m_socket.Lock());
  return m_held;
}

bool CSock::IsSendStalled(uint32_t now) {
  std::lock_guard<std::recursive_mutex> hold(m_socket.Lock());
  // An idle sock keeps an old m_drainTick; the test for 0 keeps it from looking overdue.
  return m_held != 0 && CSendBudget::Instance().IsStalled(m_held, m_drainTick, now);
}

bool CSock::ChargeLocked(uint64_t bytes) {
  CSendBudget& budget = CSendBudget::Instance();
  // Refused once, it takes nothing more until some of its backlog went out:
  // a request behind answers that never leave would only wait for its
  // time-out.
  if (m_budgetRefused) {
    // TryCharge is not reached on this path, so the refusal is counted by hand.
    budget.CountRefused();
    return false;
  }
  if (!budget.TryCharge(m_held, bytes)) {
    // Latched only while something is held. At m_held 0 no later release could clear the flag, and
    // the sock would refuse every send until it is reopened.
    m_budgetRefused = m_held != 0;
    return false;
  }
  if (m_held == 0) m_drainTick = GetTickCount();  // it begins to hold: nothing is overdue yet
  m_held += bytes;
  return true;
}

// Only bytes that went out count as progress. With 5000 held, dropping 3000 leaves 2000 with the
// old drain tick and any refusal still standing; dropping the last 2000 lifts the refusal because
// nothing is held any more.
void CSock::ReleaseLocked(uint64_t bytes, bool wentOut) {
  // Clamped so that m_held cannot wrap below 0.
  bytes = std::min(bytes, m_held);
  if (bytes == 0) return;
  // The budget is told the holding before the change, as in TryCharge, so m_held is reduced only
  // afterwards.
  CSendBudget::Instance().Release(m_held, bytes);
  m_held -= bytes;
  if (wentOut) m_drainTick = GetTickCount();
  if (wentOut || m_held == 0) m_budgetRefused = false;
}

// ---- life cycle

HRESULT CSock::Open() {
  // Runs on every hand-out, so whatever the previous use left behind is reset before the new
  // socket exists.
  std::lock_guard<std::recursive_mutex> hold(m_socket.Lock());
  m_local = m_peer = m_target = IpEndPoint{0, 0};
  m_queued = m_sent = 0;
  m_overWindow = 0;
  m_direction = DIRECTION_CONNECTED;
  m_connectStart = 0;
  m_receivePosted = false;
  m_skipOnSuccess = false;
  m_gathering = false;
  m_out.clear();
  // Goes through ReleaseLocked instead of just zeroing the field, so the process-wide budget gets
  // its share back too.
  ReleaseLocked(m_outCharged, false);  // nothing waits in a fresh sock
  m_outCharged = 0;
  m_budgetRefused = false;
  if (!m_socket.Create()) {
    m_socket.SetState(SOCKET_STATE_NONE);
    return E_FAIL;
  }
  // The sock's address is the completion key, the same value PostClose and PostTimeout pass when
  // they post by hand.
  if (!AssociateWithCompletionPort(m_socket.Handle(), reinterpret_cast<ULONG_PTR>(this))) {
    m_socket.CloseHandle();
    m_socket.SetState(SOCKET_STATE_NONE);
    return E_FAIL;
  }
  // A failure here does not fail Open. The flag must match the socket's real mode: it tells the
  // send and receive paths whether an operation that finished at once still brings a packet, and
  // so who ends it.
  m_skipOnSuccess = SetFileCompletionNotificationModes(reinterpret_cast<HANDLE>(m_socket.Handle()),
                                                       FILE_SKIP_COMPLETION_PORT_ON_SUCCESS) != FALSE;
  return S_OK;
}

HRESULT CSock::Detach() {
  // These locals take over the links and waiting messages under the lock and release them once it
  // is left.
  CQKPtr<IProcessor> processor;
  CQKPtr<IManager> factory;
  CQKPtr<IMessage> message;
  CQKPtr<ISock> hold;
  std::vector<CQKPtr<IMessage>> out;
  {
    std::lock_guard<std::recursive_mutex> guard(m_socket.Lock());
    out.swap(m_out);
    // Dropped, not sent, so the drain tick does not move.
    ReleaseLocked(m_outCharged, false);
    m_outCharged = 0;
    m_gathering = false;
    // A sock comes back only when nothing references it, so no processor
    // still needs to hear of this close.
    if (m_socket.HasHandle()) {
      m_socket.CloseHandle();
      m_socket.SetState(SOCKET_STATE_CLOSED);
    }
    processor = std::move(m_processor);
    factory = std::move(m_factory);
    message = std::move(m_receiveMessage);
    hold = std::move(m_connectHold);
  }
  return S_OK;  // the links are released after the lock is left
}

HRESULT CSock::Close() {
  CQKPtr<IProcessor> processor;
  CQKPtr<ISock> hold;
  int32_t before;
  {
    std::lock_guard<std::recursive_mutex> guard(m_socket.Lock());
    // The first close takes the handle away under the lock, so a second or concurrent one ends
    // here and the processor is not told twice.
    if (!m_socket.HasHandle()) return S_OK;
    m_socket.CloseHandle();  // a failed close is ignored
    // Saved before the state is overwritten; it becomes the body of the CONTROL_CLOSED message.
    before = m_socket.State();
    m_socket.SetState(SOCKET_STATE_CLOSED);
    // Copied, not moved: the processor and the factory stay linked until Detach, and the message
    // below still needs the factory.
    processor = m_processor;
    // A connect still in progress is decided now: no check will come.
    hold = std::move(m_connectHold);
  }
  // The processor hears of the close once, outside the lock, with the state
  // the socket had (a socket still waiting in an accept reports no detach).
  if (processor) {
    CQKPtr<IMessage> msg;
    // If the message cannot be made, the socket is closed all the same and the result is still
    // S_OK.
    if (SUCCEEDED(CreateControlMessage(msg.Put(), CONTROL_CLOSED, &before, sizeof before, MESSAGE_KIND_CONTROL)))
      Dispatch(processor.Get(), msg.Get());
  }
  return S_OK;  // `hold` goes last: it may be the final reference
}

void CSock::DropConnectHold() {
  CQKPtr<ISock> hold;
  std::lock_guard<std::recursive_mutex> guard(m_socket.Lock());
  hold = std::move(m_connectHold);
}

// Leaves the close to a worker, so the caller does not run the processor's close handling itself.
// Several closes may be queued; the first one handled closes the socket and the rest find no
// handle.
HRESULT CSock::PostClose() {
  {
    std::lock_guard<std::recursive_mutex> guard(m_socket.Lock());
    if (!m_socket.HasHandle()) return S_OK;
  }
  COpContext* ctx = COpContext::Make(OP_CLOSE);
  // This reference keeps the sock alive until the packet is handled.
  ctx->sock = CQKPtr<ISock>(this);
  if (PostToCompletionPort(reinterpret_cast<ULONG_PTR>(this), &ctx->ov)) return S_OK;
  COpContext::Free(ctx);
  // Without a port the close can only happen here, or never.
  Close();
  return E_FAIL;
}

HRESULT CSock::PostTimeout(IResponseSink2* sink, IComm* comm, uint32_t sequence) {
  {
    std::lock_guard<std::recursive_mutex> guard(m_socket.Lock());
    if (!m_socket.HasHandle()) return S_FALSE;
  }
  COpContext* ctx = COpContext::Make(OP_TIMEOUT);
  ctx->sequence = sequence;
  // The context holds references to both objects while the packet waits in the port.
  ctx->comm = CQKPtr<IComm>(comm);
  ctx->sink = CQKPtr<IResponseSink2>(sink);
  if (PostToCompletionPort(reinterpret_cast<ULONG_PTR>(this), &ctx->ov)) return S_OK;
  // Nothing was queued, so the caller can complete the time-out without a worker doing it a second
  // time.
  COpContext::Free(ctx);
  return S_FALSE;
}

// ---- messages made here

HRESULT CSock::NewMessage(CQKPtr<IMessage>* out) {
  CQKPtr<IManager> factory = Factory();
  // No factory is linked before SetMessageFactory or after Detach.
  if (!factory) return E_POINTER;
  return factory->GetObject(IMessage::Iid(), out->PutVoid());
}

HRESULT CSock::CreateControlMessage(IMessage** out, uint16_t code, const void* body, uint32_t length,
                                    uint8_t kind) {
  if (out == nullptr) return E_POINTER;
  // Held here until it is complete, so a failure on the way releases it and leaves *out untouched.
  CQKPtr<IMessage> msg;
  HRESULT hr = NewMessage(&msg);
  if (FAILED(hr)) return hr;
  msg->SetCode(code);
  msg->SetKind(kind);
  msg->SetStatus(MESSAGE_STATUS_OK);
  // A message without a body, such as CONTROL_CONNECTED, passes null and 0 and never asks for a
  // builder.
  if (length != 0) {
    CQKPtr<IBufferBuilder> builder;
    msg->GetBufferBuilder(builder.Put());
    if (!builder || builder->Append(body, length) == nullptr) return E_FAIL;
  }
  msg->Finalize();
  *out = msg.Detach();
  return S_OK;
}

HRESULT CSock::CreateReply(IMessage** out, IMessage* request, const void* body, uint32_t length) {
  if (out == nullptr || request == nullptr) return E_POINTER;
  // The copy below reads a whole header: with 28 header bytes, a request of 27 is refused and one
  // of 28 passes.
  if (request->GetTotalLength() < MESSAGE_HEADER_SIZE) return E_INVALIDARG;
  CQKPtr<IMessage> msg;
  HRESULT hr = NewMessage(&msg);
  if (FAILED(hr)) return hr;
  // Copied first, so header fields not set below carry over from the request; copied later, it
  // would overwrite the reply's own status and reply flag.
  std::memcpy(msg->GetRawData(), request->GetRawData(), MESSAGE_HEADER_SIZE);
  uint16_t code = 0;
  int32_t kind = 0;
  request->GetCode(&code);
  request->GetKind(&kind);
  msg->SetCode(code);
  msg->SetKind(static_cast<uint8_t>(kind));
  msg->SetStatus(MESSAGE_STATUS_OK);
  msg->SetReply(1);
  CQKPtr<IBufferBuilder> builder;
  msg->GetBufferBuilder(builder.Put());
  if (!builder || builder->Append(body, length) == nullptr) return E_FAIL;
  msg->Finalize();
  *out = msg.Detach();
  return S_OK;
}

HRESULT CSock::SendControl(uint16_t code, const void* body, uint32_t length) {
  CQKPtr<IProcessor> processor = Processor();
  // S_FALSE is a success code, so a caller that needs the message delivered compares with S_OK, as
  // Connect does to learn whether a check will come.
  if (!processor) return S_FALSE;
  CQKPtr<IMessage> msg;
  HRESULT hr = CreateControlMessage(msg.Put(), code, body, length, MESSAGE_KIND_CONTROL);
  if (FAILED(hr)) return hr;
  return Dispatch(processor.Get(), msg.Get());
}
