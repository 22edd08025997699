/*
 * Sends a node's status as UDP datagrams, paced by a time piece of the owner's thread body. Start
 * binds the socket, tries a first heartbeat and registers; each later visit calls SendHeartbeat,
 * which checks whether one is due and has BuildDatagram assemble it, and then empties the socket.
 * The service type and handshake answer are fetched anew each time, so a changed interval or
 * target counts from the next visit. m_lastTick and m_lastServiceType carry the schedule between
 * visits, and m_socket also shows whether the heartbeater is started.
 */
#include "stravon/core/heartbeat/heartbeator.h"

#include <algorithm>

#include "platform/win32/tick.h"
#include "shared/imessage.h"
#include "shared/pooled.h"
#include "stravon/core/heartbeat/heartbeatfill.h"
#include "stravon/core/net/netlinks.h"

namespace {

// A zero-time-out readiness test.
bool Ready(SOCKET s, bool forWrite) {
  FD_SET set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  // A zero timeval makes select return at once, so a visit never waits here. An error counts as
  // not ready, and Winsock ignores the first argument.
  timeval now{0, 0};
  const int r = forWrite ? select(0, nullptr, &set, nullptr, &now) : select(0, &set, nullptr, nullptr, &now);
  return r == 1 && FD_ISSET(s, &set);
}

bool IsQuiet(const CChannelHandshakeResponse& answer, uint32_t serviceType) {
  const CMsgUInt32ArrayValue& quiet = answer.QuietServiceTypes.Value();
  return std::find(quiet.begin(), quiet.end(), serviceType) != quiet.end();
}

}  // namespace

CHeartbeator::~CHeartbeator() {
  CloseSocket();
}

HRESULT CHeartbeator::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IHeartbeator, ITimePiece>(this, iid, out);
}

HRESULT CHeartbeator::Start(IHeartbeatOwner* owner) {
  if (owner == nullptr) return E_UNEXPECTED;
  if (m_socket != INVALID_SOCKET) return E_FAIL;
  CQKPtr<IThreadBody> body;
  // The thread body is fetched before the socket is opened, so this failure has nothing to undo.
  if (FAILED(owner->GetThreadBody(body.Put())) || !body) return E_UNEXPECTED;

  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return E_FAIL;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0) {
    closesocket(s);
    return E_FAIL;
  }
  // Socket and owner must be in place before SendHeartbeat, which needs both. Its result is
  // ignored: without a handshake answer it returns S_FALSE and leaves m_lastTick at 0, so the next
  // visit tries again.
  m_socket = s;
  m_owner = CQKPtr<IHeartbeatOwner>(owner);
  SendHeartbeat();
  const HRESULT hr = body->AddTimePiece(static_cast<ITimePiece*>(this), TIMEPIECE_SLOW);
  if (FAILED(hr)) {
    // The first heartbeat may already have set m_lastTick; clearing it lets a later Start send at
    // once instead of waiting out an interval.
    CloseSocket();
    m_owner = nullptr;
    m_lastTick = 0;
    return hr;
  }
  m_threadBody = body;
  return S_OK;
}

HRESULT CHeartbeator::Stop() {
  CQKPtr<IThreadBody> body;
  // The references move into locals, so the members are already empty while the calls below run. A
  // second Stop finds nothing to remove and returns S_OK as well.
  body.Swap(m_threadBody);
  if (body) body->RemoveTimePiece(static_cast<ITimePiece*>(this));
  CloseSocket();
  m_lastTick = 0;
  CQKPtr<IHeartbeatOwner> owner;
  owner.Swap(m_owner);
  return S_OK;
}

