// CEntityCore: the core behind one station or channel object (CStationCore,
// CChannelCore): its identity, its global core, its own copy of the
// information record, its permission data, the session values its server
// gave in the last handshake answer, and the one connection it keeps to its
// server.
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

  // Closes the kept communication and releases every member.
  HRESULT Close();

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
};

class CStationCore : public CEntityCore {
 public:
  QK_CLASS(CStationCore)
};

class CChannelCore : public CEntityCore {
 public:
  QK_CLASS(CChannelCore)
};
