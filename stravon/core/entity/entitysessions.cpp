/*
 * Makes a core's server session on first request and answers questions about it. One template
 * serves stations and channels: it takes the session the core keeps, or creates one, attaches it
 * and gives it to the core along with the function that closes it. The queries never create a
 * session; without one they return E_UNEXPECTED, or true for IsBehindNat.
 */
#include "stravon/core/entity/entitysessions.h"

#include "stravon/core/kernel/kernellock.h"

namespace {

// The core's closer: the session ends under the kernel lock, as every
// session operation does.
template <class Session>
void CloseSessionOf(CEntityCore* core, IQKUnknown* object) {
  CKernelLock lock(core);
  static_cast<Session*>(object)->Close();
}

template <class Session>
Session* SessionOf(const CQKPtr<IQKUnknown>& object) {
  // The cast is unchecked, so Session must be the type that this core's own GetSession stored.
  return static_cast<Session*>(object.Get());
}

template <class Session, class Core>
HRESULT GetOrMakeSession(Core* core, HRESULT (*create)(CQKPtr<Session>*), Session** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  CQKPtr<IQKUnknown> kept = core->GetSessionObject();
  if (!kept) {
    CQKPtr<Session> made;
    HRESULT hr = create(&made);
    if (FAILED(hr)) return hr;
    if (!made) return E_UNEXPECTED;
    // Attached before it is kept, so no other caller can fetch an unbound session from the core.
    // On failure nothing is kept and a later call starts afresh.
    hr = made->Attach(core);
    if (FAILED(hr)) return hr;
    // The session is kept as the IQKUnknown of its time piece (its only
    // base), so the closer can cast back.
    IQKUnknown* plain = static_cast<ITimePiece*>(made.Get());
    // Any result but S_OK means this session was not kept, so it is closed. The caller receives
    // `kept`, not `made`.
    if (core->KeepSessionObject(plain, &CloseSessionOf<Session>, &kept) != S_OK) made->Close();
  }
  *out = CQKPtr<Session>(SessionOf<Session>(kept)).Detach();
  return S_OK;
}

}  // namespace

HRESULT CStationCore::GetSession(CStationSession** out) {
  return GetOrMakeSession<CStationSession>(this, &CreateStationSession, out);
}

HRESULT CChannelCore::GetSession(CChannelSession** out) {
  return GetOrMakeSession<CChannelSession>(this, &CreateChannelSession, out);
}

HRESULT CStationCore::IsSessionReady(bool* ready) {
  if (ready == nullptr) return E_POINTER;
  CQKPtr<IQKUnknown> kept = GetSessionObject();
  if (!kept) return E_UNEXPECTED;
  return SessionOf<CStationSession>(kept)->IsReady(ready);
}

HRESULT CChannelCore::IsSessionReady(bool* ready) {
  if (ready == nullptr) return E_POINTER;
  CQKPtr<IQKUnknown> kept = GetSessionObject();
  if (!kept) return E_UNEXPECTED;
  return SessionOf<CChannelSession>(kept)->IsReady(ready);
}

HRESULT CStationCore::CopyStationHandshake(CStationHandshakeResponse* record) {
  if (record == nullptr) return E_POINTER;
  CQKPtr<IQKUnknown> kept = GetSessionObject();
  if (!kept) return E_UNEXPECTED;
  return SessionOf<CStationSession>(kept)->CopyHandshake(record);
}

HRESULT CChannelCore::CopyChannelHandshake(CChannelHandshakeResponse* record) {
  if (record == nullptr) return E_POINTER;
  CQKPtr<IQKUnknown> kept = GetSessionObject();
  if (!kept) return E_UNEXPECTED;
  return SessionOf<CChannelSession>(kept)->CopyHandshake(record);
}

bool IsBehindNat(CChannelCore* core) {
  if (core == nullptr) return true;
  CQKPtr<IQKUnknown> kept = core->GetSessionObject();
  if (!kept) return true;
  // `kept` holds a reference, so the session stays alive while this waits for the lock.
  CKernelLock lock(core);
  return IsBehindNat(SessionOf<CChannelSession>(kept));
}
