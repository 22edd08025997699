/*
 * Holds an entity's shared objects and session state and lends them out as references or copies.
 * Init fills the core, GetCommunication derives a connection from the information's end point and
 * the global core's center, and Close empties the core again. Two counters steer that end: the
 * last user to go triggers Close, while a hold postpones it. Outside objects are called with
 * m_lock free, because the mutex is not recursive and a callee, such as the session's closer, is
 * given the core and may call back into it.
 */
#include "stravon/core/net/entitycore.h"

#include "stravon/core/net/netlinks.h"

CEntityCore::~CEntityCore() { Close(); }

HRESULT CEntityCore::Init(CGlobalCore* globalCore, IInformationBase* information) {
  const HRESULT hr = MakeNewId();
  if (FAILED(hr)) return hr;
  // These locals are declared before the guard and so destroyed after it: the objects swapped out
  // of the members are released with the lock already free.
  CQKPtr<CGlobalCore> global(globalCore);
  CQKPtr<IInformationBase> info(information);
  std::lock_guard<std::mutex> guard(m_lock);
  m_globalCore.Swap(global);
  m_information.Swap(info);
  return S_OK;
}

HRESULT CEntityCore::GetContext(CGlobalCore** out) const {
  if (out == nullptr) return E_POINTER;
  // Detach passes the copy's reference on to the caller; when nothing is kept the caller gets null
  // and still S_OK.
  std::lock_guard<std::mutex> guard(m_lock);
  *out = CQKPtr<CGlobalCore>(m_globalCore).Detach();
  return S_OK;
}

HRESULT CEntityCore::GetInformation(IInformationBase** out) const {
  if (out == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *out = CQKPtr<IInformationBase>(m_information).Detach();
  return S_OK;
}

HRESULT CEntityCore::SetPermission(IPermissionData* permission) {
  CQKPtr<IPermissionData> keep(permission);
  std::lock_guard<std::mutex> guard(m_lock);
  m_permission.Swap(keep);
  return S_OK;
}

HRESULT CEntityCore::GetPermission(IPermissionData** out) const {
  if (out == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *out = CQKPtr<IPermissionData>(m_permission).Detach();
  return S_OK;
}

void CEntityCore::SetSessionValues(const wchar_t* text, uint32_t number) {
  // The copy is made before the lock and swapped in, so neither allocating the new text nor
  // freeing the old one happens under it.
  std::wstring copy = text != nullptr ? std::wstring(text) : std::wstring();
  std::lock_guard<std::mutex> guard(m_lock);
  m_sessionText.swap(copy);
  m_sessionNumber = number;
}

void CEntityCore::ClearSessionValues() { SetSessionValues(nullptr, 0); }

std::wstring CEntityCore::GetSessionText() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_sessionText;
}

uint32_t CEntityCore::GetSessionNumber() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_sessionNumber;
}

ModeEndPoint CEntityCore::GetServerEndPoint() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_serverEndPoint;
}

