// Server sessions: before a station or channel queries its server, the
// session handshakes (code 21 to a station server, 41 to a channel server)
// and keeps the answer, whose session text and number every later request
// of the entity carries. It handshakes only while a user holds a handshake
// use. The dirty-ID query (codes 22 and 42) works the same way under a
// dirty-ID use.
//
// A session is ticked by the thread body while it is bound to its core.
// Every operation runs under the thread body's lock (the tick holds it and
// users call from kernel methods or other pieces); the net tasks hear their
// answers on the I/O worker and the session reads only their state on its
// next tick.
#pragma once

#include <cstdint>
#include <memory>

#include "shared/ithreadbody.h"
#include "shared/qkptr.h"
#include "stravon/core/net/entitycore.h"
#include "stravon/core/session/sessiontasks.h"

struct StationSessionKind {
  using Core = CStationCore;
  using HandshakeRequest = CStationHandshakeRequest;
  using HandshakeResponse = CStationHandshakeResponse;
  using HandshakeTask = CStationHandshakeTask;
  using DirtyIdRequest = CStationQueryDirtyIdsRequest;
  using DirtyIdResponse = CStationQueryDirtyIdsResponse;
  using DirtyIdTask = CStationQueryDirtyIdsTask;
  static HRESULT AttachTask(CNetTask* task, Core* core, IComm* comm) { return task->AttachStation(core, comm); }
};

struct ChannelSessionKind {
  using Core = CChannelCore;
  using HandshakeRequest = CChannelHandshakeRequest;
  using HandshakeResponse = CChannelHandshakeResponse;
  using HandshakeTask = CChannelHandshakeTask;
  using DirtyIdRequest = CChannelQueryDirtyIdsRequest;
  using DirtyIdResponse = CChannelQueryDirtyIdsResponse;
  using DirtyIdTask = CChannelQueryDirtyIdsTask;
  static HRESULT AttachTask(CNetTask* task, Core* core, IComm* comm) { return task->AttachChannel(core, comm); }
};

template <class Kind>
class CServerSession : public ITimePiece {
 public:
  using Core = typename Kind::Core;
  using HandshakeResponse = typename Kind::HandshakeResponse;
  using DirtyIdResponse = typename Kind::DirtyIdResponse;

  // Answers IQKUnknown only; the thread body is handed the ITimePiece.
  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT AddHandshakeUse();
  // E_UNEXPECTED when no use is held. The last use aborts a handshake in
  // flight and forgets the answer, so the next use starts afresh.
  HRESULT ReleaseHandshakeUse();
  HRESULT AddDirtyIdUse();
  HRESULT ReleaseDirtyIdUse();

  // E_UNEXPECTED without a use; S_FALSE (not ready) before the first answer
  // of this use period; ready with E_FAIL after a failed handshake, S_OK
  // after a good one.
  HRESULT IsReady(bool* ready);
  // Copies every member of the stored answer; E_UNEXPECTED without one,
  // E_FAIL (copy made) when its Result is not 0.
  HRESULT CopyHandshake(HandshakeResponse* record);

  // S_FALSE when already bound to `core`; otherwise unbinds from a
  // previous core, registers with the core's thread body (class 0) and
  // keeps the core. A failing registration is returned, nothing bound.
  HRESULT Attach(Core* core);
  // S_FALSE when not bound; otherwise forgets uses, tasks and answers,
  // leaves the thread body and lets the core go.
  HRESULT Close();

  // ITimePiece: OnTick, and the piece stays.
  int32_t OnTimePiece(uint32_t* hint) override;
  HRESULT OnTick();

  // For tests and diagnosis.
  uint32_t HandshakeUseCount() const { return m_handshakeUses; }
  uint32_t DirtyIdUseCount() const { return m_dirtyIdUses; }
  bool HasHandshakeTask() const { return static_cast<bool>(m_handshakeTask); }
  uint32_t HandshakeTick() const { return m_handshakeTick; }
  bool IsBound() const { return static_cast<bool>(m_core); }

 protected:
  CServerSession() = default;
  ~CServerSession();

 private:
  using HandshakeTask = typename Kind::HandshakeTask;
  using DirtyIdTask = typename Kind::DirtyIdTask;

  bool HandshakeDue() const;
  bool DirtyIdDue() const;
  void SendHandshake();
  void SendDirtyIdQuery();
  void CollectHandshake();
  void CollectDirtyIds();
  // The answer back to its defaults (Result 0xFFFFFFFF), made when missing;
  // the core forgets its session values.
  void ResetHandshakeAnswer();
  void ResetDirtyIdAnswer();
  void ForgetHandshake();
  void ForgetDirtyIds();

  uint32_t m_handshakeUses = 0;
  CQKPtr<HandshakeTask> m_handshakeTask;
  std::unique_ptr<HandshakeResponse> m_handshakeAnswer;
  uint32_t m_handshakeTick = 0;
  uint32_t m_dirtyIdUses = 0;
  CQKPtr<DirtyIdTask> m_dirtyIdTask;
  std::unique_ptr<DirtyIdResponse> m_dirtyIdAnswer;
  uint32_t m_dirtyIdTick = 0;
  CQKPtr<Core> m_core;
  CQKPtr<IThreadBody> m_threadBody;  // where the session is registered
};

class CStationSession : public CServerSession<StationSessionKind> {
 public:
  QK_CLASS(CStationSession)
};

class CChannelSession : public CServerSession<ChannelSessionKind> {
 public:
  QK_CLASS(CChannelSession)
};

HRESULT CreateStationSession(CQKPtr<CStationSession>* out);
HRESULT CreateChannelSession(CQKPtr<CChannelSession>* out);


// Whether this node looks to be behind NAT as the channel server sees it:
// true without a session, without a stored handshake answer or when that
// answer failed; otherwise true unless the address the server observed is
// one of this machine's (IsLocalAddress, 127.x.x.x included).
bool IsBehindNat(CChannelSession* session);
