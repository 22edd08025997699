// CEntityCore: the core behind one station or channel object (CStationCore,
// CChannelCore): its identity, its global core, its own copy of the
// information record, its permission data, the session values its server
// gave in the last handshake answer, the one connection it keeps to its
// server and its server session.
//
// The server session (CStationSession / CChannelSession) is made and bound
// by GetSession, which the entity layer above this library defines; the
// core keeps it as a plain IQKUnknown together with the function that
// closes it, so that Close can end it without this library knowing the
// session's class.
//
// A session keeps its core while it is bound, so the two hold each other
// until Close. Users that hold a core for its lifetime (entity objects, the
// session sources handed to getters, play channels) register with
// AddUser/ReleaseUser: when the last registered user goes, the core closes
// itself, which ends that cycle.
//
// Every member is guarded by the core's own small lock, taken only to copy
// or swap a member: connections and information objects are called after
// it is left.
#pragma once

#include <mutex>
#include <string>

#include "shared/endpoint.h"
#include "shared/icomm.h"
#include "shared/iinformation.h"
#include "shared/qkptr.h"
#include "stravon/core/net/coreidentity.h"
#include "stravon/core/net/globalcore.h"

class CEntityCore;
class CStationSession;
class CChannelSession;
class CStationHandshakeResponse;
class CChannelHandshakeResponse;

// Closes a server session kept by `core` (called outside the core's lock).
using EntitySessionCloseFn = void (*)(CEntityCore* core, IQKUnknown* session);

class CEntityCore : public CCoreIdentity {
 public:
  // A new identity (its failure is returned and nothing is kept), then the
  // global core and the information object are kept.
  HRESULT Init(CGlobalCore* globalCore, IInformationBase* information);

  HRESULT GetContext(CGlobalCore** out) const;
  HRESULT GetInformation(IInformationBase** out) const;

  // The entity's permission data (reference kept; null clears), null when
  // none was set.
  HRESULT SetPermission(IPermissionData* permission);
  HRESULT GetPermission(IPermissionData** out) const;

  // The session text and number of the server session's last handshake
  // answer; the server session sets them, ClearSessionValues forgets them.
  // Without an answer they are empty and 0.
  void SetSessionValues(const wchar_t* text, uint32_t number);
  void ClearSessionValues();
  std::wstring GetSessionText() const;
  uint32_t GetSessionNumber() const;

  // The connection to the entity's current server: made on first use, kept
  // while the information's end point stays the same, closed and replaced
  // when it changes. No network work happens here.
  HRESULT GetCommunication(IComm** out);
  // The end point the kept communication goes to (null end point when none).
  ModeEndPoint GetServerEndPoint() const;

  // The kept server session (reference added; null when none).
  CQKPtr<IQKUnknown> GetSessionObject() const;
  // Keeps `session` with its closer when none is kept yet; otherwise the
  // kept one is handed back in *kept and `session` is not taken. S_OK when
  // `session` was kept, S_FALSE when another one was.
  HRESULT KeepSessionObject(IQKUnknown* session, EntitySessionCloseFn close, CQKPtr<IQKUnknown>* kept);

  // Registered users; the last ReleaseUser closes the core. ReleaseUser
  // without a user changes nothing.
  void AddUser();
  void ReleaseUser();
  LONG UserCount() const;

  // Closes the session (its closer), then the kept communication, and
  // releases every member. S_OK. While a close hold is taken the close waits
  // for the last hold to go.
  HRESULT Close();

  // A play channel that leaves over this core's connection holds its close
  // until the leaving report is through: a player may close the channel
  // right after letting go of the play.
  void HoldClose();
  void ReleaseCloseHold();

 protected:
  CEntityCore() = default;
  ~CEntityCore();

 private:
  mutable std::mutex m_lock;
  CQKPtr<CGlobalCore> m_globalCore;
  CQKPtr<IInformationBase> m_information;
  CQKPtr<IPermissionData> m_permission;
  std::wstring m_sessionText;
  uint32_t m_sessionNumber = 0;
  ModeEndPoint m_serverEndPoint = kNullModeEndPoint;
  CQKPtr<IComm> m_communication;
  CQKPtr<IQKUnknown> m_session;
  EntitySessionCloseFn m_closeSession = nullptr;
  LONG m_users = 0;
  LONG m_closeHolds = 0;
  bool m_closeHeld = false;  // a Close came while held
};

// The operations below that name the server session are defined by the
// entity layer (stravon/core/entity), which knows the session classes;
// callers link that layer.
class CStationCore : public CEntityCore {
 public:
  QK_CLASS(CStationCore)

  // The station session, made and bound (CStationSession::Attach) on first
  // use; a failing bind is returned and nothing is kept.
  HRESULT GetSession(CStationSession** out);
  // CServerSession::IsReady; E_UNEXPECTED without a session.
  HRESULT IsSessionReady(bool* ready);
  // The session's stored handshake answer; E_UNEXPECTED without a session.
  HRESULT CopyStationHandshake(CStationHandshakeResponse* record);
};

class CChannelCore : public CEntityCore {
 public:
  QK_CLASS(CChannelCore)

  HRESULT GetSession(CChannelSession** out);
  HRESULT IsSessionReady(bool* ready);
  HRESULT CopyChannelHandshake(CChannelHandshakeResponse* record);
};