HRESULT CEntityCore::GetCommunication(IComm** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  CQKPtr<IInformationBase> info;
  CQKPtr<CGlobalCore> global;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    info = m_information;
    global = m_globalCore;
  }
  if (!info) return E_UNEXPECTED;
  ModeEndPoint target = kNullModeEndPoint;
  HRESULT hr = info->GetEndPoint(&target);
  if (FAILED(hr)) return hr;
  // A failure up to this point leaves a kept connection as it is, since nothing has been swapped
  // out yet.
  if (target == kNullModeEndPoint) return E_UNEXPECTED;

  // A kept connection to another server is dropped first.
  CQKPtr<IComm> stale;
  CQKPtr<IComm> kept;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The whole end point counts: a kept connection to port 8000 becomes stale when the target
    // says port 8001 at the same address, and a new one is made below; with equal end points it is
    // handed out again.
    if (m_communication && m_serverEndPoint != target) {
      stale.Swap(m_communication);
      m_serverEndPoint = kNullModeEndPoint;
    }
    kept = m_communication;
  }
  if (stale) stale->Close();
  if (kept) {
    *out = kept.Detach();
    return S_OK;
  }

  CQKPtr<ICommunicationCenter> center;
  // Without a global core the center stays null, which NetCreateComm answers with E_UNEXPECTED.
  if (global) global->GetCommunicationCenter(center.Put());
  CQKPtr<IComm> made;
  // The end point's mode names the connection type (16, TCP, for servers).
  hr = NetCreateComm(center.Get(), static_cast<int32_t>(target.mode), IpEndPoint{target.address, target.port},
                     made.Put());
  if (FAILED(hr)) return hr;
  if (!made) return E_UNEXPECTED;

  // The lock was free while the connection was made, so two callers can arrive here with one each;
  // the second closes its own after leaving the lock.
  CQKPtr<IComm> loser;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_communication) {
      // Another caller kept one meanwhile: hand out that one.
      loser = made;
      made = m_communication;
    } else {
      m_communication = made;
      m_serverEndPoint = target;
    }
  }
  if (loser) loser->Close();
  *out = made.Detach();
  return S_OK;
}

CQKPtr<IQKUnknown> CEntityCore::GetSessionObject() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_session;
}

HRESULT CEntityCore::KeepSessionObject(IQKUnknown* session, EntitySessionCloseFn close, CQKPtr<IQKUnknown>* kept) {
  if (session == nullptr || kept == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  // Check and store share one lock, so of two callers racing with fresh sessions only one has its
  // session kept.
  if (m_session) {
    *kept = m_session;
    return S_FALSE;
  }
  m_session = CQKPtr<IQKUnknown>(session);
  m_closeSession = close;
  *kept = m_session;
  return S_OK;
}

void CEntityCore::AddUser() {
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_users;
}

void CEntityCore::ReleaseUser() {
  bool last = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_users == 0) return;
    // With two users the count goes 2, 1, 0 and only the second release closes. Close is called
    // after the block because it takes the same lock.
    last = --m_users == 0;
  }
  if (last) Close();
}

LONG CEntityCore::UserCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_users;
}

void CEntityCore::HoldClose() {
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_closeHolds;
}

void CEntityCore::ReleaseCloseHold() {
  bool close = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closeHolds == 0) return;
    // Two holds and a Close in between: the first release leaves 1 and does nothing, the second
    // reaches 0 and closes. The flag is then cleared, so a later hold does not repeat this old
    // request.
    close = --m_closeHolds == 0 && m_closeHeld;
    if (close) m_closeHeld = false;
  }
  if (close) Close();
}

// Members are swapped out, so a repeated Close, such as the destructor's after an explicit one,
// finds them empty.
HRESULT CEntityCore::Close() {
  // The session first, while the global core (and its thread body, where
  // the session is registered) is still held.
  CQKPtr<IQKUnknown> session;
  EntitySessionCloseFn closeSession = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // A held close reports S_OK although nothing has been closed yet.
    if (m_closeHolds > 0) {
      m_closeHeld = true;
      return S_OK;
    }
    session.Swap(m_session);
    closeSession = m_closeSession;
    m_closeSession = nullptr;
  }
  // The local reference keeps the session alive while its closer works on it.
  if (session && closeSession != nullptr) closeSession(this, session.Get());
  session = nullptr;

  CQKPtr<IComm> comm;
  CQKPtr<IInformationBase> info;
  CQKPtr<IPermissionData> permission;
  CQKPtr<CGlobalCore> global;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    comm.Swap(m_communication);
    info.Swap(m_information);
    permission.Swap(m_permission);
    global.Swap(m_globalCore);
    m_serverEndPoint = kNullModeEndPoint;
    m_sessionText.clear();
    m_sessionNumber = 0;
  }
  // Callers of GetCommunication may still hold references, so letting go of this one would not be
  // enough to end the connection.
  if (comm) comm->Close();
  return S_OK;
}
