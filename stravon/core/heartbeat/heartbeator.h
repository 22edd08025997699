// CHeartbeator: while a play channel is in its channel, sends the channel
// server a UDP datagram (a whole transport message of code 49) every
// interval the server's channel handshake asked for, telling it the node's
// addresses, its service type and the end points on which it takes peers.
// Nothing is expected back: whatever arrives on the socket is read and
// dropped.
//
// Start, Stop and the visits of the time piece run under the thread body's
// lock (the owner calls from kernel methods and ticks; the tick holds the
// same lock), so the members need no lock of their own.
#pragma once

#include <cstdint>

#include "platform/net/winsock.h"
#include "shared/ithreadbody.h"
#include "shared/qkptr.h"
#include "stravon/core/heartbeat/iheartbeator.h"
#include "stravon/core/heartbeat/iheartbeatowner.h"

class CHeartbeator : public IHeartbeator, public ITimePiece {
 public:
  QK_CLASS(CHeartbeator)
  QK_COUNTED_ACROSS_INTERFACES

  // Datagrams read and dropped in one visit at most: a flood of junk cannot
  // keep the tick in the drain loop.
  static constexpr int kMaxDrainPerVisit = 64;
  static constexpr uint32_t kReceiveBufferSize = 2048;

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // IHeartbeator
  HRESULT Stop() override;

  // ITimePiece: one heartbeat when due, then the socket drained. Returns 0
  // (the piece stays).
  int32_t OnTimePiece(uint32_t* hint) override;

  // Opens the socket (0.0.0.0, any port), keeps the owner, sends a first
  // heartbeat and registers with the owner's thread body in class 0.
  // E_FAIL when a socket exists already or cannot be opened or bound;
  // E_UNEXPECTED without an owner or thread body (nothing is kept).
  HRESULT Start(IHeartbeatOwner* owner);

  // S_OK when a datagram was built (and sent when the socket was writable);
  // S_FALSE when nothing is due or nothing can be sent; E_UNEXPECTED when
  // stopped.
  HRESULT SendHeartbeat();

  // The local port of the socket (0 when none): tests read it.
  uint16_t LocalPort() const;
  // Datagrams read and dropped so far.
  uint64_t DroppedDatagrams() const { return m_dropped; }

 protected:
  CHeartbeator() = default;
  ~CHeartbeator();

 private:
  HRESULT BuildDatagram(const ModeEndPoint& target, uint32_t serviceType, IMessage** out);
  void DrainSocket();
  void CloseSocket();

  CQKPtr<IHeartbeatOwner> m_owner;
  CQKPtr<IThreadBody> m_threadBody;
  SOCKET m_socket = INVALID_SOCKET;
  uint32_t m_lastTick = 0;         // 0: none since construction or Stop
  uint32_t m_lastServiceType = 0;  // BeOut
  uint64_t m_dropped = 0;
  uint8_t m_buffer[kReceiveBufferSize];
};

// A new heartbeater, stopped.
HRESULT CreateHeartbeator(CQKPtr<CHeartbeator>* out);