HRESULT CHeartbeator::SendHeartbeat() {
  if (!m_owner) return E_UNEXPECTED;
  // m_lastServiceType starts as BeOut, so a heartbeater started in that state stays silent. After
  // a Serving heartbeat, a change to BeOut passes the check once, and the next call stops there.
  const uint32_t serviceType = m_owner->GetServiceType();
  // After leaving, exactly one BeOut heartbeat tells the server; then
  // there is nothing more to say.
  if (serviceType == SERVICE_TYPE_BEOUT && m_lastServiceType == SERVICE_TYPE_BEOUT) return S_FALSE;

  CChannelHandshakeResponse answer;
  if (FAILED(m_owner->CopyChannelHandshake(&answer))) return S_FALSE;
  const uint32_t interval = answer.HeartbeatInterval.Get();
  if (m_lastTick == 0xFFFFFFFFu || interval == 0xFFFFFFFFu) return S_FALSE;
  // A last tick of 0 means none was sent since the start.
  if (m_lastTick != 0 && !IsTimeElapsed(m_lastTick, interval)) return S_FALSE;

  const ModeEndPoint target = answer.HeartbeatEndPoint.Get();
  // Only a UDP target is served, and the server can silence chosen service types through its quiet
  // list.
  if (target == kNullModeEndPoint || target.mode != EPM_UDP || IsQuiet(answer, serviceType)) return S_FALSE;
  if (m_socket == INVALID_SOCKET) return S_FALSE;

  CQKPtr<IMessage> datagram;
  // A failed build leaves m_lastTick alone, so the next visit tries again without waiting for the
  // interval.
  if (FAILED(BuildDatagram(target, serviceType, datagram.Put()))) return S_FALSE;

  // When the socket is not writable this datagram is dropped, but the code below still records it
  // as this interval's heartbeat.
  if (Ready(m_socket, true)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(target.address);
    to.sin_port = htons(target.port);
    // Nothing is done about a failed send: the next interval tries again.
    sendto(m_socket, reinterpret_cast<const char*>(datagram->GetRawData()),
           static_cast<int>(datagram->GetTotalLength()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  }
  m_lastServiceType = serviceType;
  // 0 stands for "none sent" and 0xFFFFFFFF for "unset": a tick that
  // happens to be either is stored one step off, so heartbeats go on.
  uint32_t now = GetTickCount();
  if (now == 0) now = 1;
  if (now == 0xFFFFFFFFu) now = 0xFFFFFFFEu;
  m_lastTick = now;
  return S_OK;
}

HRESULT CHeartbeator::BuildDatagram(const ModeEndPoint& target, uint32_t serviceType, IMessage** out) {
  CHeartbeatMessage body;
  HRESULT hr = m_owner->FillPlayChannelHeader(&body);
  if (FAILED(hr)) return hr;
  hr = RefreshHeartbeatAddressesFor(&body.Addresses, target.address);
  if (FAILED(hr)) return hr;
  CQKPtr<IServerEntryManager> entries;
  // The result is not checked: if no manager comes back, entries stays null and the end point list
  // is written empty.
  m_owner->GetServerEntryManager(entries.Put());
  hr = FillHeartbeatEndPoints(&body.Entries, serviceType, entries.Get());
  if (FAILED(hr)) return hr;

  CQKPtr<IMessage> msg;
  hr = NetCreateMessage(msg.Put());
  if (FAILED(hr)) return hr;
  if (!msg) return E_UNEXPECTED;
  CQKPtr<IBufferBuilder> builder;
  if (FAILED(msg->SetCode(kHeartbeatCode)) || FAILED(msg->GetBufferBuilder(builder.Put())) || !builder) return E_FAIL;
  if (!body.WriteTo(builder.Get())) return E_FAIL;
  // The order matters: the body is written before the message is finalized, and the checksum is
  // computed last, once code, body and version are set.
  if (FAILED(msg->Finalize()) || FAILED(msg->SetVersion(1, 1)) || FAILED(msg->ComputeChecksum())) return E_FAIL;
  if (msg->GetRawData() == nullptr || msg->GetTotalLength() < MESSAGE_HEADER_SIZE) return E_FAIL;
  *out = msg.Detach();
  return S_OK;
}

int32_t CHeartbeator::OnTimePiece(uint32_t*) {
  // S_FALSE is the ordinary result between intervals, so nothing is made of it.
  SendHeartbeat();
  DrainSocket();
  return 0;
}

void CHeartbeator::DrainSocket() {
  if (m_socket == INVALID_SOCKET) return;
  // The count is tested first, so after 64 datagrams the loop ends without another select; the
  // rest waits for the next visit.
  for (int i = 0; i < kMaxDrainPerVisit && Ready(m_socket, false); ++i) {
    const int n = recvfrom(m_socket, reinterpret_cast<char*>(m_buffer), sizeof(m_buffer), 0, nullptr, nullptr);
    // An error or an empty datagram ends this visit's draining and is not counted. Winsock also
    // reports an error for a datagram larger than the buffer.
    if (n <= 0) break;
    ++m_dropped;
  }
}

void CHeartbeator::CloseSocket() {
  if (m_socket == INVALID_SOCKET) return;
  // If closing fails the handle is kept, so a later call can try again; until then Start refuses
  // with E_FAIL.
  if (closesocket(m_socket) == 0) m_socket = INVALID_SOCKET;
}

uint16_t CHeartbeator::LocalPort() const {
  if (m_socket == INVALID_SOCKET) return 0;
  sockaddr_in local{};
  int length = sizeof(local);
  // Start binds to port 0, so the port the system picked can only be learned from the socket.
  if (getsockname(m_socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

HRESULT CreateHeartbeator(CQKPtr<CHeartbeator>* out) {
  if (out == nullptr) return E_POINTER;
  *out = CreatePooled<CHeartbeator>();
  return S_OK;
}
